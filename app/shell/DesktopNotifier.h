#pragma once

#include <QDBusConnection>
#include <QString>

namespace orvane::app {

// How much a notice matters. A critical one (the power failing, the battery
// low, contact lost on battery, a shutdown warning) stays on the desktop
// until the user closes it; a normal one goes when the desktop decides.
enum class NoticeUrgency { normal, critical };

// The desktop's notification service (org.freedesktop.Notifications) on a
// D-Bus connection: the one path for notices that works with or without a
// system tray. UI thread only.
class DesktopNotifier {
public:
    // `appName`: the name the desktop shows as the sender; `desktopEntry`:
    // the desktop entry's name without ".desktop", also the icon's name.
    DesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry);

    // Whether the bus has the service now, running or started on demand.
    bool available() const;
    // Sends a notice without waiting for the service's answer.
    void notify(const QString& title, const QString& body, NoticeUrgency urgency) const;

private:
    QDBusConnection bus_;
    QString appName_;
    QString desktopEntry_;
};

}  // namespace orvane::app
