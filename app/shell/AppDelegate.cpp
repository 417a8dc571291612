/*
 * Runs the application's shell around the main window: the tray icon and its menu, desktop
 * notices, update checks and whether closing the window hides it or quits. Each hook in `Services`
 * that the caller leaves empty gets a default in the constructor. `applicationDidFinishLaunching`
 * sets up the tray, syncs the login item and starts the first update check. Update results arrive
 * on the checker's thread and are queued back to the delegate. `quit` sets `isExiting_` before
 * terminating, so `windowShouldClose` then lets the window close.
 */
#include "shell/AppDelegate.h"

#include "brand/AppBrand.h"
#include "brand/BuildInfo.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "platform/AppVersion.h"
#include "shell/DesktopNotifier.h"
#include "shell/EditionArt.h"
#include "shell/HeaderColors.h"
#include "shell/ShellStyle.h"
#include "shell/TitledMessageBox.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>

namespace orvane::app {

namespace {

// The application's icon with a dot in the state's colour in its corner:
// green, amber on battery, red for a fault or a low battery, grey while not
// connected.
QIcon trayIconFor(glance::TrayKind kind)
{
    const QColor dot = kind == glance::TrayKind::normal      ? HeaderColors::colorGreen
                       : kind == glance::TrayKind::onBattery ? HeaderColors::colorAmber
                       : kind == glance::TrayKind::alarm     ? Theme::dangerColor()
                                                             : Theme::statusGray;
    QIcon icon;
    // Several sizes are drawn so the desktop can choose the one closest to its tray size.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        editionIcon().paint(&p, pixmap.rect());
        // The dot takes the bottom-right quarter: for 32 px, d = 16 and the circle spans 16 to 32,
        // with a 2 px white outline; at 16 px the outline stays 1 px.
        const double d = size * 0.5;
        const QRectF circle(size - d, size - d, d, d);
        p.setPen(QPen(Theme::white, std::max(1.0, size / 16.0)));
        p.setBrush(dot);
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// Only empty hooks get defaults; a supplied hook is kept as it is.
AppDelegate::AppDelegate(Services services, QObject* parent) : QObject(parent), services_(std::move(services))
{
    initShellResources();
    if (!services_.terminate) {
        services_.terminate = [] { QCoreApplication::quit(); };
    }
    if (!services_.loadSettings) {
        services_.loadSettings = [] { return store::AppSettings::load(store::AppSettings::settingsPath()); };
    }
    if (!services_.trayAvailable) {
        services_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    if (!services_.notify) {
        // Qt reports the tray icon visible even where no tray shows it, so
        // the notification service comes first; the balloon only stands in
        // for it, on a tray, where the desktop has none.
        services_.notify = [this](const QString& title, const QString& body, NoticeUrgency urgency) {
            // An empty `notificationBus` means the session bus; otherwise a named connection to
            // the given bus is opened.
            if (!notifier_) {  // the bus is reached when there is first something to tell
                notifier_ = std::make_unique<DesktopNotifier>(
                    services_.notificationBus.isEmpty()
                        ? QDBusConnection::sessionBus()
                        : QDBusConnection::connectToBus(services_.notificationBus, QStringLiteral("orvane-notices")),
                    qs(brand::AppBrand::current().displayName()), qs(brand::buildInfo().programName));
            }
            // Fallback order: the notification service, then a tray balloon, then a line on
            // stderr.
            if (notifier_->available()) {
                notifier_->notify(title, body, urgency);
            } else if (trayShown()) {
                trayIcon_->showMessage(title, body, trayIcon_->icon());
            } else {
                std::fprintf(stderr, "notice not shown (no notification service and no tray): %s\n",
                             title.toUtf8().constData());
            }
        };
    }
    if (!services_.startUpdateCheck) {
        const brand::BuildInfo& build = brand::buildInfo();
        net::HttpsGetOptions options;
        // User agent is the program name and version joined by a slash.
        options.userAgent = std::string(build.programName) + "/" + std::string(build.version);
        updateChecker_ = std::make_unique<platform::UpdateChecker>(std::string(platform::installedAppVersion()),
                                                                   std::string(platform::updateFeedUrl()), options);
        // The raw checker pointer stays valid because the destructor resets the checker before
        // anything else is torn down.
        services_.startUpdateCheck = [checker = updateChecker_.get()](auto done) { checker->checkAsync(std::move(done)); };
    }
    if (!services_.showUpdateResult) {
        services_.showUpdateResult = [this](const platform::UpdateCheckResult& result) {
            // The feed's server is quoted, never interpreted.
            auto* box =
                titledMessageBox(QMessageBox::Information, qs(result.title), qs(result.message), mainWindow_.data());
            // Deleted when closed; `open` returns at once, and the parent may be null when no main
            // window was registered.
            box->setObjectName("updateResult");
            box->addButton(tr8("確定"), QMessageBox::AcceptRole);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        };
    }
}

AppDelegate::~AppDelegate()
{
    // First, so that no check calls back into a delegate being destroyed.
    updateChecker_.reset();
    // A token of 0 means no observer was ever added.
    if (languageToken_ != 0) {
        l10n::Loc::shared().removeObserver(languageToken_);
    }
    // The menu has no Qt parent, so it must be deleted explicitly.
    delete trayMenu_;
}

void AppDelegate::applicationDidFinishLaunching()
{
    setUpStatusItem();
    if (services_.setLoginItem) {
        // A failure leaves the login item as it was; the application runs on.
        (void)services_.setLoginItem(services_.loadSettings().autoStartOnBoot);
    }
    startUpdateCheck();
}

void AppDelegate::setLoginItemEnabled(bool enabled)
{
    if (services_.setLoginItem) {
        (void)services_.setLoginItem(enabled);
    }
}

void AppDelegate::setUpStatusItem()
{
    // A second call does nothing, so the tray and the language observer are created only once.
    if (trayMenu_ != nullptr) {
        return;
    }
    trayMenu_ = new QMenu();
    showAction_ = trayMenu_->addAction(QString());
    trayMenu_->addSeparator();
    updateAction_ = trayMenu_->addAction(QString());
    trayMenu_->addSeparator();
    quitAction_ = trayMenu_->addAction(QString());
    connect(showAction_, &QAction::triggered, this, &AppDelegate::restoreFromTray);
    connect(updateAction_, &QAction::triggered, this, &AppDelegate::checkForUpdates);
    connect(quitAction_, &QAction::triggered, this, &AppDelegate::quit);

    // Built from the status already held, so a status received before the tray existed is shown at
    // once.
    trayIcon_ = new QSystemTrayIcon(trayIconFor(trayStatus_.kind), this);
    trayIcon_->setToolTip(trayStatus_.toolTip.isEmpty() ? qs(brand::AppBrand::current().displayName())
                                                        : trayStatus_.toolTip);
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Both a single click (Trigger) and a double click bring the window back.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
            restoreFromTray();
        }
    });
    trayIcon_->show();

    QPointer<AppDelegate> self(this);
    if (languageToken_ != 0) {
        l10n::Loc::shared().removeObserver(languageToken_);
    }
    // The QPointer drops callbacks that arrive after the delegate is gone; `invokeMethod` runs the
    // refresh in the delegate's thread.
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            QMetaObject::invokeMethod(self.data(), &AppDelegate::refreshMenuTitles);
        }
    });
    refreshMenuTitles();
}

void AppDelegate::showTrayStatus(const glance::TrayStatus& status)
{
    // An unchanged status is ignored; the icon is redrawn only when its kind changes, while the
    // tooltip is always updated.
    if (status == trayStatus_) {
        return;
    }
    const bool lookChanged = status.kind != trayStatus_.kind;
    trayStatus_ = status;
    if (trayIcon_ != nullptr) {
        if (lookChanged) {
            trayIcon_->setIcon(trayIconFor(status.kind));
        }
        trayIcon_->setToolTip(status.toolTip);
    }
}

void AppDelegate::notify(const QString& title, const QString& body, NoticeUrgency urgency)
{
    services_.notify(title, body, urgency);
}

void AppDelegate::refreshMenuTitles()
{
    if (trayMenu_ == nullptr) {
        return;
    }
    showAction_->setText(tr8("顯示主視窗"));
    // While a check runs, the item shows the checking text and is disabled; otherwise its label
    // ends with an ellipsis.
    updateAction_->setText(isCheckingForUpdates() ? tr8("檢查更新中...") : tr8("檢查更新") + QStringLiteral("\u2026"));
    updateAction_->setEnabled(!isCheckingForUpdates());
    quitAction_->setText(tr8("結束程式"));
}

void AppDelegate::registerMainWindow(QWidget* window)
{
    // Only the first registered window is kept.
    if (!mainWindow_) {
        mainWindow_ = window;
    }
}

bool AppDelegate::windowShouldClose(QWidget* window)
{
    // Any other window, or any close while quitting, goes ahead; a close of the main window is
    // refused and marks a close choice as pending.
    if (!mainWindow_ || window != mainWindow_ || isExiting_) {
        return true;
    }
    setPendingCloseChoice(true);
    return false;
}

void AppDelegate::setPendingCloseChoice(bool pending)
{
    // The signal is emitted only when the flag actually changes.
    if (pending != pendingCloseChoice_) {
        pendingCloseChoice_ = pending;
        emit pendingCloseChoiceChanged();
    }
}

// Needs both a created icon and a tray that the desktop reports as available.
bool AppDelegate::trayShown() const { return trayIcon_ != nullptr && services_.trayAvailable(); }

void AppDelegate::minimizeToTray()
{
    if (!mainWindow_) {
        return;
    }
    if (trayShown()) {
        mainWindow_->hide();
        trayIcon_->showMessage(qs(brand::AppBrand::current().displayName()),
                               tr8("程式已縮小到系統匣,仍會持續監控。雙擊圖示可還原視窗。"));
    } else {
        // Hiding with no tray icon would leave no way back to the window.
        mainWindow_->showMinimized();
    }
}

void AppDelegate::restoreFromTray()
{
    if (!mainWindow_) {
        return;
    }
    mainWindow_->showNormal();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void AppDelegate::checkForUpdates()
{
    // An explicit request always shows its result; if a check is already running, that check's
    // result is shown when it ends.
    showUpdateResult_ = true;
    startUpdateCheck();
    refreshMenuTitles();
    emit checkingForUpdatesChanged();
}

void AppDelegate::startUpdateCheck()
{
    // Only one check runs at a time.
    if (checking_) {
        return;
    }
    checking_ = true;
    QPointer<AppDelegate> self(this);
    services_.startUpdateCheck([self](platform::UpdateCheckResult result) {
        // Called from the checker's thread; the delegate stops the checker
        // before it goes, and a queued call to a deleted object is dropped.
        if (QObject* target = self.data()) {
            QMetaObject::invokeMethod(
                target, [self, result = std::move(result)] {
                    if (self) {
                        self->updateCheckFinished(result);
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

void AppDelegate::updateCheckFinished(const platform::UpdateCheckResult& result)
{
    // Unasked, only an available update is worth a dialog.
    const bool show = showUpdateResult_ || result.kind == platform::UpdateCheckResult::Kind::updateAvailable;
    // `show` is worked out before the flags are reset, since it depends on `showUpdateResult_`.
    checking_ = false;
    showUpdateResult_ = false;
    refreshMenuTitles();
    emit checkingForUpdatesChanged();
    if (show) {
        services_.showUpdateResult(result);
    }
}

void AppDelegate::quit()
{
    isExiting_ = true;
    services_.terminate();
}

}  // namespace orvane::app
