#include "drawing/PowerFlowView.h"

#include "drawing/Theme.h"
#include "drawing/VisibleTimer.h"
#include "l10n/Loc.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <chrono>

namespace orvane::app {

namespace {

constexpr std::chrono::milliseconds animationPeriod{50};

// Design coordinates of the diagram (a 520 x 360 box).
constexpr QPointF inputCentre{110, 190};
constexpr QPointF rectifierCentre{210, 190};
constexpr QPointF junction{260, 190};
constexpr QPointF inverterCentre{310, 190};
constexpr QPointF outputCentre{410, 190};
constexpr QPointF bypassCentre{260, 90};
constexpr QPointF batteryCentre{260, 330};
constexpr double nodeRadius = 26;
constexpr double batteryRadius = 24;

QString tr8(const char* key)
{
    return QString::fromStdString(l10n::t(key));
}

QString formatOr(const std::optional<double>& v, const char* format)
{
    return v ? QString::asprintf(format, *v) : QStringLiteral("--");
}

// A text whose top edge is centred on `anchor`.
void drawTopCentred(QPainter& p, QPointF anchor, const QString& text)
{
    p.drawText(QRectF(anchor.x() - 500, anchor.y(), 1000, 500), Qt::AlignHCenter | Qt::AlignTop, text);
}

// The AC-wave symbol: two cubic halves from x to x + width.
void drawWave(QPainter& p, double x, double cy, double width, double amplitude)
{
    const double h = width / 2;
    QPainterPath path(QPointF(x, cy));
    path.cubicTo(x + h / 2, cy - amplitude, x + h / 2, cy + amplitude, x + h, cy);
    path.cubicTo(x + h + h / 2, cy - amplitude, x + h + h / 2, cy + amplitude, x + width, cy);
    p.drawPath(path);
}

}  // namespace

PowerFlowView::PowerFlowView(QWidget* parent)
    : QWidget(parent), timer_(new VisibleTimer(this, animationPeriod, [this] { advanceAnimation(); }))
{
}

void PowerFlowView::setStatus(std::optional<protocol::UpsStatus> status)
{
    status_ = std::move(status);
    update();
}

void PowerFlowView::setDeviceInfo(QString deviceInfo)
{
    deviceInfo_ = std::move(deviceInfo);
    update();
}

bool PowerFlowView::isAnimating() const
{
    return timer_->isRunning();
}

void PowerFlowView::advanceAnimation()
{
    animPhase_ = flow::advancePhase(animPhase_);
    // Without a status no path carries dots, so the picture does not change.
    if (status_) {
        update();
    }
}

void PowerFlowView::showEvent(QShowEvent* event)
{
    animPhase_ = 0;
    QWidget::showEvent(event);
}

void PowerFlowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::flowCardBg);

    const flow::DesignTransform tf = flow::designTransform(size());
    const flow::Style st = flow::style(flow::decide(status_), Theme::dangerColor());
    const double s = tf.scale;

    // Paths in canvas coordinates so that the dots keep their speed in points.
    auto drawPath = [&](std::initializer_list<QPointF> design, const flow::PathStyle& style) {
        QPen pen(style.color, 5 * s, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        std::vector<QPointF> mapped;
        for (QPointF d : design) {
            mapped.push_back(tf.map(d));
        }
        p.drawPolyline(mapped.data(), static_cast<int>(mapped.size()));
        if (!style.dots) {
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (std::size_t i = 0; i + 1 < mapped.size(); ++i) {
            for (QPointF c : flow::dotCentres(mapped[i], mapped[i + 1], animPhase_, s)) {
                p.drawEllipse(c, 2.5 * s, 2.5 * s);
            }
        }
    };

    drawPath({inputCentre, {110, 90}}, st.bypassPath);
    drawPath({{110, 90}, {410, 90}}, st.bypassPath);
    drawPath({{410, 90}, outputCentre}, st.bypassPath);
    drawPath({inputCentre, rectifierCentre}, st.utilityFeed);
    drawPath({rectifierCentre, junction}, st.rectifierOutput);
    drawPath({junction, inverterCentre}, st.inverterPath);
    drawPath({inverterCentre, outputCentre}, st.inverterPath);
    if (st.batteryDischarging) {
        drawPath({batteryCentre, junction}, st.batteryLink);
    } else {
        drawPath({junction, batteryCentre}, st.batteryLink);
    }

    // Nodes and texts in design units.
    p.save();
    p.translate(tf.ox, tf.oy);
    p.scale(s, s);

    const auto& status = status_;
    auto drawAcNode = [&](QPointF c, const QColor& ring, const QString& caption, const QString& line1,
                          const QString& line2) {
        p.setPen(QPen(ring, 2.5, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Theme::flowCardBg);
        p.drawEllipse(c, nodeRadius, nodeRadius);
        p.setPen(QPen(Theme::flowTextPrimary, 1.8));
        p.setBrush(Qt::NoBrush);
        drawWave(p, c.x() - 14, c.y(), 28, 12);
        p.setFont(Theme::font(*this, 11.5, QFont::Bold));
        drawTopCentred(p, {c.x(), 222}, caption);
        p.setPen(Theme::flowTextMuted);
        p.setFont(Theme::font(*this, 11));
        drawTopCentred(p, {c.x(), 237}, line1);
        drawTopCentred(p, {c.x(), 250}, line2);
    };
    QString load = QStringLiteral("--");
    if (status && status->outputCurrentPercent) {
        load = QString::number(*status->outputCurrentPercent) + QLatin1Char('%');
    }
    drawAcNode(inputCentre, st.inputRing, tr8("輸入"),
               formatOr(status ? status->inputVoltage : std::nullopt, "%.1f V"),
               formatOr(status ? status->inputFrequency : std::nullopt, "%.1f Hz"));
    drawAcNode(outputCentre, st.outputRing, tr8("輸出"),
               formatOr(status ? status->outputVoltage : std::nullopt, "%.1f V"), tr8("負載") + u' ' + load);

    drawConverterBox(p, rectifierCentre, st.converterBoxes, true);
    drawConverterBox(p, inverterCentre, st.converterBoxes, false);

    // Bypass box.
    p.setPen(QPen(st.bypassBoxOutline, 2.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Theme::flowCardBg);
    p.drawRect(QRectF(bypassCentre.x() - 22, bypassCentre.y() - 22, 44, 44));
    p.setPen(QPen(Theme::flowTextPrimary, 1.6));
    p.setBrush(Qt::NoBrush);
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
    p.setFont(Theme::font(*this, 11.5, QFont::Bold));
    drawTopCentred(p, {260, 118},
                   st.translateBypassCaption ? tr8(st.bypassCaptionKey.c_str())
                                             : QString::fromStdString(st.bypassCaptionKey));

    drawBatteryNode(p, st.batteryRing);
    p.restore();

    // Device text and legend in canvas points.
    p.setPen(Theme::flowTextMuted);
    p.setFont(Theme::font(*this, 11 * s));
    const QString corner = status ? deviceInfo_ : tr8("尚未連線");
    p.drawText(QRectF(0, 10 * s, width() - 10 * s, height()), Qt::AlignRight | Qt::AlignTop, corner);
    drawLegend(p, s);
}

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

    p.setFont(Theme::font(*this, 11.5, QFont::Bold));
    drawTopCentred(p, {cx, cy + 28}, tr8(isRectifier ? "整流" : "換流"));
}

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

    p.setFont(Theme::font(*this, 11.5, QFont::Bold));
    drawTopCentred(p, {260, 360}, tr8("電池"));
    p.setPen(Theme::flowTextMuted);
    p.setFont(Theme::font(*this, 11));
    drawTopCentred(p, {260, 375}, formatOr(status_ ? status_->batteryVoltage : std::nullopt, "%.2f V"));
}

void PowerFlowView::drawLegend(QPainter& p, double s) const
{
    const QFont font = Theme::font(*this, 11 * s);
    const QFontMetricsF metrics(font, this);
    p.setFont(font);
    const double y0 = height() - 24 * s;
    double x = 20 * s;
    const std::pair<QColor, QString> entries[] = {
        {Theme::flowGreen, tr8("正常供電")},
        {Theme::flowAmber, QStringLiteral("Bypass")},
        {Theme::dangerColor(), tr8("電池供電")},
    };
    for (const auto& [color, text] : entries) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(x, y0 + 4 * s, 8 * s, 8 * s));
        p.setPen(Theme::flowTextMuted);
        const double textX = x + 14 * s;
        p.drawText(QRectF(textX, y0, 400, 40), Qt::AlignLeft | Qt::AlignTop, text);
        const double measured = metrics.boundingRect(QRectF(0, 0, 400, 40), Qt::AlignLeft | Qt::AlignTop, text).width();
        x = textX + measured + 16 * s;
    }
}

}  // namespace orvane::app
