/*
 * Implements the single-series time chart. Setters store state and request a repaint, and
 * paintEvent derives the time window, Y range and plot rectangle from the chart helpers on every
 * paint instead of caching them. Press, move and release form a small state machine: a press
 * records pressLocation_, a move past the drag threshold creates a DragAnchor that holds the
 * window from drag start, and release clears both. Wheel and pinch zooms go through zoomBy, and
 * drags through clampAndApplyView, the only place that sets viewMin_ and viewMax_. Double click
 * and a new reset token clear them. The pulse timer is wanted only in live mode, and each tick
 * bumps pulseTick_ and repaints.
 */
#include "drawing/LineChartView.h"

#include "drawing/Theme.h"
#include "drawing/VisibleTimer.h"
#include "l10n/Loc.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

namespace orvane::app {

namespace {

// Interval between pulse ticks: 40 ms, so 25 repaints per second while the timer runs.
constexpr std::chrono::milliseconds pulsePeriod{40};
// The pointer must move this far before a press becomes a drag.
constexpr double dragThreshold = 2;
// One wheel notch with Ctrl held zooms by this factor.
constexpr double wheelZoomStep = 1.25;
// A pinch changes the window only after its factor has moved this much.
constexpr double pinchMinimumStep = 0.01;

// Converts epoch seconds to a local-time string, rounding to the nearest millisecond rather than
// truncating, so 0.0009 s becomes 1 ms instead of 0.
QString localTime(double seconds, const QString& format)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000))).toString(format);
}

}  // namespace

// The default clock reads wall time through ChartClock for now(), and the steady clock for
// continuous(). The steady clock is monotonic, so the pulse phase does not jump when the wall
// clock is adjusted.
LineChartView::LineChartView(QWidget* parent)
    : QWidget(parent),
      clock_{[] { return toSeconds(ChartClock::now()); },
             [] {
                 return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
             }},
      pulseTimer_(new VisibleTimer(this, pulsePeriod, [this] {
          ++pulseTick_;
          update();
      }))
{
    // Mouse tracking delivers move events with no button held, which the hover read-out in
    // mouseMoveEvent depends on.
    setMouseTracking(true);
    // centerLatest_ starts false, so the timer starts unwanted.
    pulseTimer_->setWanted(centerLatest_);
}

void LineChartView::setPoints(std::vector<DataPoint> points)
{
    points_ = std::move(points);
    update();
}

void LineChartView::setTitle(QString title)
{
    title_ = std::move(title);
    update();
}

void LineChartView::setUnit(QString unit)
{
    unit_ = std::move(unit);
    update();
}

void LineChartView::setFixedYRange(std::optional<ValueRange> range)
{
    fixedYRange_ = range;
    update();
}

void LineChartView::setResetToken(int token)
{
    // An unchanged token returns early, so passing the same token on every refresh keeps the
    // user's window and skips a repaint.
    if (token == resetToken_) {
        return;
    }
    resetToken_ = token;
    viewMin_.reset();
    viewMax_.reset();
    hoverIndex_.reset();
    update();
}

void LineChartView::setCenterLatest(bool live)
{
    centerLatest_ = live;
    pulseTimer_->setWanted(live);
    update();
}

void LineChartView::setClock(Clock clock)
{
    // A new clock affects both where a live window is centred and the pulse phase, from the next
    // paint on.
    clock_ = std::move(clock);
    update();
}

double LineChartView::now() const
{
    return clock_.now();
}

TimeWindow LineChartView::effectiveRange() const
{
    // Recomputed on each call from the points, the live flag, the clock reading and the optional
    // user bounds. Nothing is cached, so each paint sees a fresh clock reading.
    return chart::effectiveRange(points_, centerLatest_, now(), viewMin_, viewMax_);
}

ValueRange LineChartView::yRange() const
{
    // The Y range is resolved against the current time window, so with no fixed range a zoom or
    // pan can change it.
    return chart::resolveYRange(fixedYRange_, points_, effectiveRange());
}

bool LineChartView::isPulsing() const
{
    // Reports the timer's own running state, not the live flag.
    return pulseTimer_->isRunning();
}

void LineChartView::clampAndApplyView(double newMin, double newMax)
{
    // When the helper returns no window, the view and the display are left as they were. Otherwise
    // its bounds become the user window.
    if (auto window = chart::clampAndApplyView(points_, newMin, newMax)) {
        viewMin_ = window->min;
        viewMax_ = window->max;
        update();
    }
}

void LineChartView::zoomBy(double magnification)
{
    // With no points the call does nothing and no user window is created.
    if (points_.empty()) {
        return;
    }
    // Zooms from the window as currently shown, whether user, live or automatic, so the first zoom
    // after a reset starts from the automatic range.
    const TimeWindow w = chart::zoomWindow(effectiveRange(), magnification);
    clampAndApplyView(w.min, w.max);
}

void LineChartView::updateHover(QPointF location)
{
    // The hover is frozen during a drag. Otherwise the helper maps the pointer to a sample index
    // or to none, and a repaint happens only when that result changes.
    if (dragAnchor_ || points_.empty()) {
        return;
    }
    const auto index = chart::hoverIndex(points_, effectiveRange(), location, size());
    if (index != hoverIndex_) {
        hoverIndex_ = index;
        update();
    }
}

void LineChartView::dragTo(QPointF location)
{
    // Needs a press recorded by this widget. A move with the button held that began elsewhere has
    // no pressLocation_ and is ignored.
    if (points_.empty() || !pressLocation_) {
        return;
    }
    if (!dragAnchor_) {
        // The anchor is made on the first drag step and keeps the press point and the window at
        // that moment. Each later step pans from that fixed window by the total distance, rather
        // than adding up per-move deltas.
        dragAnchor_ = DragAnchor{*pressLocation_, effectiveRange()};
    }
    hoverIndex_.reset();
    // Only horizontal distance from the press point counts, passed with the widget width. Vertical
    // motion is ignored.
    const TimeWindow w = chart::panWindow(dragAnchor_->window, location.x() - dragAnchor_->startLocation.x(), width());
    clampAndApplyView(w.min, w.max);
    // Repeated here so the cleared hover is repainted even when clampAndApplyView rejects the
    // window and does not update.
    update();
}

void LineChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Only the left button starts a possible drag.
        pressLocation_ = event->position();
    }
    QWidget::mousePressEvent(event);
}

void LineChartView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF location = event->position();
    if (pressLocation_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF moved = location - *pressLocation_;
        // Once the anchor exists every move pans, even back inside the threshold. Before that, a
        // move of 1 px right and 1 px down (hypot ≈ 1.41, under 2) still counts as hover.
        if (dragAnchor_ || std::hypot(moved.x(), moved.y()) >= dragThreshold) {
            dragTo(location);
            return;
        }
    }
    updateHover(location);
}

void LineChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Clearing both returns later moves to hover mode.
        pressLocation_.reset();
        dragAnchor_.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

void LineChartView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Only the user window is cleared, and the view returns to the automatic or live range.
        viewMin_.reset();
        viewMax_.reset();
        update();
    }
}

void LineChartView::leaveEvent(QEvent* event)
{
    // Repaints only if a hover was actually shown.
    if (hoverIndex_) {
        hoverIndex_.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

void LineChartView::wheelEvent(QWheelEvent* event)
{
    // Ctrl + wheel zooms, as in most Linux applications; a plain wheel
    // scrolls whatever holds the chart.
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        // Ignoring lets the event propagate to the parent, such as an enclosing scroll area.
        event->ignore();
        return;
    }
    // angleDelta is in eighths of a degree, 120 per standard notch. One notch up zooms by 1.25,
    // one down by 1.25^-1 = 0.8, and a fine-grained half step of 60 by about 1.118.
    zoomBy(std::pow(wheelZoomStep, event->angleDelta().y() / 120.0));
    event->accept();
}

bool LineChartView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // Each pinch starts both factors at 1, meaning no change yet.
            pinchMagnification_ = 1;
            appliedMagnification_ = 1;
            return true;
        case Qt::ZoomNativeGesture:
            // Each step reports the change since the last one; the zoom is
            // driven by the factor accumulated since the pinch began, and
            // only once it has moved by the minimum step.
            pinchMagnification_ *= 1 + gesture->value();
            // For example, three steps of +0.004 give 1.004, 1.008 and about 1.012. The first two
            // stay under 0.01 away from the applied 1, and the third passes and zooms.
            if (std::abs(pinchMagnification_ - appliedMagnification_) >= pinchMinimumStep) {
                appliedMagnification_ = pinchMagnification_;
                zoomBy(pinchMagnification_);
            }
            return true;
        case Qt::EndNativeGesture:
            // Resetting at the end keeps one pinch's factor from carrying into the next.
            pinchMagnification_ = 1;
            appliedMagnification_ = 1;
            return true;
        default:
            break;
        }
    }
    // Every other event, including other native gesture types, goes to the base class.
    return QWidget::event(event);
}

void LineChartView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::chartBackground);

    p.setFont(Theme::font(*this, 14));
    p.setPen(Theme::chartTitle);
    // The width is kept at least 1 so a very narrow widget still gets a valid text rectangle.
    p.drawText(QRectF(12, 8, std::max(width() - 12, 1), 40), Qt::AlignLeft | Qt::AlignTop, title_);

    // With no points, only the title and a translated no-data message are drawn, before any axes
    // or series.
    if (points_.empty()) {
        p.setFont(Theme::font(*this, 12));
        p.setPen(Theme::chartText);
        p.drawText(QRectF(0, height() / 2.0 - 8 - 50, width(), 100), Qt::AlignCenter,
                   QString::fromStdString(l10n::t("這段時間沒有數據記錄")));
        return;
    }

    const double nowSeconds = now();
    const TimeWindow window = effectiveRange();
    const ValueRange yr = chart::resolveYRange(fixedYRange_, points_, window);
    const QRectF plot = chart::lineChartPlotRect(size());
    // These map data time and value to widget coordinates inside plot, using this paint's window
    // and Y range.
    auto xPos = [&](double t) { return chart::xPosition(plot, window, t); };
    auto yPos = [&](double v) { return chart::yPosition(plot, yr, v); };

    p.setFont(Theme::font(*this, 10));
    for (double v : chart::gridValues(yr)) {
        const double y = yPos(v);
        p.setPen(QPen(Theme::chartGrid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(Theme::chartText);
        // Y labels are right-aligned in the 44 px strip left of the plot.
        p.drawText(QRectF(0, y - 20, 44, 40), Qt::AlignRight | Qt::AlignVCenter, chart::axisLabel(v));
    }
    const QString timeFormat = chart::timeLabelFormat(window);
    for (double t : chart::timeTickTimes(window)) {
        const QString label = localTime(t, timeFormat);
        const double w = p.fontMetrics().horizontalAdvance(label);
        // The helper picks each label's left edge from the tick x, the label width and the widget
        // width.
        p.drawText(QRectF(chart::timeLabelLeft(xPos(t), w, width()), plot.bottom() + 6, w, 30),
                   Qt::AlignLeft | Qt::AlignTop, label);
    }
    p.setPen(QPen(Theme::chartAxis, 1));
    // Three points draw only the left and bottom axes.
    const QPointF axes[] = {plot.topLeft(), plot.bottomLeft(), plot.bottomRight()};
    p.drawPolyline(axes, 3);

    // The clip keeps the series and hover marks inside the plot. restore() comes before the
    // tooltip, so the tooltip may extend past the plot.
    p.save();
    p.setClipRect(plot);
    const QColor accent = Theme::accentColor();
    std::vector<QPointF> drawn;
    // Samples come from the helper, which also gets the live flag and the time, and not straight
    // from points_.
    for (QPointF sample : chart::drawnSamples(points_, centerLatest_, nowSeconds)) {
        drawn.emplace_back(xPos(sample.x()), yPos(sample.y()));
    }
    // A single sample is drawn as a filled 3 px dot instead of a line.
    if (drawn.size() == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(drawn.front(), 3.0, 3.0);
    } else {
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(drawn.data(), static_cast<int>(drawn.size()));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    // The newest sample gets a 3.5 px marker drawn over the line.
    p.drawEllipse(drawn.back(), 3.5, 3.5);
    if (centerLatest_) {
        // With pulse 0 the halo has alpha 0.35 and radius 3. With pulse 1 it has alpha 1 and
        // radius 8. Either way it is drawn over the marker.
        const double pulse = chart::pulseFraction(clock_.continuous());
        QColor halo = accent;
        halo.setAlphaF(static_cast<float>(0.35 + 0.65 * pulse));
        p.setBrush(halo);
        const double r = (6 + 10 * pulse) / 2;
        p.drawEllipse(drawn.back(), r, r);
    }

    // The size check is needed because setPoints does not clear hoverIndex_, so an index from a
    // longer earlier series can outlive its points.
    const bool hovering = hoverIndex_ && *hoverIndex_ < points_.size();
    if (hovering) {
        const DataPoint& point = points_[*hoverIndex_];
        const QPointF at(xPos(toSeconds(point.time)), yPos(point.value));
        QPen dashed(Theme::chartHoverLine, 1);
        // Dash pattern: 4 pen widths on, 3 off.
        dashed.setDashPattern({4, 3});
        p.setPen(dashed);
        p.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        p.setPen(Qt::NoPen);
        // A background-filled circle under the accent ring hides the dashed line inside the
        // marker.
        p.setBrush(Theme::chartBackground);
        p.drawEllipse(at, 4.5, 4.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2));
        p.drawEllipse(at, 4.5, 4.5);
    }
    p.restore();

    // Drawn after restore(), so the tooltip is not clipped to the plot.
    if (hovering) {
        const DataPoint& point = points_[*hoverIndex_];
        drawHoverTooltip(p, point, xPos(toSeconds(point.time)), plot);
    }
}

// Each line is measured inside a 400 x 40 box. The tooltip is the wider line plus 10 px padding
// each side, and both heights plus 16 px. The helper picks x from the hover x and the box width,
// and the top is fixed at 38.
void LineChartView::drawHoverTooltip(QPainter& p, const DataPoint& point, double xPos, const QRectF& plot) const
{
    const QFont dateFont = Theme::font(*this, 11);
    const QFont valueFont = Theme::font(*this, 13, QFont::Bold);
    const QString dateText = localTime(toSeconds(point.time), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    const QString valueText = chart::tooltipValueText(point.value, unit_);
    const QRectF bounds(0, 0, 400, 40);
    const QRectF dateSize = QFontMetricsF(dateFont, this).boundingRect(bounds, Qt::AlignLeft | Qt::AlignTop, dateText);
    const QRectF valueSize =
        QFontMetricsF(valueFont, this).boundingRect(bounds, Qt::AlignLeft | Qt::AlignTop, valueText);

    const double bw = std::max(dateSize.width(), valueSize.width()) + 20;
    const double bh = dateSize.height() + valueSize.height() + 16;
    const QRectF box(chart::tooltipBoxX(plot, xPos, bw), 38, bw, bh);

    p.save();
    p.setPen(QPen(Theme::chartAxis, 1));
    p.setBrush(Theme::chartHoverBg);
    p.drawRoundedRect(box, 6, 6);
    p.setFont(valueFont);
    p.setPen(Theme::chartTitle);
    // The value sits 6 px below the box top, and the date goes directly under the value's measured
    // height.
    p.drawText(QRectF(box.left() + 10, 44, 400, 40), Qt::AlignLeft | Qt::AlignTop, valueText);
    p.setFont(dateFont);
    p.setPen(Theme::chartText);
    p.drawText(QRectF(box.left() + 10, 44 + valueSize.height(), 400, 40), Qt::AlignLeft | Qt::AlignTop, dateText);
    p.restore();
}

}  // namespace orvane::app
