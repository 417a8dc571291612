/*
 * Builds the header card's HeroState from the connection state, the last status and optional
 * extras. caseFor picks one card by a fixed order of checks and fills in its colours, icon and
 * texts in the requested language. heroState then adds the charge, runtime and threshold warnings,
 * but only when connected with a status, so the warnings never change which card is chosen.
 */
#include "shell/HeroState.h"

#include "l10n/Loc.h"
#include "shell/HeaderColors.h"
#include "shell/RuntimeText.h"
#include "shell/ShellStyle.h"

#include <QStringList>

#include <cmath>

namespace orvane::app {

namespace {

using protocol::UpsConnectionState;

// Prints one decimal, or "--" when unknown, so 229.96 shows as "230.0".
QString volts(const std::optional<double>& v) { return v ? QString::asprintf("%.1f", *v) : QStringLiteral("--"); }

QString percent(const std::optional<int64_t>& v) { return v ? QString::number(*v) : QStringLiteral("--"); }

// The names of the active threshold warnings, " · " between them.
QString warningNames(const ThresholdWarnings& w, l10n::AppLanguage language)
{
    // The names always appear in this fixed order, whichever warnings are on.
    const std::pair<bool, const char*> names[] = {
        {w.loadHigh, "負載過高"},
        {w.temperatureHigh, "溫度過高"},
        {w.inputVoltageHigh, "輸入電壓過高"},
        {w.outputVoltageHigh, "輸出電壓過高"},
        {w.frequencyHigh, "輸入頻率過高"},
        {w.batteryCapacityLow, "電池容量過低"},
    };
    QStringList active;
    for (const auto& [on, key] : names) {
        if (on) {
            active << qs(l10n::Loc::t(key, language));
        }
    }
    return active.join(QStringLiteral(" \u00B7 "));
}

HeroState caseFor(UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                  l10n::AppLanguage language, const QColor& danger)
{
    auto card = [](QColor background, QColor badge, QString icon, QString title, QString subtitle) {
        HeroState hero;
        hero.background = std::move(background);
        hero.badgeColor = std::move(badge);
        hero.icon = std::move(icon);
        hero.title = std::move(title);
        hero.subtitle = std::move(subtitle);
        return hero;
    };
    auto t = [language](std::string_view key) { return qs(l10n::Loc::t(key, language)); };
    const QString bolt = QStringLiteral("\u26A1");
    const QString warn = QStringLiteral("\u26A0");
    using namespace HeaderColors;

    if (state == UpsConnectionState::connected && status) {
        const auto& s = *status;
        // Built once for the cards that show the output voltage.
        const QString output = t("輸出") + " " + volts(s.outputVoltage) + "V";
        // Checked first, so an output below 5 V shows the powered-off card even when upsFailed or
        // batteryLow is set.
        if (s.outputVoltage && *s.outputVoltage < 5.0) {
            return card(colorHeroBgAmber, colorAmber, bolt, t("UPS 已關機"), t("請確認UPS已開啟並重新連接裝置線"));
        }
        if (s.upsFailed) {
            return card(colorHeroBgRed, danger, warn, t("UPS 故障"), t("請盡快檢查設備"));
        }
        if (s.batteryLow) {
            return card(colorHeroBgRed, danger, warn, t("電池電量低"), t("請儘速儲存資料並準備關機"));
        }
        if (s.utilityFailImmediate) {
            return card(colorHeroBgRed, danger, bolt, t("電池供電中"), output);
        }
        if (s.testInProgress) {
            return card(colorHeroBgAmber, colorAmber, bolt, t("測試中") + "(" + t("電池供電") + ")", output);
        }
        // When bypassActive is clear this gives the utility-power card with the load; when it is
        // set, the regulating card showing input and output.
        if (!s.bypassActive) {
            return card(colorHeroBgGreen, colorGreen, bolt, t("市電供電中"),
                        output + QStringLiteral(" \u00B7 ") + t("負載") + " " + percent(s.outputCurrentPercent) + "%");
        }
        return card(colorHeroBgGreen, colorGreen, bolt, t("UPS穩壓中"),
                    t("輸入") + " " + volts(s.inputVoltage) + QStringLiteral("V \u2192 ") + output);
    }
    if (state == UpsConnectionState::connecting) {
        return card(colorHeroBgNeutral, colorGray, QStringLiteral("\u2026"), t("連線中"), t("正在搜尋 UPS 裝置,請稍候"));
    }
    // Both disconnected and connected without a status yet land here.
    return card(colorHeroBgNeutral, colorGray, QStringLiteral("\u25CB"), t("尚未連線"), t("按右上角「連線」開始監控"));
}

}  // namespace

HeroState heroState(UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                    l10n::AppLanguage language, const QColor& danger, const HeroExtras& extras)
{
    HeroState hero = caseFor(state, status, language, danger);
    // This repeats the condition of caseFor's first branch, so the extras are ignored for every
    // other card.
    if (state == UpsConnectionState::connected && status) {
        if (extras.batteryPercent) {
            // Rounded to a whole percent, so 84.6 becomes "85%".
            hero.charge = QString::number(std::lround(*extras.batteryPercent)) + QLatin1Char('%');
            hero.chargeCaption = qs(l10n::Loc::t("電池", language));
        }
        hero.runtime = runtimeText(extras.runtime, language);
        if (extras.runtime) {
            const double expected = extras.runtime->expectedSeconds;
            // The expected seconds fill all three places of the estimate, giving the form without
            // a range.
            hero.runtimeShort = runtimeText(battery::RuntimeEstimate{expected, expected, expected}, language);
        }
        hero.warning = warningNames(extras.warnings, language);
    }
    return hero;
}

}  // namespace orvane::app
