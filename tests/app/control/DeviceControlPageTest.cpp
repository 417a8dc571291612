#include "pages/DeviceControlPageView.h"

#include "RealControllerRig.h"
#include "app/shell/FakeMonitorPort.h"
#include "app/shell/QtPrint.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "pages/IntStepperField.h"
#include "pages/RadioGroupItem.h"
#include "shell/AppViewModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using orvane::app::AppViewModel;
using orvane::app::DeviceControlPageView;
using orvane::app::TestMode;
using orvane::l10n::AppLanguage;
using orvane::l10n::Loc;
using orvane::test::FakeMonitorPort;

namespace {

constexpr TestMode kModes[] = {TestMode::tenSeconds, TestMode::minutes, TestMode::untilBatteryLow, TestMode::cancel};

// A page over a fake controller, in Chinese unless a test switches.
struct ControlPageRig {
    FakeMonitorPort port;
    AppViewModel viewModel{port};
    DeviceControlPageView page{viewModel};

    ControlPageRig() { Loc::shared().setLanguage(AppLanguage::zh); }

    // A poll result with the given live flags, delivered as the controller does.
    void reportFlags(std::optional<bool> beeperOn, bool poweredOff)
    {
        port.liveFlags.lastBeeperOn = beeperOn;
        port.liveFlags.isUpsPoweredOff = poweredOff;
        FakeMonitorPort::fromController([this] { port.statusUpdated(orvane::protocol::UpsStatus{}); });
        FakeMonitorPort::settle();
    }

    std::vector<TestMode> modesOn() const
    {
        std::vector<TestMode> on;
        for (TestMode m : kModes) {
            if (page.radioItem(m)->isOn()) {
                on.push_back(m);
            }
        }
        return on;
    }

    void typeMinutes(const QString& text)
    {
        QLineEdit* edit = page.minutesField()->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
};

}  // namespace

TEST(DeviceControlPage, ExactlyOneTestModeIsAlwaysSelected)
{
    ControlPageRig rig;
    EXPECT_EQ(rig.page.testMode(), TestMode::tenSeconds);
    EXPECT_EQ(rig.modesOn(), std::vector{TestMode::tenSeconds});

    // Pressing the selected item keeps it; pressing another moves the choice.
    const std::pair<TestMode, TestMode> presses[] = {
        {TestMode::tenSeconds, TestMode::tenSeconds}, {TestMode::cancel, TestMode::cancel},
        {TestMode::cancel, TestMode::cancel},         {TestMode::minutes, TestMode::minutes},
        {TestMode::untilBatteryLow, TestMode::untilBatteryLow},
    };
    for (const auto& [pressed, selected] : presses) {
        rig.page.radioItem(pressed)->click();
        EXPECT_EQ(rig.page.testMode(), selected);
        EXPECT_EQ(rig.modesOn(), std::vector{selected});
    }
}

TEST(DeviceControlPage, ApplySendsTheSelectedTestAndIsBusyUntilItEnds)
{
    ControlPageRig rig;
    QPushButton* applyButton = rig.page.applyButton();
    applyButton->click();
    // Busy at once, before the controller has answered; pressing again
    // meanwhile sends nothing.
    EXPECT_FALSE(applyButton->isEnabled());
    EXPECT_EQ(applyButton->text(), u8("套用中..."));
    rig.page.applyTest();
    EXPECT_EQ(rig.port.deviceCommands, std::vector<std::string>{"10s"});
    rig.port.finishTest();
    EXPECT_TRUE(applyButton->isEnabled());
    EXPECT_EQ(applyButton->text(), u8("套用"));

    auto apply = [&] {
        applyButton->click();
        rig.port.finishTest();
    };
    rig.page.radioItem(TestMode::untilBatteryLow)->click();
    apply();
    apply();
    rig.page.radioItem(TestMode::cancel)->click();
    apply();

    // The minutes are read at the press; the field keeps 1...99 whatever is typed.
    rig.page.radioItem(TestMode::minutes)->click();
    apply();
    rig.typeMinutes("120");
    EXPECT_EQ(rig.page.minutesField()->lineEdit()->text(), "99");
    apply();
    rig.typeMinutes("0");
    QTest::keyClick(rig.page.minutesField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(rig.page.minutesField()->lineEdit()->text(), "1");
    apply();
    rig.typeMinutes("abc");
    apply();
    EXPECT_EQ(rig.port.deviceCommands, (std::vector<std::string>{"10s", "untilLow", "untilLow", "cancel",
                                                                 "minutes 10", "minutes 99", "minutes 1",
                                                                 "minutes 1"}));
}

TEST(DeviceControlPage, BeeperFailureShowsUntilTheNextPress)
{
    ControlPageRig rig;
    QPushButton* beeper = rig.page.beeperButton();
    QLabel* failure = rig.page.beeperFailureLabel();
    // No status yet: the button offers to turn the beeper on.
    EXPECT_EQ(beeper->text(), u8("開啟蜂鳴器"));
    rig.reportFlags(true, false);
    EXPECT_EQ(beeper->text(), u8("關閉蜂鳴器"));

    beeper->click();
    EXPECT_EQ(rig.port.deviceCommands, std::vector<std::string>{"beeper"});
    EXPECT_TRUE(rig.page.beeperBusy());
    EXPECT_FALSE(beeper->isEnabled());
    EXPECT_EQ(beeper->text(), u8("切換中..."));

    rig.port.finishBeeper(false);
    EXPECT_FALSE(rig.page.beeperBusy());
    EXPECT_TRUE(beeper->isEnabled());
    EXPECT_FALSE(failure->isHidden());
    EXPECT_EQ(failure->text(), u8("切換失敗,請再試一次"));
    EXPECT_EQ(failure->palette().color(QPalette::WindowText), orvane::app::Theme::dangerColor());

    // The next press clears the message before the outcome is known.
    beeper->click();
    EXPECT_TRUE(failure->isHidden());
    rig.reportFlags(false, false);  // the poll shows the beeper now off
    EXPECT_EQ(beeper->text(), u8("切換中..."));
    rig.port.finishBeeper(true);
    EXPECT_TRUE(failure->isHidden());
    EXPECT_EQ(beeper->text(), u8("開啟蜂鳴器"));

    // The message follows the language.
    beeper->click();
    rig.port.finishBeeper(false);
    Loc::shared().setLanguage(AppLanguage::en);
    FakeMonitorPort::settle();
    EXPECT_EQ(failure->text(), "Switch failed, please try again");
    EXPECT_EQ(beeper->text(), "Turn On Audible Alarm");
    Loc::shared().setLanguage(AppLanguage::zh);
}

TEST(DeviceControlPage, SwitchingTheOutputOffNeedsConfirmation)
{
    ControlPageRig rig;
    QPushButton* power = rig.page.powerButton();
    EXPECT_EQ(power->text(), u8("關閉 UPS"));
    EXPECT_EQ(power->property("tint").value<QColor>(), orvane::app::Theme::dangerColor());

    // Cancel sends nothing.
    power->click();
    QMessageBox* box = rig.page.presentedPowerOffConfirm();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), u8("關閉 UPS"));
    EXPECT_EQ(box->informativeText(), u8("這會切斷 UPS 輸出,所有接在 UPS 上的設備都會立刻斷電,確定要關閉 UPS 嗎?"));
    EXPECT_TRUE(rig.port.deviceCommands.empty());
    box->findChild<QPushButton*>("cancelPowerOff")->click();
    FakeMonitorPort::settle();
    EXPECT_EQ(rig.page.presentedPowerOffConfirm(), nullptr);
    EXPECT_TRUE(rig.port.deviceCommands.empty());
    EXPECT_FALSE(rig.page.powerBusy());

    // Confirm sends the switch and shows the busy state until it ends.
    power->click();
    box = rig.page.presentedPowerOffConfirm();
    ASSERT_NE(box, nullptr);
    QPushButton* confirm = box->findChild<QPushButton*>("confirmPowerOff");
    EXPECT_EQ(confirm->text(), u8("確定關閉"));
    confirm->click();
    FakeMonitorPort::settle();
    EXPECT_EQ(rig.port.deviceCommands, std::vector<std::string>{"power"});
    EXPECT_FALSE(power->isEnabled());
    EXPECT_EQ(power->text(), u8("UPS 關閉中..."));
    // A poll showing the output off while the switch still runs.
    rig.reportFlags(std::nullopt, true);
    EXPECT_EQ(power->text(), u8("UPS 開啟中..."));
    rig.port.finishPower(true);
    EXPECT_TRUE(power->isEnabled());
    EXPECT_EQ(power->text(), u8("開啟 UPS"));
    // Green: switching on is the way back, and must not look disabled.
    EXPECT_EQ(power->property("tint").value<QColor>(), DeviceControlPageView::colorTurnOn);

    // Switching on goes out at once, without a question.
    power->click();
    EXPECT_EQ(rig.page.presentedPowerOffConfirm(), nullptr);
    EXPECT_EQ(rig.port.deviceCommands, (std::vector<std::string>{"power", "power"}));
    EXPECT_TRUE(rig.page.powerBusy());
}

TEST(DeviceControlPage, AResultArrivingAfterThePageIsGoneIsDropped)
{
    FakeMonitorPort port;
    AppViewModel viewModel(port);
    auto page = std::make_unique<DeviceControlPageView>(viewModel);
    page->beeperButton()->click();
    page->requestTogglePower();
    page->presentedPowerOffConfirm()->findChild<QPushButton*>("confirmPowerOff")->click();
    FakeMonitorPort::settle();
    page.reset();
    port.finishBeeper(false);
    port.finishPower(true);
    EXPECT_EQ(port.deviceCommands, (std::vector<std::string>{"beeper", "power"}));
}

// Not connected: the real controller refuses the switch and says why on
// the message line; the page shows its own failure text.
TEST(DeviceControlPage, BeeperPressWhileDisconnectedFails)
{
    Loc::shared().setLanguage(AppLanguage::zh);
    orvane::test::RealControllerRig rig;
    AppViewModel viewModel(*rig.port);
    DeviceControlPageView page(viewModel);
    page.beeperButton()->click();
    QElapsedTimer waited;
    waited.start();
    while (page.beeperBusy() && waited.elapsed() < 5000) {
        QTest::qWait(5);
    }
    EXPECT_FALSE(page.beeperBusy());
    EXPECT_TRUE(page.beeperButton()->isEnabled());
    EXPECT_FALSE(page.beeperFailureLabel()->isHidden());
    EXPECT_FALSE(viewModel.messageText().isEmpty());
}

// On a NUT server that lists only some instant commands: what it does not
// list is disabled with the reason beside it, and a press sends nothing.
TEST(DeviceControlPage, OperationsTheServerDoesNotOfferAreDisabledWithTheReason)
{
    using Op = orvane::protocol::DeviceOperation;
    using Ops = orvane::protocol::DeviceOperations;
    const QString notOffered = "NUT 伺服器沒有提供這項操作的指令,無法執行。";
    const QString noTimedTest = "NUT 沒有指定分鐘數的自我測試指令,無法經由 NUT 伺服器執行。";
    struct Case {
        const char* name;
        Ops offered;
        bool poweredOff;
        std::vector<TestMode> enabledModes;
        bool beeper;
        bool power;
    } cases[] = {
        {"a UPS on the cable", Ops::all(), false, {kModes[0], kModes[1], kModes[2], kModes[3]}, true, true},
        {"quick test and beeper only", Ops::of({Op::quickTest, Op::toggleBeeper}), false, {TestMode::tenSeconds},
         true, false},
        {"all but a timed test, output off", Ops::of({Op::quickTest, Op::deepTest, Op::cancelTest, Op::outputOn}),
         true, {TestMode::tenSeconds, TestMode::untilBatteryLow, TestMode::cancel}, false, true},
        {"nothing", Ops::none(), false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlPageRig rig;
        // Chosen while connected to a UPS that has it.
        rig.page.radioItem(TestMode::minutes)->click();
        rig.port.liveFlags.operations = c.offered;
        rig.reportFlags(true, c.poweredOff);
        for (TestMode m : kModes) {
            const bool enabled = std::find(c.enabledModes.begin(), c.enabledModes.end(), m) != c.enabledModes.end();
            EXPECT_EQ(rig.page.radioItem(m)->isEnabled(), enabled) << int(m);
            EXPECT_EQ(rig.page.radioItem(m)->toolTip().isEmpty(), enabled) << int(m);
        }
        // The timed test's minutes go with it.
        EXPECT_EQ(rig.page.findChild<QWidget*>("testMinutes")->isEnabled(), rig.page.radioItem(TestMode::minutes)->isEnabled());
        EXPECT_EQ(rig.page.beeperButton()->isEnabled(), c.beeper);
        EXPECT_EQ(rig.page.powerButton()->isEnabled(), c.power);
        const bool switchesOffered = c.beeper && c.power;
        EXPECT_EQ(rig.page.switchUnavailableLabel()->isVisibleTo(&rig.page), !switchesOffered);
        EXPECT_EQ(rig.page.switchUnavailableLabel()->text(), switchesOffered ? QString() : notOffered);

        const bool allOffered = c.offered == Ops::all();
        EXPECT_EQ(rig.page.applyButton()->isEnabled(), allOffered);
        EXPECT_EQ(rig.page.testUnavailableLabel()->text(), allOffered ? QString() : noTimedTest);

        // A timed test is never applied through a server, nor a switch the
        // server does not offer.
        rig.page.applyTest();
        if (!c.beeper) {
            rig.page.toggleBeeper();
        }
        if (!c.power) {
            rig.page.requestTogglePower();
        }
        FakeMonitorPort::settle();
        EXPECT_EQ(rig.page.presentedPowerOffConfirm(), nullptr);
        if (!allOffered) {
            EXPECT_TRUE(rig.port.deviceCommands.empty()) << ::testing::PrintToString(rig.port.deviceCommands);
        }
    }
}
