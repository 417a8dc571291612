#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace orvane::app {

// A repeating timer that runs only while its widget can be seen: the widget
// is visible (so its page, tab and window are shown) and its window is not
// minimised. Animations thus cost nothing while the window sits in the tray.
//
// Owned by the widget it watches (pass it as parent); UI thread only. The
// tick runs on the UI thread.
class VisibleTimer : public QObject {
    Q_OBJECT
public:
    VisibleTimer(QWidget* widget, std::chrono::milliseconds period, std::function<void()> tick);

    // An extra condition of the owner (a chart pulses only in live mode).
    void setWanted(bool wanted);
    bool isRunning() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void reevaluate();

    QWidget* widget_;
    QPointer<QWidget> window_;
    QTimer timer_;
    bool wanted_ = true;
};

}  // namespace orvane::app
