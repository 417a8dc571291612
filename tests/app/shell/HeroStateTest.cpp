/*
 * Checks heroState, which turns the connection state, the latest UpsStatus, the language and a
 * danger colour into the hero card's title, subtitle, colours, icon and runtime text. It also
 * checks runtimeText, which formats a RuntimeEstimate. Each status in the case table also carries
 * the flags of a later case, so every row proves which condition is tested first. The danger
 * colour is passed in, so the red cases expect kDanger as their badge. The last test feeds the
 * hero's title and runtime into glance::trayStatus to check the tool tip.
 */
#include "shell/HeroState.h"

#include "l10n/Loc.h"
#include "shell/Glance.h"
#include "shell/HeaderColors.h"
#include "shell/RuntimeText.h"

#include "QtPrint.h"

#include <gtest/gtest.h>

#include <cmath>

using orvane::app::heroState;
using orvane::l10n::AppLanguage;
using orvane::protocol::UpsConnectionState;
using orvane::protocol::UpsStatus;
namespace C = orvane::app::HeaderColors;

namespace {

// A red distinct from the header palette, so a match proves the colour passed in was used.
const QColor kDanger{200, 0, 0};

// Input is fixed at 228.5 V, with the output voltage and load percent given. Every flag is left at
// its default for each case to set.
UpsStatus status(std::optional<double> out, int64_t load = 42)
{
    UpsStatus s;
    s.inputVoltage = 228.5;
    s.outputVoltage = out;
    s.outputCurrentPercent = load;
    return s;
}

}  // namespace

TEST(HeroState, FirstMatchingCaseWins)
{
    struct Case {
        const char* name;
        UpsStatus status;
        QString title;
        QColor background;
        QColor badge;
        QString icon;
    };
    // 4.9 V output counts as powered off and wins over the fault and utility failure also set,
    // while exactly 5.0 V does not.
    UpsStatus offAndFailed = status(4.9);
    offAndFailed.upsFailed = true;
    offAndFailed.utilityFailImmediate = true;
    UpsStatus exactlyFive = status(5.0);
    UpsStatus faultOnBattery = status(230.0);
    faultOnBattery.upsFailed = true;
    faultOnBattery.utilityFailImmediate = true;
    UpsStatus lowOnBattery = status(230.0);
    lowOnBattery.batteryLow = true;
    lowOnBattery.utilityFailImmediate = true;
    UpsStatus onBattery = status(221.0);
    onBattery.utilityFailImmediate = true;
    // onBattery also carries the self-test flag, and testing also carries bypass; each must lose
    // to the condition above it.
    onBattery.testInProgress = true;
    UpsStatus testing = status(221.0);
    testing.testInProgress = true;
    testing.bypassActive = true;
    UpsStatus regulating = status(230.0);
    regulating.bypassActive = true;

    const Case cases[] = {
        {"4.9 V is powered off before any flag", offAndFailed, "UPS 已關機", C::colorHeroBgAmber, C::colorAmber,
         "\u26A1"},
        {"5.0 V is not powered off", exactlyFive, "市電供電中", C::colorHeroBgGreen, C::colorGreen, "\u26A1"},
        {"fault before utility failure", faultOnBattery, "UPS 故障", C::colorHeroBgRed, kDanger, "\u26A0"},
        {"battery low before utility failure", lowOnBattery, "電池電量低", C::colorHeroBgRed, kDanger, "\u26A0"},
        {"utility failure before self-test", onBattery, "電池供電中", C::colorHeroBgRed, kDanger, "\u26A1"},
        {"self-test before bypass", testing, "測試中(電池供電)", C::colorHeroBgAmber, C::colorAmber, "\u26A1"},
        {"bypass", regulating, "UPS穩壓中", C::colorHeroBgGreen, C::colorGreen, "\u26A1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = heroState(UpsConnectionState::connected, c.status, AppLanguage::zh, kDanger);
        EXPECT_EQ(h.title, c.title);
        EXPECT_EQ(h.background, c.background);
        EXPECT_EQ(h.badgeColor, c.badge);
        EXPECT_EQ(h.icon, c.icon);
    }
}

TEST(HeroState, SubtitlesComposeValuesInEachLanguage)
{
    auto zh = heroState(UpsConnectionState::connected, status(230.0), AppLanguage::zh, kDanger);
    // The output gets one decimal and V, and the load is a percent, joined by a middle dot.
    EXPECT_EQ(zh.subtitle, QString::fromUtf8("輸出 230.0V · 負載 42%"));
    auto en = heroState(UpsConnectionState::connected, status(230.0), AppLanguage::en, kDanger);
    EXPECT_EQ(en.title, "Utility Power");
    EXPECT_EQ(en.subtitle, QString::fromUtf8("Output 230.0V · Load 42%"));

    // Absent values read "--"; an absent output voltage never means powered off.
    UpsStatus absent;
    absent.utilityFailImmediate = true;
    auto battery = heroState(UpsConnectionState::connected, absent, AppLanguage::zh, kDanger);
    EXPECT_EQ(battery.title, QString::fromUtf8("電池供電中"));
    // With no output voltage the title is the on-battery one, not powered off, and the subtitle
    // reads "--V" with no load part.
    EXPECT_EQ(battery.subtitle, QString::fromUtf8("輸出 --V"));

    // 230.04 rounds to 230.0. In bypass the subtitle shows input to output with an arrow instead
    // of the load.
    UpsStatus regulating = status(230.04);
    regulating.bypassActive = true;
    EXPECT_EQ(heroState(UpsConnectionState::connected, regulating, AppLanguage::zh, kDanger).subtitle,
              QString::fromUtf8("輸入 228.5V → 輸出 230.0V"));
}

TEST(HeroState, WithoutAStatusTheConnectionDecides)
{
    // connecting overrides even a present status: the ellipsis icon and a gray badge.
    auto connecting = heroState(UpsConnectionState::connecting, status(230.0), AppLanguage::zh, kDanger);
    EXPECT_EQ(connecting.icon, "\u2026");
    EXPECT_EQ(connecting.title, QString::fromUtf8("連線中"));
    EXPECT_EQ(connecting.badgeColor, C::colorGray);

    for (auto state : {UpsConnectionState::connected, UpsConnectionState::disconnected}) {
        // No status at all gives the idle card, whether the state is connected or disconnected.
        auto idle = heroState(state, std::nullopt, AppLanguage::zh, kDanger);
        EXPECT_EQ(idle.icon, "\u25CB");
        EXPECT_EQ(idle.title, QString::fromUtf8("尚未連線"));
        EXPECT_EQ(idle.subtitle, QString::fromUtf8("按右上角「連線」開始監控"));
        EXPECT_EQ(idle.background, C::colorHeroBgNeutral);
    }
    // A stale status after a disconnect report shows nothing of it.
    EXPECT_EQ(heroState(UpsConnectionState::disconnected, status(230.0), AppLanguage::zh, kDanger).icon, "\u25CB");
}

// The runtime as shown: the expected minutes rounded, the range widened to
// whole minutes and never inside the middle figure; the hero card and the
// tool tip carry it while on battery.
TEST(HeroState, RuntimeTextAndWhereItShows)
{
    using orvane::battery::RuntimeEstimate;
    struct Case {
        const char* name;
        std::optional<RuntimeEstimate> estimate;
        AppLanguage language;
        const char* expected;
    };
    // Worked cases. 14.6 to 14.7 minutes gives a middle of 15, a floor of 14 and a ceiling of 15,
    // so the range still holds 15. A 20 s middle rounds to 0 and reads as under a minute. NaN
    // gives empty text. Huge values cap every figure at 1440 minutes.
    const Case cases[] = {
        {"none", std::nullopt, AppLanguage::zh, ""},
        {"typical", RuntimeEstimate{11.2 * 60, 14.4 * 60, 16.1 * 60}, AppLanguage::zh, "約 14 分鐘(11–17)"},
        {"English", RuntimeEstimate{11.2 * 60, 14.4 * 60, 16.1 * 60}, AppLanguage::en, "about 14 min (11–17)"},
        {"Spanish", RuntimeEstimate{11.2 * 60, 14.4 * 60, 16.1 * 60}, AppLanguage::es, "unos 14 min (11–17)"},
        {"a range narrower than the rounding", RuntimeEstimate{14.6 * 60, 14.6 * 60, 14.7 * 60}, AppLanguage::zh,
         "約 15 分鐘(14–15)"},
        {"under half a minute", RuntimeEstimate{0, 20, 45}, AppLanguage::en, "under 1 min"},
        {"not a number", RuntimeEstimate{0, std::nan(""), 1}, AppLanguage::zh, ""},
        {"beyond a day", RuntimeEstimate{1e9, 1e12, 1e300}, AppLanguage::zh, "約 1440 分鐘(1440–1440)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvane::app::runtimeText(c.estimate, c.language), QString::fromUtf8(c.expected));
    }

    UpsStatus onBattery = status(230.0);
    onBattery.utilityFailImmediate = true;
    const RuntimeEstimate estimate{11.2 * 60, 14.4 * 60, 16.1 * 60};
    // The last argument carries a charge of 80.0, an empty middle field and the estimate. The
    // runtime appears because the status is on battery.
    const auto hero = heroState(UpsConnectionState::connected, onBattery, AppLanguage::zh, kDanger, {80.0, {}, estimate});
    EXPECT_EQ(hero.runtime, QString::fromUtf8("約 14 分鐘(11–17)"));
    // On mains with no estimate, the runtime stays empty.
    EXPECT_TRUE(heroState(UpsConnectionState::connected, status(230.0), AppLanguage::zh, kDanger, {80.0, {}, {}})
                    .runtime.isEmpty());
    // trayStatus has no language argument, so the shared Loc is set to Chinese to match the
    // runtime text passed in.
    orvane::l10n::Loc::shared().setLanguage(AppLanguage::zh);
    const auto tray = orvane::app::glance::trayStatus(UpsConnectionState::connected, onBattery, 80.0, hero.title,
                                                      "Orvane UPS", hero.runtime);
    // The runtime comes last in the tool tip, on its own line after a label.
    EXPECT_TRUE(tray.toolTip.endsWith(QString::fromUtf8("\n剩餘供電時間 約 14 分鐘(11–17)"))) << tray.toolTip.toStdString();
}
