#include "shell/ElidedLabel.h"
#include "shell/Glance.h"

#include <QWidget>

#include "QtPrint.h"

#include <gtest/gtest.h>

using namespace orvane;
using app::glance::Notice;
using app::glance::NoticeTracker;
using protocol::UpsConnectionState;

namespace {

protocol::UpsStatus status(bool utilityFail, bool batteryLow = false)
{
    protocol::UpsStatus s;
    s.utilityFailImmediate = utilityFail;
    s.batteryLow = batteryLow;
    return s;
}

}  // namespace

// A power cut that outlasts a reconnection is one event, told once; the
// connection lost is told only when it had been made. What needs the user
// now is critical: the failure, the low battery, contact lost on battery.
TEST(NoticeTracker, EachEventOnce)
{
    using orvane::app::NoticeUrgency;
    constexpr auto critical = NoticeUrgency::critical;
    NoticeTracker tracker;
    EXPECT_TRUE(tracker.connectionChanged(UpsConnectionState::disconnected).empty());
    EXPECT_TRUE(tracker.connectionChanged(UpsConnectionState::connecting).empty());
    EXPECT_TRUE(tracker.connectionChanged(UpsConnectionState::connected).empty());
    EXPECT_EQ(tracker.statusChanged(status(true)),
              (std::vector<Notice>{{"市電中斷", "市電中斷,UPS 已切換為電池供電。", critical}}));
    EXPECT_EQ(tracker.connectionChanged(UpsConnectionState::disconnected),
              (std::vector<Notice>{{"已斷線", "UPS 連線已中斷,請確認裝置與排線。", critical}}));
    EXPECT_TRUE(tracker.connectionChanged(UpsConnectionState::disconnected).empty());
    EXPECT_TRUE(tracker.connectionChanged(UpsConnectionState::connected).empty());
    EXPECT_TRUE(tracker.statusChanged(status(true)).empty());
    EXPECT_EQ(tracker.statusChanged(status(true, true)),
              (std::vector<Notice>{{"電池電量低", "請儘速儲存資料並準備關機", critical}}));
    EXPECT_EQ(tracker.statusChanged(status(false)), (std::vector<Notice>{{"市電恢復", "市電已恢復正常供電。"}}));
    // On mains, a lost connection is worth telling, not urgent.
    EXPECT_EQ(tracker.connectionChanged(UpsConnectionState::disconnected),
              (std::vector<Notice>{{"已斷線", "UPS 連線已中斷,請確認裝置與排線。", NoticeUrgency::normal}}));
}

TEST(ElidedLabel, ShortensToItsWidthAndKeepsTheWholeTextAtHand)
{
    QWidget host;
    host.resize(400, 40);
    app::ElidedLabel label(&host);
    host.show();
    const QString whole = QStringLiteral("Cypress USB-to-Serial (VID_0665&PID_5161)");
    label.setFullText(whole);
    label.setGeometry(0, 0, 80, 20);
    EXPECT_EQ(label.text(), whole);
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shownText()), 80);
    EXPECT_EQ(label.toolTip(), whole);
    label.setGeometry(0, 0, label.sizeHint().width(), 20);
    EXPECT_FALSE(label.isElided());
    EXPECT_TRUE(label.toolTip().isEmpty());
}
