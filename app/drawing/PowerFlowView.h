#pragma once

#include "drawing/DrawnText.h"
#include "drawing/PowerFlowModel.h"
#include "l10n/AppLanguage.h"
#include "protocol/UpsStatus.h"

#include <QPixmap>
#include <QRegion>

#include <QString>
#include <QWidget>

#include <optional>

namespace orvane::app {

class VisibleTimer;

// The single-line diagram of an on-line UPS: utility input, rectifier, DC
// junction with the battery, inverter, output and the bypass over the top,
// coloured and animated from the latest status. UI thread only.
class PowerFlowView : public QWidget, public DrawsText {
    Q_OBJECT
public:
    explicit PowerFlowView(QWidget* parent = nullptr);

    // Absent before the first poll and while disconnected (the idle diagram).
    void setStatus(std::optional<protocol::UpsStatus> status);
    // Shown in the top-right corner while a status is present.
    void setDeviceInfo(QString deviceInfo);

    const std::optional<protocol::UpsStatus>& status() const { return status_; }
    flow::State state() const { return flow::decide(status_); }
    // Distance in points the dots have travelled since the view was shown.
    double animPhase() const { return animPhase_; }
    bool isAnimating() const;
    // One animation tick (public so that tests can move the dots).
    void advanceAnimation();

    QSize sizeHint() const override { return {520, 280}; }

    // Every caption and value, the device text and the legend, where they
    // are drawn (canvas points).
    std::vector<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Label {
        DrawnText text;
        QColor color;
    };
    struct Segment {
        QPointF from;  // design coordinates
        QPointF to;
        flow::PathStyle style;
    };
    // What a frame needs besides the dots, built once per status, size,
    // pixel ratio and language: the paths, the picture of everything drawn
    // over them, the dot, and the area the dots move in.
    struct Layers {
        QSize size;
        qreal ratio = 1;
        l10n::AppLanguage language{};
        QColor danger;
        flow::DesignTransform transform;
        std::vector<Segment> segments;
        QPixmap overPaths;
        QPixmap dot;
        double dotRadius = 0;  // half the dot picture's side
        QRegion moving;
    };
    static std::vector<Segment> segments(const flow::Style& st);
    const Layers& currentLayers() const;
    void invalidateLayers();
    void paintOverPaths(QPainter& p, const flow::DesignTransform& tf, const flow::Style& st) const;
    std::vector<Label> labels() const;
    void drawConverterBox(QPainter& p, QPointF centre, const QColor& color, bool isRectifier) const;
    void drawBatteryNode(QPainter& p, const QColor& color) const;
    void drawLegendDots(QPainter& p) const;

    std::optional<protocol::UpsStatus> status_;
    QString deviceInfo_;
    double animPhase_ = 0;
    mutable std::optional<Layers> layers_;
    VisibleTimer* timer_;
};

}  // namespace orvane::app
