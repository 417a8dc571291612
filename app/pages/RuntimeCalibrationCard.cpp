/*
 * Shows a switch and two sentences of load and minutes, and stores the runtime calibration through
 * write_ only when the values can calibrate. typed() reads the four fields. showProblem() asks
 * battery::calibrationProblem about them and shows the answer. changed() combines the two on each
 * toggle or finished edit: switching off stores nothing-set, and otherwise the typed pairs are
 * stored unless a problem is shown. Keystrokes only refresh the problem text.
 */
#include "pages/RuntimeCalibrationCard.h"

#include "battery/CalibrationSetting.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "pages/NumericTextFields.h"
#include "pages/PageStyle.h"
#include "pages/SentenceLayout.h"
#include "shell/ShellStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace orvane::app {

using PageStyle::wrappedLabel;

RuntimeCalibrationCard::RuntimeCalibrationCard(std::optional<store::RuntimeCalibrationSetting> stored, Write write,
                                               QWidget* parent)
    : QFrame(parent), write_(std::move(write))
{
    setObjectName("runtimeCalibrationCard");
    setStyleSheet("#runtimeCalibrationCard { background: rgb(235,235,235); border-radius: 8px; }");
    auto* inner = new QVBoxLayout(this);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(10);

    enabled_ = new QCheckBox(tr8("以實測的供電時間校正預估"), this);
    enabled_->setObjectName("runtimeCalibrationEnabled");
    // The switch starts on exactly when a setting was loaded.
    enabled_->setChecked(stored.has_value());
    inner->addWidget(enabled_);

    // Nothing measured shows zeros, which are refused: no made-up pair is
    // ever stored as the user's measurement.
    const store::RuntimeCalibrationSetting shown = stored.value_or(store::RuntimeCalibrationSetting{});
    pairs_ = new QWidget(this);
    auto* pairColumn = new QVBoxLayout(pairs_);
    pairColumn->setContentsMargins(0, 0, 0, 0);
    pairColumn->setSpacing(10);
    // The lambda captures by reference so its out-parameters fill the member pointers. It runs
    // only inside this constructor, while the locals it refers to still exist.
    auto addPair = [&](IntTextField*& load, DoubleTextField*& minutes, const char* name, double loadPercent,
                       double runtimeMinutes) {
        auto* row = new SentenceLayout();
        QLabel* loadLabel = wrappedLabel(tr8("負載為"), pairs_);
        row->addWidget(loadLabel);
        // The load field accepts whole percentages from 0 to 100. The minutes field below is
        // bounded from 0 to 600.
        load = new IntTextField(0, 100, pairs_);
        loadLabel->setBuddy(load);  // names the field for assistive technology
        // The names come out as, for example, runtimeCalibrationFirstLoadPercent and
        // runtimeCalibrationSecondRuntimeMinutes, so each field can be found by name.
        load->setObjectName(QString("runtimeCalibration%1LoadPercent").arg(name));
        load->setFixedWidth(60);
        load->setNumber(loadPercent);
        row->addWidget(load);
        QLabel* minutesLabel = wrappedLabel(tr8("% 時可供電"), pairs_);
        row->addWidget(minutesLabel);
        minutes = new DoubleTextField(0, 600, 1, pairs_);
        minutesLabel->setBuddy(minutes);
        minutes->setObjectName(QString("runtimeCalibration%1RuntimeMinutes").arg(name));
        minutes->setFixedWidth(70);
        minutes->setNumber(runtimeMinutes);
        row->addWidget(minutes);
        row->addWidget(wrappedLabel(tr8("分鐘"), pairs_));
        pairColumn->addLayout(row);
        // Every field gets the same two connections. numberEdited refreshes the problem text on
        // each change, and only editingFinished may lead to a write.
        for (NumberTextField* field : {static_cast<NumberTextField*>(load), static_cast<NumberTextField*>(minutes)}) {
            connect(field, &NumberTextField::numberEdited, this, [this] { showProblem(); });
            connect(field, &NumberTextField::editingFinished, this, [this] { changed(); });
        }
    };
    addPair(firstLoad_, firstMinutes_, "First", shown.firstLoadPercent, shown.firstRuntimeMinutes);
    addPair(secondLoad_, secondMinutes_, "Second", shown.secondLoadPercent, shown.secondRuntimeMinutes);
    inner->addWidget(pairs_);

    problem_ = wrappedLabel(QString(), this, 12);
    problem_->setObjectName("runtimeCalibrationProblem");
    QPalette palette = problem_->palette();
    // The refusal text is drawn in the danger colour.
    palette.setColor(QPalette::WindowText, Theme::dangerColor());
    problem_->setPalette(palette);
    inner->addWidget(problem_);
    inner->addWidget(wrappedLabel(tr8("從充飽電開始,在兩個不同的負載下各量一次到 UPS 停止供電的時間。"
                                      "之後監控到的放電會在這個基礎上繼續學習。"),
                                  this, 12));

    connect(enabled_, &QCheckBox::toggled, this, [this] { changed(); });
    // A stored pair is shown as it is, with its problem when a hand-edited
    // file holds one; nothing is written until the user changes something.
    pairs_->setEnabled(enabled_->isChecked());
    showProblem();
}

store::RuntimeCalibrationSetting RuntimeCalibrationCard::typed() const
{
    // Loads come from the integer fields and are widened to double for the setting. The order is
    // first load, first minutes, second load, second minutes.
    return {static_cast<double>(firstLoad_->intValue()), firstMinutes_->value(),
            static_cast<double>(secondLoad_->intValue()), secondMinutes_->value()};
}

std::optional<std::string_view> RuntimeCalibrationCard::showProblem()
{
    // While the switch is off nothing is refused, so the label stays hidden even if the fields
    // hold unusable pairs.
    const auto problem = enabled_->isChecked() ? battery::calibrationProblem(typed()) : std::nullopt;
    // The problem is itself a translation key, shown after the not-saved caption.
    problem_->setText(problem ? tr8("未儲存:") + tr8(*problem) : QString());
    problem_->setVisible(problem.has_value());
    return problem;
}

void RuntimeCalibrationCard::changed()
{
    const bool on = enabled_->isChecked();
    pairs_->setEnabled(on);
    const auto problem = showProblem();
    if (!on) {
        // Switching off clears the stored setting, even when the fields hold a problem.
        write_(std::nullopt);
    } else if (!problem) {
        write_(typed());
    }
}

}  // namespace orvane::app
