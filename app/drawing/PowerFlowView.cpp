/*
 * Draws the UPS power-flow diagram and animates dots along the paths that carry power. Every paint
 * strokes the path segments and stamps the dots at the current phase. It then lays a cached
 * picture of the nodes, labels and legend over them. currentLayers keeps that cache in layers_ and
 * rebuilds it when the size, pixel ratio, language or danger colour differ; setStatus,
 * setDeviceInfo and changeEvent drop it outright. timer_ calls advanceAnimation every 50 ms, which
 * moves the phase and repaints only the region the dots move in.
 */
#include "drawing/PowerFlowView.h"

#include "drawing/Theme.h"
#include "drawing/VisibleTimer.h"
#include "l10n/Loc.h"
#include "shell/ShellStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>

namespace orvane::app {

namespace {

// Time between animation ticks: 20 ticks a second.
constexpr std::chrono::milliseconds flowFramePeriod{50};

// Design coordinates of the diagram (a 520 x 360 box).
constexpr QPointF inputCentre{110, 190};
constexpr QPointF rectifierCentre{210, 190};
constexpr QPointF junction{260, 190};
constexpr QPointF inverterCentre{310, 190};
constexpr QPointF outputCentre{410, 190};
// The five main nodes share the row y = 190, the bypass sits above it at y = 90 and the battery
// below it at y = 330.
constexpr QPointF bypassCentre{260, 90};
constexpr QPointF batteryCentre{260, 330};
// In design units, drawn through the scaled painter of paintOverPaths; batteryRadius also places
// the battery's labels.
constexpr double nodeRadius = 26;
constexpr double batteryRadius = 24;

// "--" for an absent value; for example 229.96 with "%.1f V" gives "230.0 V".
QString formatOr(const std::optional<double>& v, const char* format)
{
    return v ? QString::asprintf(format, *v) : QStringLiteral("--");
}

// The legend: what each flow colour means, as the diagram uses them (amber
// is a self-test on battery or a regulating bypass; a passing bypass is
// green).
std::vector<std::pair<QColor, QString>> legendEntries()
{
    // The danger colour is read from the brand at each call, so the legend follows it.
    return {{Theme::flowGreen, tr8("正常供電")},
            {Theme::flowAmber, tr8("自我測試或 Bypass 穩壓")},
            {Theme::dangerColor(), tr8("電池供電")}};
}

// The legend's rows stack up from the bottom-left corner of the canvas.
double legendRowTop(std::size_t row, std::size_t rows, double height, double s)
{
    // Rows are 16 * s apart and the last ends 8 * s above the bottom; with 3 rows, height 280 and
    // s = 1, row 0 starts at 224 and row 2 at 256.
    return height - 8 * s - static_cast<double>(rows - row) * 16 * s;
}

// Right of the legend dots, which span 20 * s to 28 * s, leaving a 6 * s gap.
double legendTextX(double s) { return 34 * s; }

// The AC-wave symbol: two cubic halves from x to x + width.
void drawWave(QPainter& p, double x, double cy, double width, double amplitude)
{
    // Each half is a cubic whose two control points share one x, the first pulled up by the
    // amplitude and the second down; with width 28 the halves end at x + 14 and x + 28.
    const double h = width / 2;
    QPainterPath path(QPointF(x, cy));
    path.cubicTo(x + h / 2, cy - amplitude, x + h / 2, cy + amplitude, x + h, cy);
    path.cubicTo(x + h + h / 2, cy - amplitude, x + h + h / 2, cy + amplitude, x + width, cy);
    p.drawPath(path);
}

}  // namespace

// timer_ is given the 50 ms period and calls advanceAnimation on each tick; isAnimating asks it
// whether it is running.
PowerFlowView::PowerFlowView(QWidget* parent)
    : QWidget(parent), timer_(new VisibleTimer(this, flowFramePeriod, [this] { advanceAnimation(); }))
{
    // Every paint fills the whole canvas: what lies behind is never drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Callers set again after a change of language: the layers follow the
// language themselves, so both setters repaint either way.
void PowerFlowView::setStatus(std::optional<protocol::UpsStatus> status)
{
    // Only a different status drops the cached layers, because the status decides the colours, the
    // dots and the label texts baked into them.
    if (status != status_) {
        status_ = std::move(status);
        layers_.reset();
    }
    update();
}

void PowerFlowView::setDeviceInfo(QString deviceInfo)
{
    // The device text is part of the cached over-path picture, so a new text needs a rebuild.
    if (deviceInfo != deviceInfo_) {
        deviceInfo_ = std::move(deviceInfo);
        layers_.reset();
    }
    update();
}

bool PowerFlowView::isAnimating() const
{
    return timer_->isRunning();
}

void PowerFlowView::advanceAnimation()
{
    // paintEvent passes this phase to flow::dotCentres, so the next paint places the dots further
    // along.
    animPhase_ = flow::advancePhase(animPhase_);
    // Only the strips around the paths that carry dots change; without a
    // status no path carries any.
    if (status_) {
        // currentLayers may rebuild the layers here if they are stale, so the region always
        // matches the current segments.
        update(currentLayers().moving);
    }
}

void PowerFlowView::changeEvent(QEvent* event)
{
    // Each of these changes fonts, colours or texts that are baked into the cached pictures, so
    // they are dropped and the widget is repainted.
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::LanguageChange:
        invalidateLayers();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void PowerFlowView::showEvent(QShowEvent* event)
{
    // Each show starts the dots from phase zero.
    animPhase_ = 0;
    QWidget::showEvent(event);
}

// The diagram's path segments in design coordinates, in drawing order, with
// the style of each.
std::vector<PowerFlowView::Segment> PowerFlowView::segments(const flow::Style& st)
{
    // The bypass is three segments: up from the input, across at y = 90 and down into the output.
    // The node pictures are laid over all path ends later.
    std::vector<Segment> out{{inputCentre, {110, 90}, st.bypassPath},
                             {{110, 90}, {410, 90}, st.bypassPath},
                             {{410, 90}, outputCentre, st.bypassPath},
                             {inputCentre, rectifierCentre, st.utilityFeed},
                             {rectifierCentre, junction, st.rectifierOutput},
                             {junction, inverterCentre, st.inverterPath},
                             {inverterCentre, outputCentre, st.inverterPath}};
    // Only the order of the endpoints changes, and that order is what dotCentres receives for the
    // battery link.
    if (st.batteryDischarging) {
        out.push_back({batteryCentre, junction, st.batteryLink});
    } else {
        out.push_back({junction, batteryCentre, st.batteryLink});
    }
    return out;
}

void PowerFlowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dot pictures land between pixels, as the dots themselves would.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The fill also runs on the partial repaints of the moving region; it erases the dots at their
    // old places before the lines and dots are drawn again.
    p.fillRect(rect(), Theme::flowCardBg);

    const Layers& layers = currentLayers();
    const double s = layers.transform.scale;
    // Paths in canvas coordinates so that the dots keep their speed in points.
    for (const Segment& segment : layers.segments) {
        const QPointF from = layers.transform.map(segment.from);
        const QPointF to = layers.transform.map(segment.to);
        // The stroke is 5 * s wide, the same as the dot's diameter (radius 2.5 * s), so the dots
        // fill the line's width.
        QPen pen(segment.style.color, 5 * s, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(from, to);
        if (!segment.style.dots) {
            continue;
        }
        // Shifts each centre to the pixmap's top-left corner; dotRadius is in logical points
        // because the pixmap carries the device pixel ratio.
        const QPointF toCorner(layers.dotRadius, layers.dotRadius);
        for (QPointF c : flow::dotCentres(from, to, animPhase_, s)) {
            p.drawPixmap(c - toCorner, layers.dot);
        }
    }
    // Everything drawn over the paths changes only with the status, the size
    // or the language: it is painted once into a picture per change.
    p.drawPixmap(0, 0, layers.overPaths);
}

const PowerFlowView::Layers& PowerFlowView::currentLayers() const
{
    // The status is not part of this key: the setters drop layers_ themselves when it changes.
    const qreal ratio = devicePixelRatioF();
    const l10n::AppLanguage language = l10n::Loc::shared().language();
    const QColor danger = Theme::dangerColor();
    if (layers_ && layers_->size == size() && layers_->ratio == ratio && layers_->language == language &&
        layers_->danger == danger) {
        return *layers_;
    }
    Layers layers;
    layers.size = size();
    layers.ratio = ratio;
    layers.language = language;
    layers.danger = danger;
    // designTransform maps the design box into the widget's size. Its scale s sizes pens, dots and
    // fonts.
    layers.transform = flow::designTransform(size());
    const flow::Style st = flow::style(flow::decide(status_), danger);
    layers.segments = segments(st);
    const double s = layers.transform.scale;
    for (const Segment& segment : layers.segments) {
        if (segment.style.dots) {
            // The repaint area of a dotted segment is its bounding box grown by 4 * s + 1 on every
            // side. At s = 1 with no offset, the segment (210,190)-(260,190) gives the box from
            // (205,185) to (265,195).
            const QRectF line = QRectF(layers.transform.map(segment.from), layers.transform.map(segment.to))
                                    .normalized()
                                    .adjusted(-4 * s - 1, -4 * s - 1, 4 * s + 1, 4 * s + 1);
            layers.moving += line.toAlignedRect();
        }
    }

    // One dot drawn once, with a clear pixel around it so that it can be
    // placed between pixels; stamping it is far cheaper than filling a curve.
    const double r = 2.5 * s;
    // At s = 1, r is 2.5 and dotRadius is ceil(2.5) + 1 = 4: an 8-point square, which is 16 x 16
    // pixels at ratio 2.
    layers.dotRadius = std::ceil(r) + 1;
    layers.dot = QPixmap((QSizeF(2 * layers.dotRadius, 2 * layers.dotRadius) * ratio).toSize());
    layers.dot.setDevicePixelRatio(ratio);
    layers.dot.fill(Qt::transparent);
    {
        QPainter d(&layers.dot);
        d.setRenderHint(QPainter::Antialiasing);
        d.setPen(Qt::NoPen);
        d.setBrush(Theme::white);
        d.drawEllipse(QPointF(layers.dotRadius, layers.dotRadius), r, r);
    }

    // Sized in device pixels and tagged with the ratio, so drawing it at (0, 0) covers the widget
    // at full resolution.
    layers.overPaths = QPixmap((QSizeF(size()) * ratio).toSize());
    layers.overPaths.setDevicePixelRatio(ratio);
    layers.overPaths.fill(Qt::transparent);
    QPainter p(&layers.overPaths);
    p.setRenderHint(QPainter::Antialiasing);
    paintOverPaths(p, layers.transform, st);
    // The painter must finish with the pixmap before the pixmap is moved into layers_.
    p.end();
    layers_ = std::move(layers);
    return *layers_;
}

void PowerFlowView::invalidateLayers()
{
    // The next paint rebuilds the layers through currentLayers.
    layers_.reset();
    update();
}

void PowerFlowView::paintOverPaths(QPainter& p, const flow::DesignTransform& tf, const flow::Style& st) const
{
    const double s = tf.scale;
    // Nodes in design units.
    p.save();
    // From here to restore() the drawing is in design units, so fixed pen widths such as 2.5 scale
    // with the diagram.
    p.translate(tf.ox, tf.oy);
    p.scale(s, s);
    // The card-coloured fill hides the path ends under the ring; the wave is 28 wide and centred
    // on the node.
    auto drawAcNode = [&](QPointF c, const QColor& ring) {
        p.setPen(QPen(ring, 2.5, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Theme::flowCardBg);
        p.drawEllipse(c, nodeRadius, nodeRadius);
        p.setPen(QPen(Theme::flowTextPrimary, 1.8));
        p.setBrush(Qt::NoBrush);
        drawWave(p, c.x() - 14, c.y(), 28, 12);
    };
    drawAcNode(inputCentre, st.inputRing);
    drawAcNode(outputCentre, st.outputRing);
    drawConverterBox(p, rectifierCentre, st.converterBoxes, true);
    drawConverterBox(p, inverterCentre, st.converterBoxes, false);

    // Bypass box.
    p.setPen(QPen(st.bypassBoxOutline, 2.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Theme::flowCardBg);
    p.drawRect(QRectF(bypassCentre.x() - 22, bypassCentre.y() - 22, 44, 44));
    p.setPen(QPen(Theme::flowTextPrimary, 1.6));
    p.setBrush(Qt::NoBrush);
    // The transformer is two columns of three circles at y - 9, y and y + 9, with a double bar at
    // x 258.5 and 261.5 (260 ± 1.5) spanning 76 to 104. Otherwise a single line runs from 244 to
    // 276 across the box.
    if (st.bypassSymbol == flow::BypassSymbol::transformer) {
        for (int k = -1; k <= 1; ++k) {
            p.drawEllipse(QPointF(bypassCentre.x() - 7, bypassCentre.y() + 9 * k), 4.5, 4.5);
            p.drawEllipse(QPointF(bypassCentre.x() + 7, bypassCentre.y() + 9 * k), 4.5, 4.5);
        }
        p.drawLine(QPointF(258.5, 76), QPointF(258.5, 104));
        p.drawLine(QPointF(261.5, 76), QPointF(261.5, 104));
    } else {
        p.drawLine(QPointF(244, 90), QPointF(276, 90));
    }
    drawBatteryNode(p, st.batteryRing);
    // Restored before the legend and labels, whose positions and font sizes are already in canvas
    // points.
    p.restore();

    drawLegendDots(p);
    // Uses the same labels() list that drawnTexts reports, so the reported positions match what is
    // drawn.
    for (const Label& label : labels()) {
        p.setFont(label.text.font);
        p.setPen(label.color);
        p.drawText(label.text.room, Qt::AlignLeft | Qt::AlignTop, label.text.text);
    }
}

std::vector<PowerFlowView::Label> PowerFlowView::labels() const
{
    // Works out the transform and style afresh rather than reading the cache, so drawnTexts works
    // before any paint.
    const flow::DesignTransform tf = flow::designTransform(size());
    const double s = tf.scale;
    const flow::Style st = flow::style(flow::decide(status_), Theme::dangerColor());
    std::vector<Label> out;
    // A text whose top edge starts at `at` (canvas points), centred on it or
    // running right from it.
    auto place = [&](QPointF at, bool centred, const QString& text, double size, QFont::Weight weight,
                     const QColor& color) {
        // The size is multiplied by s so the text scales with the diagram; Theme::font turns
        // canvas pixels into points.
        const QFont font = Theme::font(*this, size * s, weight);
        const QFontMetricsF metrics(font, this);
        const double w = metrics.horizontalAdvance(text);
        // The box is the text's advance wide and one line high; when centred it starts half the
        // width left of `at`, so w = 40 at x = 110 starts at 90.
        out.push_back({{text, font, QRectF(centred ? at.x() - w / 2 : at.x(), at.y(), w, metrics.height())}, color});
    };
    auto caption = [&](QPointF design, const QString& text) {
        place(tf.map(design), true, text, 11.5, QFont::Bold, Theme::flowTextPrimary);
    };
    auto value = [&](QPointF design, const QString& text) {
        place(tf.map(design), true, text, 11, QFont::Normal, Theme::flowTextMuted);
    };

    const auto& status = status_;
    QString load = QStringLiteral("--");
    if (status && status->outputCurrentPercent) {
        // The load is a whole-number percent with no decimals.
        load = QString::number(*status->outputCurrentPercent) + QLatin1Char('%');
    }
    // y = 222 lies just below the AC nodes, whose rings end at 190 + 26 = 216.
    caption({inputCentre.x(), 222}, tr8("輸入"));
    value({inputCentre.x(), 237}, formatOr(status ? status->inputVoltage : std::nullopt, "%.1f V"));
    value({inputCentre.x(), 250}, formatOr(status ? status->inputFrequency : std::nullopt, "%.1f Hz"));
    caption({outputCentre.x(), 222}, tr8("輸出"));
    value({outputCentre.x(), 237}, formatOr(status ? status->outputVoltage : std::nullopt, "%.1f V"));
    value({outputCentre.x(), 250}, tr8("負載") + u' ' + load);
    // Six units below the converter boxes, whose bottom edge is at y + 22.
    caption({rectifierCentre.x(), rectifierCentre.y() + 28}, tr8("整流"));
    caption({inverterCentre.x(), inverterCentre.y() + 28}, tr8("換流"));
    // The style decides whether the caption key goes through tr8 or is shown as it stands.
    caption({bypassCentre.x(), 118},
            st.translateBypassCaption ? tr8(st.bypassCaptionKey.c_str()) : QString::fromStdString(st.bypassCaptionKey));
    // Beside the battery node, inside the design box.
    const double besideBattery = batteryCentre.x() + batteryRadius + 10;
    place(tf.map({besideBattery, batteryCentre.y() - 15}), false, tr8("電池"), 11.5, QFont::Bold,
          Theme::flowTextPrimary);
    place(tf.map({besideBattery, batteryCentre.y()}), false,
          formatOr(status ? status->batteryVoltage : std::nullopt, "%.2f V"), 11, QFont::Normal, Theme::flowTextMuted);

    // The device text in the top-right corner of the canvas.
    {
        // The width is measured first so that the text ends 10 * s from the right edge; without a
        // status a fixed tr8 text is shown instead of deviceInfo_.
        const QString corner = status ? deviceInfo_ : tr8("尚未連線");
        const QFont font = Theme::font(*this, 11 * s);
        const double w = QFontMetricsF(font, this).horizontalAdvance(corner);
        place({width() - 10 * s - w, 10 * s}, false, corner, 11, QFont::Normal, Theme::flowTextMuted);
    }
    const auto entries = legendEntries();
    // Same row tops as drawLegendDots, whose dots sit 4 * s into each row.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        place({legendTextX(s), legendRowTop(i, entries.size(), height(), s)}, false, entries[i].second, 11,
              QFont::Normal, Theme::flowTextMuted);
    }
    return out;
}

// Only the text and placement of each label go out through the DrawsText interface; the colours
// are dropped.
std::vector<DrawnText> PowerFlowView::drawnTexts() const
{
    std::vector<DrawnText> texts;
    for (const Label& label : labels()) {
        texts.push_back(label.text);
    }
    return texts;
}

// The rectifier has the wave on the left and the DC bars on the right; the inverter is mirrored.
// At cx = 210 the wave spans 194 to 206 and the bars 214 to 226.
void PowerFlowView::drawConverterBox(QPainter& p, QPointF centre, const QColor& color, bool isRectifier) const
{
    const double cx = centre.x();
    const double cy = centre.y();
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Theme::flowCardBg);
    p.drawRect(QRectF(cx - 22, cy - 22, 44, 44));

    p.setPen(QPen(Theme::flowTextPrimary, 1.6));
    p.setBrush(Qt::NoBrush);
    const double a = isRectifier ? cx - 16 : cx + 4;
    const double b = isRectifier ? cx + 4 : cx - 16;
    drawWave(p, a, cy, 12, 6);
    p.drawLine(QPointF(b, cy - 5), QPointF(b + 12, cy - 5));
    p.drawLine(QPointF(b, cy + 5), QPointF(b + 12, cy + 5));
}

// In design units: the cell body 248..272 by 322..338 is centred on batteryCentre (260, 330), with
// two terminal stubs reaching to 275.
void PowerFlowView::drawBatteryNode(QPainter& p, const QColor& color) const
{
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Theme::flowCardBg);
    p.drawEllipse(batteryCentre, batteryRadius, batteryRadius);

    p.setPen(QPen(Theme::flowTextPrimary, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(248, 322, 24, 16));
    p.drawLine(QPointF(272, 327), QPointF(275, 327));
    p.drawLine(QPointF(272, 333), QPointF(275, 333));
    p.setFont(Theme::font(*this, 10, QFont::Bold));
    p.drawText(QRectF(250, 321, 40, 40), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("+"));
    p.drawText(QRectF(262, 321, 40, 40), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("-"));
}

void PowerFlowView::drawLegendDots(QPainter& p) const
{
    // Same scale as the cached transform, since both come from designTransform(size()).
    const double s = flow::designTransform(size()).scale;
    const auto entries = legendEntries();
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        p.setBrush(entries[i].first);
        p.drawEllipse(QRectF(20 * s, legendRowTop(i, entries.size(), height(), s) + 4 * s, 8 * s, 8 * s));
    }
}

}  // namespace orvane::app
