/*
 * Sends desktop notices through the freedesktop notification service over a D-Bus connection held
 * by value. available() asks the bus daemon through askBus, first whether the service has an owner
 * now, then whether it can be started on demand. notify() builds one Notify call from the stored
 * application name and desktop entry and sends it without waiting. notify() does not check
 * availability itself and reports no failure.
 */
#include "shell/DesktopNotifier.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace orvane::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
// The bus daemon answers at once; a stuck one must not hold the window.
constexpr int kBusTimeoutMs = 1000;

// One call to the bus daemon itself; none when it does not answer.
QVariant askBus(const QDBusConnection& bus, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    // Blocks for at most kBusTimeoutMs. An error reply or a timeout is not a ReplyMessage and so
    // gives a null QVariant, which makes toBool() false and toStringList() empty.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().front()
                                                                                       : QVariant();
}

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry)
    : bus_(std::move(bus)), appName_(std::move(appName)), desktopEntry_(std::move(desktopEntry))
{
}

bool DesktopNotifier::available() const
{
    if (!bus_.isConnected()) {
        return false;
    }
    // The second question is asked only when the first answers false, so a stuck daemon can hold
    // this call for up to two timeouts, about 2 seconds.
    return askBus(bus_, QStringLiteral("NameHasOwner"), {kService}).toBool() ||
           askBus(bus_, QStringLiteral("ListActivatableNames")).toStringList().contains(kService);
}

void DesktopNotifier::notify(const QString& title, const QString& body, NoticeUrgency urgency) const
{
    const bool critical = urgency == NoticeUrgency::critical;
    QVariantMap hints;
    // Under the notification spec, urgency is a byte: 1 is normal and 2 is critical.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(critical ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    // Arguments follow the Notify signature in order: app name, replaces id (0 for a new notice),
    // icon (the desktop entry), summary, body, no actions, hints, then the expiry timeout, where
    // -1 leaves it to the server.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kService, QStringLiteral("Notify"));
    // No expiry for a critical notice: it waits for the user.
    call << appName_ << 0u << desktopEntry_ << title << body << QStringList() << hints << (critical ? 0 : -1);
    // With NoBlock the reply, including any error, is never read.
    bus_.call(call, QDBus::NoBlock);
}

}  // namespace orvane::app
