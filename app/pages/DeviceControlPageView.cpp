/*
 * Builds the device control page as two framed sections, the self-test choices with an apply
 * button and a row with the beeper and power switches, and wires each action button to one
 * controller command on the view model. Each command sets a busy flag, calls refreshButtons and
 * gives the controller a callback that uses runOnUiThread with a QPointer to clear the flag, so a
 * result that arrives after the page is gone is dropped. refreshButtons is the one place that
 * turns the busy flags, the test mode, the output state and the connection's offered operations
 * into texts, enabled states and reason labels. It runs on every flag change, on liveFlagsChanged
 * and after retranslate. Switching the output off goes through a confirmation box first; switching
 * it on does not.
 */
#include "pages/DeviceControlPageView.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "pages/IntStepperField.h"
#include "pages/PageStyle.h"
#include "pages/OperationAvailability.h"
#include "pages/RadioGroupItem.h"
#include "pages/UiThread.h"
#include "shell/AppViewModel.h"
#include "shell/ShellStyle.h"
#include "shell/TitledMessageBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane::app {

// Used both in the power button's stylesheet and in its `tint` property while the output is off.
const QColor DeviceControlPageView::colorTurnOn{27, 138, 75};

namespace {

// Translation keys of the radio items, indexed in TestMode order. retranslate gives entry i to
// radio item i and uses entry 1 again to name the minutes field, so this array must stay in step
// with the enum.
constexpr const char* kModeKeys[] = {"UPS 自我測試 10 秒鐘", "UPS 自我測試(1-99):", "UPS 自我測試到電池低電壓",
                                     "UPS 取消自測"};
// Kept as a key in beeperFailedMessage_ rather than as translated text, so a language change shows
// it again in the new language through refreshButtons.
constexpr const char* kSwitchFailed = "切換失敗,請再試一次";

// The card of one section: the heading above, the content framed below.
QWidget* section(QWidget* parent, QLabel*& title, QLayout* content)
{
    // Installs `content` as the card's layout and overrides any margins the caller set. It also
    // hands the heading label back through `title` so that retranslate can set its text later.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    title = PageStyle::heading(box);
    column->addWidget(title);
    QFrame* card = PageStyle::card(box, 8);
    content->setContentsMargins(16, 16, 16, 16);
    card->setLayout(content);
    column->addWidget(card);
    return box;
}

}  // namespace

DeviceControlPageView::DeviceControlPageView(AppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel)
{
    QVBoxLayout* column = PageStyle::scrollingColumn(this, 22, 560);

    // Self-test section.
    auto* tests = new QVBoxLayout();
    tests->setSpacing(14);
    tests->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each item captures its own TestMode by value, so clicking item i selects mode i. The items
    // are created without a parent and are reparented once their layout is installed on a card.
    for (size_t i = 0; i < radioItems_.size(); ++i) {
        auto* item = new RadioGroupItem(QString());
        item->setObjectName(QString("testMode%1").arg(i));
        radioItems_[i] = item;
        const auto mode = TestMode(i);
        connect(item, &RadioGroupItem::clicked, this, [this, mode] { setTestMode(mode); });
    }
    // Items 0, 2 and 3 each stand alone; item 1 shares a row with the minutes field and its unit,
    // since only the timed mode uses them.
    tests->addWidget(radioItems_[0]);
    auto* minutesRow = new QHBoxLayout();
    minutesRow->setSpacing(8);
    minutesRow->addWidget(radioItems_[1]);
    minutes_ = new IntStepperField(1, 99, 10);
    minutes_->setObjectName("testMinutes");
    minutesRow->addWidget(minutes_);
    minutesUnit_ = new QLabel();
    PageStyle::setSecondaryText(minutesUnit_, 13, 0.6);
    minutesRow->addWidget(minutesUnit_);
    minutesRow->addStretch(1);
    tests->addLayout(minutesRow);
    tests->addWidget(radioItems_[2]);
    tests->addWidget(radioItems_[3]);
    auto* applyRow = new QHBoxLayout();
    applyRow->addStretch(1);
    apply_ = new QPushButton();
    apply_->setObjectName("applyTest");
    apply_->setStyleSheet(PageStyle::tintedButtonStyle(Theme::accentColor()));
    applyRow->addWidget(apply_);
    tests->addLayout(applyRow);
    // Stays empty and hidden until refreshButtons passes it a reason through showReasons.
    testUnavailable_ = new QLabel();
    testUnavailable_->setObjectName("testUnavailable");
    testUnavailable_->setWordWrap(true);
    PageStyle::setSecondaryText(testUnavailable_, 12, 0.6);
    tests->addWidget(testUnavailable_);
    column->addWidget(section(this, testTitle_, tests));

    // Beeper and output section.
    auto* other = new QVBoxLayout();
    other->setSpacing(10);
    other->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    beeper_ = new QPushButton();
    beeper_->setObjectName("beeperButton");
    power_ = new QPushButton();
    power_->setObjectName("powerButton");
    buttons->addWidget(beeper_);
    buttons->addWidget(power_);
    buttons->addStretch(1);
    other->addLayout(buttons);
    // Painted in the danger color and hidden until a beeper toggle comes back unconfirmed.
    beeperFailure_ = new QLabel();
    beeperFailure_->setObjectName("beeperFailure");
    beeperFailure_->setFont(shellFont(12));
    QPalette fp = beeperFailure_->palette();
    fp.setColor(QPalette::WindowText, Theme::dangerColor());
    beeperFailure_->setPalette(fp);
    beeperFailure_->hide();
    other->addWidget(beeperFailure_);
    switchUnavailable_ = new QLabel();
    switchUnavailable_->setObjectName("switchUnavailable");
    switchUnavailable_->setWordWrap(true);
    PageStyle::setSecondaryText(switchUnavailable_, 12, 0.6);
    other->addWidget(switchUnavailable_);
    column->addWidget(section(this, otherTitle_, other));
    column->addStretch(1);

    // liveFlagsChanged reruns refreshButtons, so texts and availability follow the polled output
    // and beeper state even while nothing is busy.
    connect(apply_, &QPushButton::clicked, this, &DeviceControlPageView::applyTest);
    connect(beeper_, &QPushButton::clicked, this, &DeviceControlPageView::toggleBeeper);
    connect(power_, &QPushButton::clicked, this, &DeviceControlPageView::requestTogglePower);
    connect(&viewModel_, &AppViewModel::liveFlagsChanged, this, &DeviceControlPageView::refreshButtons);

    // The observer does not touch the page directly: invokeMethod runs retranslate in the page's
    // thread, and the QPointer skips the call once the page is gone. The token is removed in the
    // destructor.
    QPointer<DeviceControlPageView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            QMetaObject::invokeMethod(self.data(), &DeviceControlPageView::retranslate);
        }
    });
    // setTestMode turns radio item 0 on and runs a first refreshButtons. retranslate then sets the
    // headings and radio texts, refreshes again and fits the switch buttons to the translated
    // texts.
    setTestMode(TestMode::tenSeconds);
    retranslate();
}

// Unregisters the language observer, so it is not called for a deleted page.
DeviceControlPageView::~DeviceControlPageView() { l10n::Loc::shared().removeObserver(languageToken_); }

int DeviceControlPageView::testMinutes() const { return minutes_->value(); }

QMessageBox* DeviceControlPageView::presentedPowerOffConfirm() const { return powerOffConfirm_.data(); }

// Afterwards exactly one radio item is on. The apply button's availability and its reason line
// follow the new mode through refreshButtons.
void DeviceControlPageView::setTestMode(TestMode mode)
{
    testMode_ = mode;
    for (size_t i = 0; i < radioItems_.size(); ++i) {
        radioItems_[i]->setOn(TestMode(i) == testMode_);
    }
    refreshButtons();
}

void DeviceControlPageView::applyTest()
{
    // An operation the connection does not carry out is not attempted.
    if (testBusy_ || !testUnavailableReason(testMode_).isEmpty()) {
        return;
    }
    // Busy at once: the command and its wait for the UPS take seconds, and
    // the outcome comes on the message line when they are over.
    testBusy_ = true;
    refreshButtons();
    QPointer<DeviceControlPageView> self(this);
    // `done` takes no result. It only clears the busy flag on the UI thread, and only while the
    // page exists. As long as testBusy_ is set, another press returns at the guard above.
    auto done = [self] {
        runOnUiThread(self, [](DeviceControlPageView& page) {
            page.testBusy_ = false;
            page.refreshButtons();
        });
    };
    MonitorPort& controller = viewModel_.controller();
    // Only the minutes mode reads the stepper, and it does so at the moment of pressing; later
    // edits do not reach a test that is already running.
    switch (testMode_) {
    case TestMode::tenSeconds:
        controller.triggerSelfTest10Seconds(done);
        break;
    case TestMode::minutes:
        controller.triggerSelfTestMinutes(minutes_->value(), done);
        break;
    case TestMode::untilBatteryLow:
        controller.triggerSelfTestUntilBatteryLow(done);
        break;
    case TestMode::cancel:
        controller.cancelSelfTest(done);
        break;
    }
}

void DeviceControlPageView::toggleBeeper()
{
    // Returns without changing any state when the connection does not offer the beeper toggle.
    if (!viewModel_.operations().offers(protocol::DeviceOperation::toggleBeeper)) {
        return;
    }
    beeperBusy_ = true;
    // An earlier failure message is cleared as soon as a new attempt starts.
    beeperFailedMessage_.reset();
    refreshButtons();
    QPointer<DeviceControlPageView> self(this);
    // Only an unconfirmed result stores the failure key. The button text afterwards comes from
    // lastBeeperOn on the refresh.
    viewModel_.controller().toggleBeeper([self](bool confirmed) {
        runOnUiThread(self, [confirmed](DeviceControlPageView& page) {
            page.beeperBusy_ = false;
            if (!confirmed) {
                page.beeperFailedMessage_ = kSwitchFailed;
            }
            page.refreshButtons();
        });
    });
}

void DeviceControlPageView::requestTogglePower()
{
    // The check is for outputOn while the UPS reports powered off and for outputOff otherwise, the
    // same choice that requestTogglePower makes below.
    if (!powerUnavailableReason().isEmpty()) {
        return;
    }
    // Switching on needs no confirmation. Switching off opens the warning box, which calls
    // performTogglePower only if its confirm button was clicked.
    if (viewModel_.isUpsPoweredOff()) {
        performTogglePower();
    } else {
        presentPowerOffConfirm();
    }
}

void DeviceControlPageView::performTogglePower()
{
    powerBusy_ = true;
    refreshButtons();
    QPointer<DeviceControlPageView> self(this);
    // The boolean result is ignored and only the busy flag is cleared. The button text afterwards
    // follows isUpsPoweredOff as polls report it.
    viewModel_.controller().togglePower([self](bool) {
        runOnUiThread(self, [](DeviceControlPageView& page) {
            page.powerBusy_ = false;
            page.refreshButtons();
        });
    });
}

void DeviceControlPageView::presentPowerOffConfirm()
{
    // A second request while the box is open does nothing. powerOffConfirm_ is a QPointer, so it
    // becomes null once WA_DeleteOnClose deletes the closed box, and a later request can open a
    // new one.
    if (powerOffConfirm_) {
        return;
    }
    auto* box = titledMessageBox(QMessageBox::Warning, tr8("關閉 UPS"),
                                 tr8("這會切斷 UPS 輸出,所有接在 UPS 上的設備都會立刻斷電,確定要關閉 UPS 嗎?"), this);
    box->setObjectName("powerOffConfirm");
    QPushButton* confirm = box->addButton(tr8("確定關閉"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr8("取消"), QMessageBox::RejectRole);
    confirm->setObjectName("confirmPowerOff");
    cancel->setObjectName("cancelPowerOff");
    // Cancel is both the default and the escape button, so pressing Enter or Esc leaves the output
    // on.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // `finished` fires however the box is closed; only a click on the confirm button goes on to
    // toggle the power.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        if (box->clickedButton() == confirm) {
            performTogglePower();
        }
    });
    box->setAttribute(Qt::WA_DeleteOnClose);
    powerOffConfirm_ = box;
    // open() shows the box window-modally and returns at once; the decision arrives later through
    // `finished`.
    box->open();
}

void DeviceControlPageView::retranslate()
{
    testTitle_->setText(tr8("UPS 自測"));
    otherTitle_->setText(tr8("其他"));
    for (size_t i = 0; i < radioItems_.size(); ++i) {
        radioItems_[i]->setText(tr8(kModeKeys[i]));
        // A radio item's size hint depends on its text, so the layout is told to recompute it
        // after each change.
        radioItems_[i]->updateGeometry();
    }
    minutesUnit_->setText(tr8("分鐘"));
    minutes_->nameFor(tr8(kModeKeys[1]), tr8("分鐘"));
    refreshButtons();
    // Runs after refreshButtons, so the buttons already hold translated text when their padding is
    // measured.
    fitSwitchButtons();
}

namespace {

// Maps each self-test mode to the protocol operation whose availability is checked. A value
// outside the four enumerators falls back to quickTest.
protocol::DeviceOperation operationOf(TestMode mode)
{
    using Mode = TestMode;
    using Op = protocol::DeviceOperation;
    switch (mode) {
    case Mode::tenSeconds: return Op::quickTest;
    case Mode::minutes: return Op::timedTest;
    case Mode::untilBatteryLow: return Op::deepTest;
    case Mode::cancel: return Op::cancelTest;
    }
    return Op::quickTest;
}

void showReasons(QLabel* label, QStringList reasons)
{
    // The list is taken by value, so duplicates can be removed locally: when the beeper and power
    // give the same reason, it appears once. An empty list hides the label.
    reasons.removeDuplicates();
    label->setText(reasons.join(QLatin1Char('\n')));
    label->setVisible(!reasons.isEmpty());
}

}  // namespace

QString DeviceControlPageView::testUnavailableReason(TestMode mode) const
{
    return unavailableReason(operationOf(mode), viewModel_.operations());
}

QString DeviceControlPageView::powerUnavailableReason() const
{
    // Which operation is checked depends on the current output state, so the reason can change
    // whenever a poll flips isUpsPoweredOff.
    return unavailableReason(viewModel_.isUpsPoweredOff() ? protocol::DeviceOperation::outputOn
                                                          : protocol::DeviceOperation::outputOff,
                             viewModel_.operations());
}

void DeviceControlPageView::refreshButtons()
{
    apply_->setText(tr8(testBusy_ ? "套用中..." : "套用"));
    for (size_t i = 0; i < radioItems_.size(); ++i) {
        // Each radio item is greyed out by the availability of its own mode, so an unavailable
        // mode can still be the selected one. In that case the apply button gets its reason below.
        applyAvailability(radioItems_[i], testUnavailableReason(TestMode(i)));
    }
    // The minutes belong to the timed test.
    applyAvailability(minutes_, testUnavailableReason(TestMode::minutes));
    // Only the selected mode's reason is shown under the tests, so that label has at most one
    // line.
    const QString testReason = testUnavailableReason(testMode_);
    applyAvailability(apply_, testReason, testBusy_);
    showReasons(testUnavailable_, testReason.isEmpty() ? QStringList() : QStringList{testReason});

    // While the beeper state is still unknown (no value), the button shows the switch-on text.
    const std::optional<bool>& beeperOn = viewModel_.lastBeeperOn();
    beeper_->setText(beeperBusy_                     ? tr8("切換中...")
                     : beeperOn.value_or(false)      ? tr8("關閉蜂鳴器")
                                                     : tr8("開啟蜂鳴器"));
    const QString beeperReason = unavailableReason(protocol::DeviceOperation::toggleBeeper, viewModel_.operations());
    applyAvailability(beeper_, beeperReason, beeperBusy_);
    // The stored key is translated each time it is shown, so the failure text follows the current
    // language.
    beeperFailure_->setText(beeperFailedMessage_ ? tr8(*beeperFailedMessage_) : QString());
    beeperFailure_->setVisible(beeperFailedMessage_.has_value());

    // The busy text follows the output state as polls report it, so it can
    // change while the switch runs.
    const bool off = viewModel_.isUpsPoweredOff();
    power_->setText(powerBusy_ ? tr8(off ? "UPS 開啟中..." : "UPS 關閉中...") : tr8(off ? "開啟 UPS" : "關閉 UPS"));
    // The stylesheet and the `tint` property carry the same color: colorTurnOn while the output is
    // off, the danger color while it is on.
    power_->setStyleSheet(PageStyle::tintedButtonStyle(off ? colorTurnOn : Theme::dangerColor()));
    power_->setProperty("tint", off ? colorTurnOn : Theme::dangerColor());
    const QString powerReason = powerUnavailableReason();
    applyAvailability(power_, powerReason, powerBusy_);
    // The beeper reason comes first, then the power reason. Empty reasons are skipped, so the
    // label hides when both switches are available.
    QStringList switchReasons;
    for (const QString& reason : {beeperReason, powerReason}) {
        if (!reason.isEmpty()) {
            switchReasons << reason;
        }
    }
    showReasons(switchUnavailable_, switchReasons);
}

void DeviceControlPageView::fitSwitchButtons()
{
    // Side by side at one width: 150 points, or what the longest of their
    // texts (the busy ones included) needs in this language.
    int width = 150;
    for (QPushButton* button : {beeper_, power_}) {
        const QFontMetrics metrics = button->fontMetrics();
        // The padding is the size hint minus the width of the current text, that is, what the
        // style adds around the text. For example, a hint of 130 with a text 90 wide gives 40; a
        // key 120 wide then needs 160, which beats 150.
        const int padding = button->sizeHint().width() - metrics.horizontalAdvance(button->text());
        for (const char* key :
             {"切換中...", "關閉蜂鳴器", "開啟蜂鳴器", "UPS 開啟中...", "UPS 關閉中...", "開啟 UPS", "關閉 UPS"}) {
            width = std::max(width, metrics.horizontalAdvance(tr8(key)) + padding);
        }
    }
    // Both buttons get the same fixed width, so neither changes size when its text switches to a
    // busy one.
    beeper_->setFixedWidth(width);
    power_->setFixedWidth(width);
}

}  // namespace orvane::app
