#pragma once

#include "platform/LoginItemManager.h"
#include "shell/Glance.h"
#include "platform/UpdateChecker.h"
#include "store/AppSettings.h"

#include <QObject>
#include <QPointer>

#include <expected>
#include <functional>
#include <memory>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace orvane::app {

class DesktopNotifier;

// The application around the main window: the tray icon and its menu, the
// close question, hiding to and restoring from the tray, the login item at
// launch and the update check.
//
// The tray icon is shown whether or not a tray exists at start: the
// toolkit docks it as soon as one appears. Hiding the window asks whether
// a tray is there at that moment.
//
// UI thread only. Lives as long as the process.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the delegate does to the machine, behind seams so that tests and
    // the simulator demo never reach the real ones.
    struct Services {
        // Ends the application (default: QCoreApplication::quit).
        std::function<void()> terminate;
        // Applies the login-item setting; none: the login item is left alone.
        std::function<std::expected<void, platform::LoginItemError>(bool enabled)> setLoginItem;
        // Reads the settings file (default: the data directory's).
        std::function<store::AppSettings()> loadSettings;
        // Shows a result of the update check (default: a message box).
        std::function<void(const platform::UpdateCheckResult&)> showUpdateResult;
        // Whether a system tray shows the icon now (default: asks Qt).
        std::function<bool()> trayAvailable;
        // Tells the user something on the desktop while the window is hidden
        // (default: the desktop's notification service where the bus has
        // one, else the tray icon's message where a tray shows it).
        std::function<void(const QString& title, const QString& body, NoticeUrgency urgency)> notify;
        // The address of the bus the default `notify` looks for the
        // notification service on; empty: the session bus.
        QString notificationBus;
        // Starts a check for updates off the UI thread; it calls back once,
        // from any thread (default: an UpdateChecker for the build's version
        // and feed).
        std::function<void(std::function<void(platform::UpdateCheckResult)>)> startUpdateCheck;
    };

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Tray icon and menu, login item, background update check (which
    // speaks up only when there is an update).
    void applicationDidFinishLaunching();

    // Registers or unregisters the login item now, as the settings page's
    // switch asks; a failure leaves it as it was (as at launch).
    void setLoginItemEnabled(bool enabled);

    // The main window, registered once; a later window is ignored.
    void registerMainWindow(QWidget* window);
    QWidget* mainWindow() const { return mainWindow_; }

    // The close button's decision: true lets `window` close. For the main
    // window (unless the application is exiting) it refuses and raises the
    // close question instead.
    bool windowShouldClose(QWidget* window);

    bool pendingCloseChoice() const { return pendingCloseChoice_; }
    // Whether a system tray shows the icon, so that a hidden window can
    // come back from it; without one, `minimizeToTray` minimizes.
    bool trayShown() const;
    void setPendingCloseChoice(bool pending);
    bool isExiting() const { return isExiting_; }

    // Hides the main window (its content stays alive); without a tray to
    // bring it back, minimises it to the taskbar instead.
    void minimizeToTray();
    void restoreFromTray();
    // The user's check: its result is always shown. While a check is under
    // way, asking again waits for that one.
    void checkForUpdates();
    // A check the user asked for is under way (the one at launch does not
    // count: it stays out of sight).
    bool isCheckingForUpdates() const { return checking_ && showUpdateResult_; }
    void quit();
    void refreshMenuTitles();

    // The tray icon's look and tool tip for the state of the UPS.
    void showTrayStatus(const glance::TrayStatus& status);
    const glance::TrayStatus& trayStatus() const { return trayStatus_; }
    // A desktop notice, for events while the window is hidden.
    void notify(const QString& title, const QString& body, NoticeUrgency urgency);

    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* trayMenu() const { return trayMenu_; }
    QAction* showMenuItem() const { return showAction_; }
    QAction* updateMenuItem() const { return updateAction_; }
    QAction* quitMenuItem() const { return quitAction_; }

signals:
    void pendingCloseChoiceChanged();
    void checkingForUpdatesChanged();

private:
    void setUpStatusItem();
    void startUpdateCheck();
    void updateCheckFinished(const platform::UpdateCheckResult& result);

    Services services_;
    bool pendingCloseChoice_ = false;
    bool isExiting_ = false;
    QPointer<QWidget> mainWindow_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* showAction_ = nullptr;
    QAction* updateAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    int languageToken_ = 0;
    glance::TrayStatus trayStatus_;
    std::unique_ptr<platform::UpdateChecker> updateChecker_;  // the default check's
    std::unique_ptr<DesktopNotifier> notifier_;                // the default notify's
    bool checking_ = false;
    bool showUpdateResult_ = false;  // the user asked during the check under way
};

}  // namespace orvane::app
