/*
 * Builds the automatic-shutdown settings page on SettingsPage. buildContent stacks cards for the
 * UPS source, delay and action, two below-threshold rules, runtime calibration, UPS output, start
 * at login and history storage. Each control writes its own field through write; the source card
 * uses writeTogether. withStepper pairs each numeric field with a stepper so that typing and
 * stepping keep each other in step. After a change to the delay, grace time or action,
 * refreshExample rewrites the example sentence from the updated copy via shutdownExampleText.
 */
#include "pages/ShutdownSettingsPageView.h"

#include "l10n/Loc.h"
#include "pages/HistoryStorageCard.h"
#include "pages/NumericTextFields.h"
#include "pages/RuntimeCalibrationCard.h"
#include "pages/SentenceLayout.h"
#include "pages/UpsSourceCard.h"
#include "shell/ShellStyle.h"
#include "store/DataLogger.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <limits>

namespace orvane::app {

namespace {

using S = store::AppSettings;

// The output-off delay choices in minutes; shown with %g, so 0.5 reads "0.5" and 1 reads "1".
constexpr std::array<double, 11> kOutputOffDelays = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// The delay's whole minutes; a value from a hand-edited file that is not a
// finite number, or beyond 64 bits, must not reach the integer conversion.
int64_t wholeMinutes(double minutes)
{
    // NaN and infinities give 0.
    if (!std::isfinite(minutes)) {
        return 0;
    }
    // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double truncated = std::trunc(minutes);
    // Bounds of ±9.2e18 lie just inside the int64 range, so anything at or past them clamps to the
    // limits before the cast.
    if (truncated >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (truncated <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(truncated);
}

QVBoxLayout* cardColumn(QFrame* frame)
{
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(10);
    return inner;
}


QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so a translated string is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString shutdownExampleText(l10n::AppLanguage language, double delayMinutes, int64_t graceSeconds, bool hibernate)
{
    QString format;
    switch (language) {
    case l10n::AppLanguage::zh:
        format = QStringLiteral("範例:市電中斷超過 %1 分鐘 → 跳出警告視窗 → %2 秒內可按「取消」中止 → "
                                "逾時未取消就自動%3(總計約 %1 分鐘 + %2 秒)");
        break;
    case l10n::AppLanguage::en:
        format = QStringLiteral("Example: utility power lost for %1 minute(s) → a warning dialog appears → %2 "
                                "second(s) to click \"Cancel\" → if not canceled in time, it will automatically %3 "
                                "(total ≈ %1 minute(s) + %2 second(s))");
        break;
    case l10n::AppLanguage::es:
        format = QStringLiteral("Ejemplo: corte de energía eléctrica por %1 minuto(s) → aparece una ventana de aviso "
                                "→ %2 segundo(s) para hacer clic en \"Cancelar\" → si no se cancela a tiempo, se "
                                "ejecutará automáticamente %3 (total ≈ %1 minuto(s) + %2 segundo(s))");
        break;
    }
    // Looks the action up in the requested language, not the current one, so the whole sentence
    // stays in one language.
    const std::string action = l10n::Loc::t(hibernate ? "休眠" : "關機", language);
    // One pass, so a number or action text can never be read as a marker.
    return format.arg(QString::number(wholeMinutes(delayMinutes)), QString::number(graceSeconds), qs(action));
}

ShutdownSettingsPageView::ShutdownSettingsPageView(MonitorPort& port, std::function<void(bool)> setLoginItem,
                                                   QWidget* parent)
    : SettingsPage(port, 22, 560, parent), setLoginItem_(std::move(setLoginItem))
{
}

void ShutdownSettingsPageView::buildContent(QVBoxLayout* column)
{
    column->addWidget(titleLabel("自動安全關機設定"));
    // First: the UPS this computer's shutdown follows, on the USB cable or
    // on the NUT server of the machine it is plugged into.
    column->addWidget(new UpsSourceCard(
        settings().value(), [this](std::function<void(S&)> change) { writeTogether(change); },
        port().sessionUpsSource()));
    column->addWidget(buildDelayCard());
    // Each RuleCard gives, in order: the switch field and its object name, the threshold field and
    // its object name, the minimum and maximum, the lead and tail keys, and an optional note key.
    column->addWidget(buildRuleCard({&S::batteryPercentShutdownEnabled, "batteryPercentShutdownEnabled",
                                     &S::batteryPercentShutdownThreshold, "batteryPercentShutdownThreshold", 1, 99,
                                     "電池容量降到", "% 時跳出警告詢問是否關機", nullptr}));
    column->addWidget(buildRuleCard(
        {&S::runtimeShutdownEnabled, "runtimeShutdownEnabled", &S::runtimeShutdownMinutes, "runtimeShutdownMinutes", 1,
         120, "預估剩餘供電時間少於", "分鐘時跳出警告詢問是否關機",
         "預估值只在電池供電時才有,以預估範圍的下限判斷;還沒有預估值時,這項設定不會觸發。"}));
    column->addWidget(new RuntimeCalibrationCard(
        settings()->runtimeCalibration,
        [this](std::optional<store::RuntimeCalibrationSetting> c) { write(&S::runtimeCalibration, std::move(c)); }));
    column->addWidget(buildOutputCard());
    column->addWidget(buildStartupCard());
    store::DataLogger* history = port().dataLogger();
    // Retention is 0 to 36500 days. The field is made without a parent and handed to the card. The
    // path is empty when the port has no data logger.
    column->addWidget(new HistoryStorageCard(boundIntField(&S::historyRawRetentionDays, 0, 36500, 90, nullptr),
                                             history ? history->path() : std::filesystem::path()));
    // example_ was created empty in buildDelayCard and gets its first text only here.
    refreshExample();
}

QWidget* ShutdownSettingsPageView::buildDelayCard()
{
    QFrame* frame = card();
    QVBoxLayout* inner = cardColumn(frame);

    // Each sentence around a field flows like text: in English the lead
    // carries the sentence, in Chinese the tail does.
    auto* delayRow = new SentenceLayout();
    delayRow->addWidget(wrapped(tr8("市電中斷超過"), frame));
    // The delay is 1 to 60 minutes with no fraction digits. The field's accessible name and
    // description are the same texts as the labels around it.
    delayRow->addWidget(withStepper(boundDoubleField(&S::shutdownDelayMinutes, 1, 60, 0, 90, frame),
                                    "shutdownDelayMinutes", tr8("市電中斷超過"),
                                    tr8("分鐘,自動觸發關機(電池低電量時不受此限制,立即觸發)"),
                                    [this](NumberTextField* field) { write(&S::shutdownDelayMinutes, field->value()); }));
    delayRow->addWidget(wrapped(tr8("分鐘,自動觸發關機(電池低電量時不受此限制,立即觸發)"), frame));
    inner->addLayout(delayRow);

    inner->addWidget(noteLabel(tr8("若 UPS 回報電量過低,不受此延遲限制,會立即開始倒數。")));
    example_ = noteLabel(QString());
    example_->setObjectName("shutdownExample");
    inner->addWidget(example_);

    auto* actionRow = new SentenceLayout();
    actionRow->addWidget(wrapped(tr8("觸發時執行:"), frame));
    auto* segments = new QWidget(frame);
    // The two buttons form one non-label item, so SentenceLayout moves them to a new line together
    // and never splits them.
    segments->setMinimumWidth(160);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    group->setExclusive(true);
    auto* shutdown = new QPushButton(tr8("關機"), segments);
    shutdown->setObjectName("shutdownActionShutdown");
    auto* hibernate = new QPushButton(tr8("休眠"), segments);
    hibernate->setObjectName("shutdownActionHibernate");
    for (QPushButton* button : {shutdown, hibernate}) {
        button->setCheckable(true);
        button->setAutoExclusive(true);  // one of two: radio buttons to assistive technology
        group->addButton(button);
        segmentRow->addWidget(button);
    }
    (settings()->shutdownActionIsHibernate ? hibernate : shutdown)->setChecked(true);
    // Only hibernate is watched: in the exclusive pair, a click on either button toggles it, on
    // for hibernate and off for shutdown.
    connect(hibernate, &QPushButton::toggled, this, [this](bool on) {
        write(&S::shutdownActionIsHibernate, on);
        refreshExample();
    });
    actionRow->addWidget(segments);
    inner->addLayout(actionRow);

    auto* graceRow = new SentenceLayout();
    graceRow->addWidget(wrapped(tr8("最後倒數視窗給"), frame));
    graceRow->addWidget(withStepper(boundIntField(&S::shutdownGraceSeconds, 5, 600, 90, frame), "shutdownGraceSeconds",
                                    tr8("最後倒數視窗給"), tr8("秒讓使用者按「取消」中止,逾時未取消才會真的執行"),
                                    [this](NumberTextField* field) {
                                        // The cast holds because boundIntField created an
                                        // IntTextField; the grace time runs from 5 to 600 seconds.
                                        write(&S::shutdownGraceSeconds, static_cast<IntTextField*>(field)->intValue());
                                    }));
    graceRow->addWidget(wrapped(tr8("秒讓使用者按「取消」中止,逾時未取消才會真的執行"), frame));
    inner->addLayout(graceRow);
    return frame;
}

// A rule that warns on battery once a reading falls below its threshold:
// the switch, then the sentence around the threshold's field.
QWidget* ShutdownSettingsPageView::buildRuleCard(const RuleCard& rule)
{
    QFrame* frame = card();
    QVBoxLayout* inner = cardColumn(frame);
    QCheckBox* enabled = boundSwitch("啟用這項設定", rule.enabled, frame);
    enabled->setObjectName(rule.switchName);
    inner->addWidget(enabled);

    auto* row = new SentenceLayout();
    row->addWidget(wrapped(tr8(rule.leadKey), frame));
    row->addWidget(withStepper(boundIntField(rule.threshold, rule.minimum, rule.maximum, 90, frame), rule.fieldName,
                               tr8(rule.leadKey), tr8(rule.tailKey),
                               [this, threshold = rule.threshold](NumberTextField* field) {
                                   write(threshold, static_cast<IntTextField*>(field)->intValue());
                               }));
    row->addWidget(wrapped(tr8(rule.tailKey), frame));
    inner->addLayout(row);
    // Only the runtime rule carries a note; the battery rule passes nullptr.
    if (rule.noteKey != nullptr) {
        inner->addWidget(noteLabel(tr8(rule.noteKey)));
    }
    return frame;
}

QWidget* ShutdownSettingsPageView::buildOutputCard()
{
    QFrame* frame = card();
    QVBoxLayout* inner = cardColumn(frame);
    QCheckBox* enabled = boundSwitch("關閉 UPS 輸出", &S::turnOffUpsOutputOnShutdown, frame);
    enabled->setObjectName("turnOffUpsOutputOnShutdown");
    inner->addWidget(enabled);
    inner->addWidget(noteLabel(tr8("自動關機/休眠時,UPS 會在設定時間後切斷輸出以保留電池電力;市電恢復後約 3 "
                                   "分鐘自動恢復供電。部分機型不支援此功能,會自動略過。")));

    auto* rowWidget = new QWidget(frame);
    rowWidget->setObjectName("upsOutputOffDelayRow");
    auto* row = new SentenceLayout(rowWidget);
    row->addWidget(wrapped(tr8("UPS 停機前預留給作業系統關機的時間:"), rowWidget));
    auto* choice = new QComboBox(rowWidget);
    choice->setObjectName("upsOutputOffDelayMinutes");
    choice->setAccessibleName(tr8("UPS 停機前預留給作業系統關機的時間:"));
    choice->setAccessibleDescription(tr8("分鐘"));
    choice->setFixedWidth(70);
    for (double minutes : kOutputOffDelays) {
        // The item data holds the number itself, which findData and the write below use.
        choice->addItem(QString::asprintf("%g", minutes), minutes);
    }
    // A value not offered (a hand-edited file) shows no choice and is kept
    // until the user picks one.
    choice->setCurrentIndex(choice->findData(settings()->upsOutputOffDelayMinutes));
    connect(choice, &QComboBox::activated, this,
            [this, choice](int index) { write(&S::upsOutputOffDelayMinutes, choice->itemData(index).toDouble()); });
    // The unit stays beside its choice.
    auto* entry = new QWidget(rowWidget);
    auto* entryRow = new QHBoxLayout(entry);
    entryRow->setContentsMargins(0, 0, 0, 0);
    entryRow->setSpacing(8);
    entryRow->addWidget(choice);
    entryRow->addWidget(new QLabel(tr8("分鐘"), entry));
    row->addWidget(entry);
    // The delay row takes its starting state from the copy and then follows every toggle;
    // boundSwitch does the switch's own write.
    rowWidget->setEnabled(settings()->turnOffUpsOutputOnShutdown);
    connect(enabled, &QCheckBox::toggled, rowWidget, &QWidget::setEnabled);
    inner->addWidget(rowWidget);
    // A NUT server's driver turns its UPS off on delays of its own.
    inner->addWidget(noteLabel(tr8("UPS 來源為 NUT 伺服器時,何時關閉與恢復輸出由伺服器自己的延遲"
                                   "(ups.delay.shutdown、ups.delay.start)決定。")));
    return frame;
}

QWidget* ShutdownSettingsPageView::buildStartupCard()
{
    QFrame* frame = card();
    QVBoxLayout* inner = cardColumn(frame);
    QCheckBox* enabled = boundSwitch("開機時自動啟動軟體", &S::autoStartOnBoot, frame);
    enabled->setObjectName("autoStartOnBoot");
    // A second toggled connection beside boundSwitch's write: it passes the new state to
    // setLoginItem_ when one was given.
    connect(enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (setLoginItem_) {
            setLoginItem_(on);
        }
    });
    inner->addWidget(enabled);
    inner->addWidget(noteLabel(tr8("這是 UPS 監控軟體,主要價值就是斷電時自動安全關機——開機後沒人手動點開就形同虛設,"
                                   "預設開啟。")));
    return frame;
}

QWidget* ShutdownSettingsPageView::withStepper(NumberTextField* field, const char* name, const QString& lead,
                                              const QString& tail, std::function<void(NumberTextField*)> writeField)
{
    // The sentence around the field names it: its lead, then its tail.
    field->setAccessibleName(lead);
    field->setAccessibleDescription(tail);
    // The pair takes the field's current parent and the field moves into it, so the pair stands in
    // the sentence where the field was.
    auto* pair = new QWidget(field->parentWidget());
    auto* line = new QHBoxLayout(pair);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    field->setParent(pair);
    field->setObjectName(name);
    // Step 1 within the field's own minimum and maximum, starting at its value.
    auto* stepper = new StepperView(field->minimum(), field->maximum(), 1, pair);
    stepper->setObjectName(QString(name) + "Stepper");
    stepper->setValue(field->value());
    stepper->nameAfter(lead);
    // The field writes its own typing; the stepper's steps are written here.
    connect(field, &NumberTextField::numberEdited, this, [this, stepper](double value) {
        // Here typing only moves the stepper to the typed value and refreshes the example.
        stepper->setValue(value);
        refreshExample();
    });
    connect(stepper, &StepperView::stepped, this, [this, field, writeField = std::move(writeField)](double value) {
        // The field is set first because writeField reads the value back from it; refreshExample
        // then reads the updated copy.
        field->setNumber(value);
        writeField(field);
        refreshExample();
    });
    line->addWidget(field);
    line->addWidget(stepper);
    return pair;
}

void ShutdownSettingsPageView::refreshExample()
{
    // Does nothing before the delay card has built example_ or before the settings have arrived.
    if (example_ == nullptr || !settings()) {
        return;
    }
    const store::AppSettings& s = *settings();
    // Uses the current language on every call, so the example follows a language change when the
    // page is rebuilt.
    example_->setText(shutdownExampleText(l10n::Loc::shared().language(), s.shutdownDelayMinutes,
                                          s.shutdownGraceSeconds, s.shutdownActionIsHibernate));
}

}  // namespace orvane::app
