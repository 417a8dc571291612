/*
 * Turns the connection state and the latest status into the tray's look and tool tip, and turns
 * changes into one-off desktop notices. trayStatus depends only on its arguments. NoticeTracker
 * keeps three flags between calls and updates them on every call, so a notice is raised by a
 * change, not by a lasting state.
 */
#include "shell/Glance.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "shell/ShellStyle.h"

#include <QStringList>

#include <cmath>

namespace orvane::app::glance {

using protocol::UpsConnectionState;

TrayStatus trayStatus(UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                      std::optional<double> batteryPercent, const QString& stateTitle, std::string_view productName,
                      const QString& runtime)
{
    TrayStatus out;
    QStringList lines{qs(productName), stateTitle};
    // Without a connected status the kind stays disconnected, and the tool tip has only the
    // product name and the state title.
    if (state != UpsConnectionState::connected || !status) {
        out.toolTip = lines.join('\n');
        return out;
    }
    const auto& s = *status;
    if (s.upsFailed || s.batteryLow) {
        out.kind = TrayKind::alarm;
    } else if (s.utilityFailImmediate || s.testInProgress || (s.outputVoltage && *s.outputVoltage < 5.0)) {
        out.kind = TrayKind::onBattery;
    } else {
        out.kind = TrayKind::normal;
    }
    QStringList values;
    if (batteryPercent) {
        // Rounded to a whole percent, so 84.6 shows as 85.
        values << qs(l10n::formatted("電池容量 {0}%", {std::to_string(std::lround(*batteryPercent))}));
    }
    if (s.outputCurrentPercent) {
        values << qs(l10n::formatted("負載 {0}%", {std::to_string(*s.outputCurrentPercent)}));
    }
    if (!values.isEmpty()) {
        lines << values.join(QStringLiteral(" \u00B7 "));
    }
    if (!runtime.isEmpty()) {
        lines << qs(l10n::Loc::t("剩餘供電時間")) + QStringLiteral(" ") + runtime;
    }
    out.toolTip = lines.join('\n');
    return out;
}

std::vector<Notice> NoticeTracker::connectionChanged(UpsConnectionState state)
{
    std::vector<Notice> out;
    const bool connected = state == UpsConnectionState::connected;
    // Only a change from connected to disconnected is told. A connecting state leaves connected_
    // as it was, so the sequence connected, connecting, disconnected still gives one notice.
    if (connected_ && state == UpsConnectionState::disconnected) {
        // On battery, nothing watches the charge any more: the user must.
        out.push_back({"已斷線", "UPS 連線已中斷,請確認裝置與排線。",
                       utilityFailed_ ? NoticeUrgency::critical : NoticeUrgency::normal});
    }
    if (connected || state == UpsConnectionState::disconnected) {
        connected_ = connected;
    }
    return out;
}

std::vector<Notice> NoticeTracker::statusChanged(const protocol::UpsStatus& status)
{
    std::vector<Notice> out;
    // Both directions are told. The flag starts false, so a first status with utilityFailImmediate
    // set is told as a failure, and a first status without it says nothing.
    if (status.utilityFailImmediate != utilityFailed_) {
        out.push_back(status.utilityFailImmediate
                          ? Notice{"市電中斷", "市電中斷,UPS 已切換為電池供電。", NoticeUrgency::critical}
                          : Notice{"市電恢復", "市電已恢復正常供電。"});
    }
    // Only the rise is told; the flag clearing says nothing.
    if (status.batteryLow && !batteryLow_) {
        out.push_back({"電池電量低", "請儘速儲存資料並準備關機", NoticeUrgency::critical});
    }
    utilityFailed_ = status.utilityFailImmediate;
    batteryLow_ = status.batteryLow;
    return out;
}

}  // namespace orvane::app::glance
