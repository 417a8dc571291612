#include "shell/ShutdownWarningOverlayView.h"

#include "FakeMonitorPort.h"
#include "l10n/Loc.h"
#include "shell/AppViewModel.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include "QtPrint.h"

#include <gtest/gtest.h>

using orvane::app::AppViewModel;
using orvane::app::ShutdownWarningOverlayView;
using orvane::test::FakeMonitorPort;

namespace {

struct OverlayTest : ::testing::Test {
    FakeMonitorPort port;
    AppViewModel vm{port};
    QWidget host;
    ShutdownWarningOverlayView overlay{vm, &host};
    std::vector<bool> decisions;

    OverlayTest() { overlay.timer().stop(); }  // the test steps the countdown itself

    void warn(int graceSeconds, bool hibernate = false)
    {
        FakeMonitorPort::fromController([&] {
            port.autoShutdownTriggered("市電中斷超過 3 分鐘", hibernate, graceSeconds,
                                       [this](bool proceed) { decisions.push_back(proceed); });
        });
    }
};

}  // namespace

TEST_F(OverlayTest, CountsDownFromTheGraceTimeThenProceedsOnce)
{
    warn(10);
    ASSERT_TRUE(overlay.isVisibleTo(&host));
    std::vector<int> shown{overlay.remainingSeconds()};
    EXPECT_EQ(overlay.countdownText(), QString::fromUtf8("10 秒後關機"));
    for (int i = 0; i < 10; ++i) {
        overlay.tick();
        shown.push_back(overlay.remainingSeconds());
    }
    EXPECT_EQ(shown, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(decisions.empty());
    overlay.tick();
    EXPECT_EQ(decisions, std::vector<bool>{true});
    EXPECT_FALSE(vm.pendingShutdownWarning().has_value());
    EXPECT_FALSE(overlay.isVisibleTo(&host));
    overlay.tick();
    overlay.resolve(false);
    EXPECT_EQ(decisions.size(), 1u);
}

TEST_F(OverlayTest, CancelDecidesOnceAndLaterTicksDoNothing)
{
    warn(5, true);
    EXPECT_EQ(overlay.titleText(), QString::fromUtf8("Orvane UPS 自動休眠警告"));
    EXPECT_EQ(overlay.cancelText(), QString::fromUtf8("取消休眠"));
    overlay.tick();
    overlay.findChild<QPushButton*>("cancelShutdownButton")->click();
    overlay.resolve(true);  // the last tick in the same instant
    for (int i = 0; i < 10; ++i) {
        overlay.tick();
    }
    EXPECT_EQ(decisions, std::vector<bool>{false});
    EXPECT_FALSE(vm.pendingShutdownWarning().has_value());
}

TEST_F(OverlayTest, ASecondWarningRestartsTheCountdown)
{
    warn(10);
    overlay.tick();
    overlay.tick();
    // Replaced while shown: the new grace time counts, the old one is never decided.
    warn(4);
    EXPECT_EQ(overlay.remainingSeconds(), 4);
    overlay.resolve(false);
    EXPECT_EQ(decisions, std::vector<bool>{false});

    // After a decision the next warning starts undecided with its full time.
    warn(3);
    EXPECT_EQ(overlay.remainingSeconds(), 3);
    overlay.resolve(false);
    EXPECT_EQ(decisions, (std::vector<bool>{false, false}));
}

TEST_F(OverlayTest, AWithdrawnWarningClosesTheCardUndecided)
{
    warn(10);
    overlay.tick();
    overlay.tick();
    FakeMonitorPort::fromController([&] { port.autoShutdownWithdrawn(); });
    EXPECT_FALSE(overlay.isVisibleTo(&host));
    // Neither the countdown nor a late press decides the closed warning.
    for (int i = 0; i < 12; ++i) {
        overlay.tick();
    }
    overlay.resolve(false);
    EXPECT_TRUE(decisions.empty());

    // A new failure's warning counts down in full and decides normally.
    warn(10);
    EXPECT_TRUE(overlay.isVisibleTo(&host));
    EXPECT_EQ(overlay.remainingSeconds(), 10);
    overlay.resolve(false);
    EXPECT_EQ(decisions, std::vector<bool>{false});
}

// Without a warning the one-second timer rests (a window in the tray is not
// woken every second); a warning sets it going, and it rests again after.
TEST_F(OverlayTest, TheTimerRunsOnlyWhileAWarningIsShown)
{
    overlay.timer().start();
    overlay.tick();
    EXPECT_FALSE(overlay.timer().isActive());
    warn(10);
    EXPECT_TRUE(overlay.timer().isActive());
    overlay.resolve(false);
    overlay.tick();
    EXPECT_FALSE(overlay.timer().isActive());
    warn(10);
    EXPECT_TRUE(overlay.timer().isActive());
    overlay.timer().stop();
    EXPECT_EQ(overlay.remainingSeconds(), 10);
}

TEST_F(OverlayTest, NoGraceTimeProceedsOnTheFirstTick)
{
    for (int grace : {0, -5}) {
        SCOPED_TRACE(grace);
        decisions.clear();
        warn(grace);
        overlay.tick();
        EXPECT_EQ(decisions, std::vector<bool>{true});
    }
}

// In English the card holds no Chinese: the stored reason, the countdown and
// the charge all read in the language shown. The charge is the device-scaled
// estimate of the last status.
TEST_F(OverlayTest, TheCardReadsInTheCurrentLanguageAndShowsTheCharge)
{
    port.identity.ratedBatteryVoltageMultiplier = 2.0;
    FakeMonitorPort::fromController([&] { port.upsInfoUpdated(); });
    orvane::protocol::UpsStatus status;
    status.utilityFailImmediate = true;
    status.batteryVoltage = 24.4;  // 12.2 V a block: 60 %
    FakeMonitorPort::fromController([&] { port.statusUpdated(status); });
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::en);
    FakeMonitorPort::fromController([&] {
        port.autoShutdownTriggered("電池容量已低於 20%,即將自動休眠以保護資料", true, 30, [](bool) {});
    });
    const auto texts = overlay.findChild<QWidget*>("shutdownWarningCard")->findChildren<QLabel*>();
    QStringList shown;
    for (const QLabel* label : texts) {
        if (label->isVisibleTo(&host)) {
            shown << label->text();
        }
    }
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
    EXPECT_EQ(shown, (QStringList{"Orvane UPS Auto-Hibernate Warning",
                                  "Battery charge has fallen below 20%. This computer will hibernate automatically to "
                                  "protect your data.",
                                  "Battery charge 60%", "30", "seconds until hibernation"}));
}

// The card holds the keyboard while it shows: focus on Cancel, Tab never
// leaves it, nothing behind it can be used or reached, Escape cancels; the
// focus then returns to where it was. Assistive technology meets an alert.
TEST_F(OverlayTest, TheCardHoldsTheKeyboardUntilItIsDecided)
{
    auto* behind = new QPushButton("Turn Off UPS", &host);
    auto* another = new QPushButton("Add Schedule", &host);
    overlay.raise();
    host.resize(600, 400);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    behind->setFocus();

    warn(30);
    auto* cancel = overlay.findChild<QPushButton*>("cancelShutdownButton");
    EXPECT_EQ(QApplication::focusWidget(), cancel);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), cancel);
    }
    EXPECT_FALSE(behind->isEnabled());
    EXPECT_FALSE(another->isEnabled());
    QTest::keyClick(behind, Qt::Key_Space);  // ignored by a disabled button
    EXPECT_TRUE(decisions.empty());
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(overlay.findChild<QWidget*>("shutdownWarningCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::AlertMessage);
    EXPECT_EQ(card->text(QAccessible::Name), overlay.titleText());
    EXPECT_TRUE(card->text(QAccessible::Description).contains(QString::fromUtf8("市電中斷超過 3 分鐘")));

    QTest::keyClick(cancel, Qt::Key_Escape);
    EXPECT_EQ(decisions, std::vector<bool>{false});
    EXPECT_FALSE(overlay.isVisibleTo(&host));
    EXPECT_TRUE(behind->isEnabled());
    EXPECT_TRUE(another->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), behind);
}
