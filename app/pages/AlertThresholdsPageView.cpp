/*
 * Builds the alert-thresholds settings page from a table of card descriptions. Each entry names a
 * settings field through a member pointer, gives its allowed range, and names its on/off switch.
 * buildContent turns every entry into a card with a bound number field and a checkbox, and lays
 * the cards out two to a row.
 */
#include "pages/AlertThresholdsPageView.h"

#include "pages/NumericTextFields.h"
#include "pages/SentenceLayout.h"
#include "shell/ShellStyle.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <variant>

namespace orvane::app {

namespace {

// Limit on a real-valued setting; its minimum is always 0, passed when the field is created below.
struct RealLimit {
    double store::AppSettings::*field;
    double maximum;
};
// Limit on a whole-number setting, with its own minimum: load and battery health start at 1,
// battery capacity at 0.
struct WholeLimit {
    int64_t store::AppSettings::*field;
    int64_t minimum;
    int64_t maximum;
};

// One card. The label and unit are translation keys passed to tr8, and fieldName and switchName
// become the controls' object names.
struct ThresholdCard {
    const char* labelKey;
    const char* fieldName;
    // Which alternative is held decides whether buildContent makes a real or a whole-number field.
    std::variant<RealLimit, WholeLimit> limit;
    const char* unitKey;
    const char* switchName;
    bool store::AppSettings::*enabled;
};

using S = store::AppSettings;

// In reading order: rows of two.
const ThresholdCard kCards[] = {
    {"輸入電壓超過", "inputVoltageWarningVolt", RealLimit{&S::inputVoltageWarningVolt, 300}, "V 時標示警告",
     "inputVoltageWarningEnabled", &S::inputVoltageWarningEnabled},
    {"輸出電壓超過", "outputVoltageWarningVolt", RealLimit{&S::outputVoltageWarningVolt, 300}, "V 時標示警告",
     "outputVoltageWarningEnabled", &S::outputVoltageWarningEnabled},
    {"輸入頻率超過", "frequencyWarningHz", RealLimit{&S::frequencyWarningHz, 120}, "Hz 時標示警告",
     "frequencyWarningEnabled", &S::frequencyWarningEnabled},
    {"溫度超過", "temperatureWarningCelsius", RealLimit{&S::temperatureWarningCelsius, 100}, "°C 時標示警告",
     "temperatureWarningEnabled", &S::temperatureWarningEnabled},
    {"負載超過", "loadWarningPercent", WholeLimit{&S::loadWarningPercent, 1, 100}, "% 時標示警告",
     "loadWarningEnabled", &S::loadWarningEnabled},
    {"電池容量低於", "batteryCapacityWarningPercent", WholeLimit{&S::batteryCapacityWarningPercent, 0, 100},
     "% 時標示警告", "batteryCapacityWarningEnabled", &S::batteryCapacityWarningEnabled},
    // Measured at full-enough discharges; told by e-mail once per fall below.
    {"電池保有首次量測容量低於", "batteryHealthWarningPercent", WholeLimit{&S::batteryHealthWarningPercent, 1, 100},
     "% 時寄送 Email 通知", "batteryHealthWarningEnabled", &S::batteryHealthWarningEnabled},
};

}  // namespace

AlertThresholdsPageView::AlertThresholdsPageView(MonitorPort& port, QWidget* parent)
    : SettingsPage(port, 16, 720, parent)
{
}

void AlertThresholdsPageView::buildContent(QVBoxLayout* column)
{
    column->addWidget(titleLabel("告警閾值設定"));
    column->addWidget(noteLabel(
        tr8("純視覺提醒(儀錶強制顯示紅色 + 事件記錄 + 跳出提示對話框),不會觸發自動關機——那是「關機設定」頁的職責,兩者刻意分開。")));

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    int index = 0;
    for (const ThresholdCard& spec : kCards) {
        QFrame* frame = card();
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(16, 16, 16, 16);
        inner->setSpacing(10);
        // Label and field flow like a sentence: a long label puts the field
        // on a line of its own. The unit stays beside its field.
        auto* row = new SentenceLayout();
        auto* label = new QLabel(tr8(spec.labelKey), frame);
        label->setWordWrap(true);
        row->addWidget(label);
        NumberTextField* field = nullptr;
        if (const auto* real = std::get_if<RealLimit>(&spec.limit)) {
            // Real fields span 0 to the card's maximum, for example 0 to 300 V for input voltage.
            field = boundDoubleField(real->field, 0, real->maximum, 1, 90, frame);
        } else {
            const auto& whole = std::get<WholeLimit>(spec.limit);
            field = boundIntField(whole.field, whole.minimum, whole.maximum, 90, frame);
        }
        // The accessible name and description carry the label and unit, because those sit in
        // widgets separate from the field.
        field->setObjectName(spec.fieldName);
        // The label sits outside the field's own row: named here.
        field->setAccessibleName(tr8(spec.labelKey));
        field->setAccessibleDescription(tr8(spec.unitKey));
        auto* entry = new QWidget(frame);
        auto* entryRow = new QHBoxLayout(entry);
        entryRow->setContentsMargins(0, 0, 0, 0);
        entryRow->setSpacing(8);
        entryRow->addWidget(field);
        entryRow->addWidget(new QLabel(tr8(spec.unitKey), entry));
        row->addWidget(entry);
        inner->addLayout(row);
        // The switch writes straight to the card's enabled member; its object name comes from the
        // table, like the field's.
        QCheckBox* enabled = boundSwitch("啟用這項告警", spec.enabled, frame);
        enabled->setObjectName(spec.switchName);
        inner->addWidget(enabled);
        // Cards fill two columns row by row: the seventh card (index 6) lands alone in row 3,
        // column 0.
        grid->addWidget(frame, index / 2, index % 2);
        ++index;
    }
    column->addLayout(grid);
}

}  // namespace orvane::app
