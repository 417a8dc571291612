/*
 * Paints several series against one shared time range, with independent left and right Y axes and
 * no interaction. Setters store data and request a repaint, and paintEvent does all the work. Each
 * paint first asks the helpers whether a message replaces the chart. If not, it takes the time
 * range from all series, keeps the visible ones, and resolves each axis range from its stored
 * setting and the visible series on that side. It then draws grid, labels and axes, and finally
 * the clipped envelope bands and lines.
 */
#include "drawing/MultiLineChartView.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"

#include <QDateTime>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace orvane::app {

MultiLineChartView::MultiLineChartView(QWidget* parent) : QWidget(parent) {}

void MultiLineChartView::setSeries(std::vector<Series> series)
{
    series_ = std::move(series);
    update();
}

void MultiLineChartView::setVisibleIds(std::vector<QString> ids)
{
    visibleIds_ = std::move(ids);
    update();
}

void MultiLineChartView::setLeftAxisRange(ValueRange range)
{
    leftAxisRange_ = range;
    update();
}

void MultiLineChartView::setRightAxisRange(ValueRange range)
{
    rightAxisRange_ = range;
    update();
}

void MultiLineChartView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::chartBackground);

    const chart::MultiChartMessage message = chart::multiChartMessage(series_, visibleIds_);
    if (message != chart::MultiChartMessage::none) {
        // A noData result shows the no-data message. Any other non-none result asks the user to
        // select at least one series.
        const char* key = message == chart::MultiChartMessage::noData ? "這段時間沒有數據記錄"
                                                                      : "請至少勾選一項要顯示的指標";
        p.setFont(Theme::font(*this, 12));
        p.setPen(Theme::chartText);
        p.drawText(QRectF(0, height() / 2.0 - 50, width(), 100), Qt::AlignCenter, QString::fromStdString(l10n::t(key)));
        return;
    }

    // The time range comes from all series, visible or not, so hiding a series does not move the
    // time axis.
    const TimeWindow range = *chart::multiTimeRange(series_);
    const std::vector<const Series*> visible = chart::visibleSeries(series_, visibleIds_);
    const ValueRange left = chart::multiAxisRange(leftAxisRange_, visible, AxisSide::left);
    const ValueRange right = chart::multiAxisRange(rightAxisRange_, visible, AxisSide::right);
    const QRectF plot = chart::multiChartPlotRect(size());

    p.setFont(Theme::font(*this, 10));
    // Five gridlines at quarters, with i = 0 at the bottom. For example, a left range of 0..200 is
    // labelled 0, 50, 100, 150, 200 from bottom to top. Right-axis labels go in a 200 px strip
    // right of the plot.
    for (int i = 0; i <= 4; ++i) {
        const double y = plot.top() + plot.height() * (1 - i / 4.0);
        p.setPen(QPen(Theme::chartGrid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(Theme::chartText);
        p.drawText(QRectF(0, y - 20, 46, 40), Qt::AlignRight | Qt::AlignVCenter,
                   chart::axisLabel(left.min + (left.max - left.min) * i / 4.0));
        p.drawText(QRectF(plot.right() + 6, y - 20, 200, 40), Qt::AlignLeft | Qt::AlignVCenter,
                   chart::axisLabel(right.min + (right.max - right.min) * i / 4.0));
    }
    // Ticks spread over at least one second, so a zero-length range still gets six positions. An
    // hour-long range puts them 720 s apart.
    const double span = std::max(range.max - range.min, 1.0);
    for (int i = 0; i <= 5; ++i) {
        const double t = range.min + span * i / 5.0;
        const QString label = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(t * 1000)))
                                  .toString(QStringLiteral("MM/dd HH:mm"));
        const double w = p.fontMetrics().horizontalAdvance(label);
        p.drawText(QRectF(chart::timeLabelLeft(chart::multiXPosition(plot, range, t), w, width()),
                          plot.bottom() + 6, w, 30),
                   Qt::AlignLeft | Qt::AlignTop, label);
    }
    p.setPen(QPen(Theme::chartAxis, 1));
    const QPointF axes[] = {plot.topLeft(), plot.bottomLeft(), plot.bottomRight(), plot.topRight()};
    // Four points draw the left, bottom and right axes, with no top edge.
    p.drawPolyline(axes, 4);

    // The clip is never removed, so it applies to everything drawn after it in this paint.
    p.setClipRect(plot);
    p.setPen(Qt::NoPen);
    for (const Series* s : visible) {
        // A band needs at least two envelope points to have any area.
        if (s->envelope.size() < 2) {
            continue;
        }
        // Each series is scaled against the range of its own axis side.
        const ValueRange& yr = s->axis == AxisSide::left ? left : right;
        // Highs left to right, then lows back: one closed band.
        QPolygonF band;
        band.reserve(static_cast<qsizetype>(s->envelope.size() * 2));
        for (const chart::EnvelopePoint& e : s->envelope) {
            band << QPointF(chart::multiXPosition(plot, range, toSeconds(e.time)), chart::yPosition(plot, yr, e.high));
        }
        for (auto e = s->envelope.rbegin(); e != s->envelope.rend(); ++e) {
            band << QPointF(chart::multiXPosition(plot, range, toSeconds(e->time)), chart::yPosition(plot, yr, e->low));
        }
        QColor fill = s->color;
        // The band is filled with the series colour at 18 % opacity and no outline.
        fill.setAlphaF(0.18f);
        p.setBrush(fill);
        p.drawPolygon(band);
    }
    p.setBrush(Qt::NoBrush);
    for (const Series* s : visible) {
        if (s->points.size() < 2) {
            continue;  // a single sample draws nothing visible
        }
        const ValueRange& yr = s->axis == AxisSide::left ? left : right;
        std::vector<QPointF> line;
        line.reserve(s->points.size());
        for (const DataPoint& point : s->points) {
            line.emplace_back(chart::multiXPosition(plot, range, toSeconds(point.time)),
                              chart::yPosition(plot, yr, point.value));
        }
        QPen pen(s->color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if (s->dash && !s->dash->empty()) {
            // Flat ends keep the gaps as long as given (round ends would eat
            // into them). Qt measures dashes in pen widths, the series in points.
            pen.setCapStyle(Qt::FlatCap);
            QList<qreal> pattern;
            for (double d : *s->dash) {
                // Lengths are floored at 0.1 and divided by the 1.5 pen width. For example, {6, 3}
                // becomes {4, 2}.
                pattern.append(std::max(d, 0.1) / pen.widthF());
            }
            // For example, {6} becomes {4, 4}, and {6, 3, 2} becomes {4, 2, 1.33, 4, 2, 1.33}.
            if (pattern.size() % 2 != 0) {
                pattern.append(pattern);  // an odd list repeats to on/off pairs
            }
            pen.setDashPattern(pattern);
        }
        p.setPen(pen);
        p.drawPolyline(line.data(), static_cast<int>(line.size()));
    }
}

}  // namespace orvane::app
