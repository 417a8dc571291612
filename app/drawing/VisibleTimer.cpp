/*
 * Keeps a repeating timer running only while a widget is visible and its window is not minimised:
 * event filters on the widget and on its top-level window re-run one check on each show, hide,
 * re-parent or window-state change.
 */
#include "drawing/VisibleTimer.h"

#include <QEvent>

namespace orvane::app {

VisibleTimer::VisibleTimer(QWidget* widget, std::chrono::milliseconds period, std::function<void()> tick)
    : QObject(widget), widget_(widget)
{
    timer_.setInterval(period);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, std::move(tick));
    widget_->installEventFilter(this);
    watchWindow();
    reevaluate();
}

void VisibleTimer::setWanted(bool wanted)
{
    wanted_ = wanted;
    reevaluate();
}

bool VisibleTimer::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        reevaluate();
        break;
    default:
        break;
    }
    return false;
}

void VisibleTimer::watchWindow()
{
    QWidget* window = widget_->window();
    if (window == window_) {
        return;
    }
    // When the widget is its own window, its filter is the one the constructor installed, so it is
    // kept.
    if (window_ && window_ != widget_) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    if (window_ != widget_) {
        window_->installEventFilter(this);
    }
}

void VisibleTimer::reevaluate()
{
    watchWindow();  // an ancestor may have been re-parented since
    const bool seen = widget_->isVisible() && !(window_ && window_->isMinimized());
    if (wanted_ && seen) {
        // Not restarted when already active, because start() on a running QTimer resets the
        // countdown, and a stream of show events would keep pushing the next tick back.
        if (!timer_.isActive()) {
            timer_.start();
        }
    } else {
        timer_.stop();
    }
}

}  // namespace orvane::app
