#pragma once

#include "protocol/UpsConnectionState.h"
#include "shell/NoticeUrgency.h"
#include "protocol/UpsStatus.h"

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

// The state at a glance outside the window: the tray icon with its tool tip,
// and the desktop notices while the window is hidden.
namespace orvane::app::glance {

// The tray icon's four looks.
enum class TrayKind { normal, onBattery, alarm, disconnected };

struct TrayStatus {
    TrayKind kind = TrayKind::disconnected;
    QString toolTip;
    bool operator==(const TrayStatus&) const = default;
};

// The first match wins, as on the hero card: no status yet or not connected;
// a fault or a low battery; on battery, in a self-test or with the output
// off; otherwise normal. The tool tip names the product and the state (the
// hero card's `stateTitle`), then the battery charge and the load when known,
// then the remaining runtime (`runtime`, as shown; empty when unknown).
// Texts in the current language.
TrayStatus trayStatus(protocol::UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                      std::optional<double> batteryPercent, const QString& stateTitle, std::string_view productName,
                      const QString& runtime = {});

// A notice: title and body as translation keys.
struct Notice {
    std::string_view titleKey;
    std::string_view bodyKey;
    NoticeUrgency urgency = NoticeUrgency::normal;
    bool operator==(const Notice&) const = default;
};

// Tells each event once: the utility failing and coming back, the battery
// running low, the connection lost. The failure, the low battery and a
// connection lost on battery are critical. Feed it every report, whether or not the
// window is shown, so that an event seen in the window is not told later.
// Flags survive a reconnection, so a power cut that outlasts one is not
// told twice. UI thread only.
class NoticeTracker {
public:
    std::vector<Notice> connectionChanged(protocol::UpsConnectionState state);
    std::vector<Notice> statusChanged(const protocol::UpsStatus& status);

private:
    bool connected_ = false;
    bool utilityFailed_ = false;
    bool batteryLow_ = false;
};

}  // namespace orvane::app::glance
