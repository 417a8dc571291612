#pragma once

#include "shell/NoticeUrgency.h"

#include <QDBusConnection>
#include <QString>

namespace orvane::app {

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
