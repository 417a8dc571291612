#include "shell/HeroState.h"

#include "l10n/Loc.h"
#include "shell/HeaderColors.h"
#include "shell/ShellStyle.h"

namespace orvane::app {

namespace {

using protocol::UpsConnectionState;

QString volts(const std::optional<double>& v) { return v ? QString::asprintf("%.1f", *v) : QStringLiteral("--"); }

QString percent(const std::optional<int64_t>& v) { return v ? QString::number(*v) : QStringLiteral("--"); }

}  // namespace

HeroState heroState(UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                    l10n::AppLanguage language, const QColor& danger)
{
    auto t = [language](std::string_view key) { return qs(l10n::Loc::t(key, language)); };
    const QString bolt = QStringLiteral("\u26A1");
    const QString warn = QStringLiteral("\u26A0");
    using namespace HeaderColors;

    if (state == UpsConnectionState::connected && status) {
        const auto& s = *status;
        const QString output = t("輸出") + " " + volts(s.outputVoltage) + "V";
        if (s.outputVoltage && *s.outputVoltage < 5.0) {
            return {colorHeroBgAmber, colorAmber, bolt, t("UPS 已關機"), t("請確認UPS已開啟並重新連接裝置線")};
        }
        if (s.upsFailed) {
            return {colorHeroBgRed, danger, warn, t("UPS 故障"), t("請盡快檢查設備")};
        }
        if (s.batteryLow) {
            return {colorHeroBgRed, danger, warn, t("電池電量低"), t("請儘速儲存資料並準備關機")};
        }
        if (s.utilityFailImmediate) {
            return {colorHeroBgRed, danger, bolt, t("電池供電中"), output};
        }
        if (s.testInProgress) {
            return {colorHeroBgAmber, colorAmber, bolt, t("測試中") + "(" + t("電池供電") + ")", output};
        }
        if (!s.bypassActive) {
            return {colorHeroBgGreen, colorGreen, bolt, t("市電供電中"),
                    output + QStringLiteral(" \u00B7 ") + t("負載") + " " + percent(s.outputCurrentPercent) + "%"};
        }
        return {colorHeroBgGreen, colorGreen, bolt, t("UPS穩壓中"),
                t("輸入") + " " + volts(s.inputVoltage) + QStringLiteral("V \u2192 ") + output};
    }
    if (state == UpsConnectionState::connecting) {
        return {colorHeroBgNeutral, colorGray, QStringLiteral("\u2026"), t("連線中"), t("正在搜尋 UPS 裝置,請稍候")};
    }
    return {colorHeroBgNeutral, colorGray, QStringLiteral("\u25CB"), t("尚未連線"), t("按右上角「連線」開始監控")};
}

}  // namespace orvane::app
