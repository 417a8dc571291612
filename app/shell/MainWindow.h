#pragma once

#include <QWidget>

namespace orvane::app {

class AppDelegate;
class MainWindowView;
class MonitorPort;

// The one top-level window: fixed at 960 × 640, titled with the edition's
// name, its close button routed through the delegate's close question.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(MonitorPort& controller, AppDelegate& delegate);

    MainWindowView& view() const { return *view_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AppDelegate& delegate_;
    MainWindowView* view_ = nullptr;
};

}  // namespace orvane::app
