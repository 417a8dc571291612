#pragma once

#include "shell/Glance.h"
#include "shell/HeroState.h"
#include "shell/SidebarItem.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace orvane::app {

class AppDelegate;
class AppViewModel;
class MonitorPort;
class ShutdownWarningOverlayView;

class ElidedLabel;
class HeroCardView;
class SidebarRow;
class StatusDotView;

// The content of the main window: header band (wordmark, hero card,
// connection panel), message line, sidebar of the eight pages beside the
// selected page, and the shutdown warning overlay over everything. Owns the
// view model for its whole life; presents the view model's alerts and the
// delegate's close question.
//
// UI thread only.
class MainWindowView : public QWidget {
    Q_OBJECT
public:
    MainWindowView(MonitorPort& controller, AppDelegate& delegate, QWidget* parent = nullptr);
    ~MainWindowView() override;

    AppViewModel& viewModel() const { return *viewModel_; }
    SidebarItem selectedItem() const { return selectedItem_; }
    void select(SidebarItem item);

    // Parts read by tests and by the window.
    HeroState currentHeroState() const;
    QPushButton* connectButton() const { return connectButton_; }
    QToolButton* languageButton() const { return languageButton_; }
    ElidedLabel* connectionLabel() const { return connectionLabel_; }
    QColor statusDotColor() const;
    ElidedLabel* messageLine() const { return messageLine_; }
    QPlainTextEdit* eventLogBox() const { return eventLog_; }
    SidebarRow* sidebarRow(SidebarItem item) const { return sidebarRows_.at(item); }
    QWidget* pageContent() const { return page_; }
    ShutdownWarningOverlayView* overlay() const { return overlay_; }
    QMessageBox* presentedAlert() const;
    QMessageBox* presentedCloseQuestion() const;

    // Rebuilds every text in the current language.
    void retranslate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildConnectionPanel();
    QWidget* buildSidebar();
    QWidget* createPage(SidebarItem item);
    void refreshHeader();
    void refreshMessage();
    void refreshEventLog();
    void refreshSidebar();
    void presentAlert();
    void presentCloseQuestion();
    // Hidden in the tray or minimised: events are then told on the desktop.
    bool isWindowHidden() const;
    void tellIfHidden(const std::vector<glance::Notice>& notices);

    AppDelegate& delegate_;
    AppViewModel* viewModel_ = nullptr;
    SidebarItem selectedItem_ = SidebarItem::currentStatus;
    int languageToken_ = 0;
    bool headerStale_ = false;  // a report arrived while the window was hidden

    HeroCardView* heroCard_ = nullptr;
    StatusDotView* statusDot_ = nullptr;
    ElidedLabel* connectionLabel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QToolButton* languageButton_ = nullptr;
    QPlainTextEdit* eventLog_ = nullptr;
    ElidedLabel* messageLine_ = nullptr;
    std::map<SidebarItem, SidebarRow*> sidebarRows_;
    glance::NoticeTracker notices_;
    QHBoxLayout* body_ = nullptr;
    QWidget* page_ = nullptr;
    ShutdownWarningOverlayView* overlay_ = nullptr;
    QPointer<QMessageBox> alertBox_;
    QPointer<QMessageBox> closeBox_;
};

}  // namespace orvane::app
