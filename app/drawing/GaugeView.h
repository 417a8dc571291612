#pragma once

#include "drawing/GaugeModel.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace orvane::app {

class VisibleTimer;

// A dial gauge: a 270° track open at the bottom, a progress arc in the
// colour of the value's zone easing towards the value, labelled ticks and
// the value with its unit in the middle. UI thread only.
class GaugeView : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString title;
        QString unit;
        QString subtitle;  // empty: none
        double minimum = 0;
        double maximum = 100;
        double majorTickInterval = 20;
        QString valueFormat = QStringLiteral("%.1f");  // printf-style, one double
        std::vector<GaugeZone> zones;
    };

    explicit GaugeView(QWidget* parent = nullptr);
    GaugeView(Config config, QWidget* parent = nullptr);

    void setConfig(Config config);
    const Config& config() const { return config_; }
    void setForceAlert(bool forceAlert);
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    bool forceAlert() const { return forceAlert_; }

    double animatedFraction() const { return animatedFraction_; }
    double targetFraction() const;
    QColor currentAccentColor() const;
    // The value as shown in the middle: formatted, or "--" when absent.
    QString valueText() const;
    // One animation tick (public so that tests can drive the easing).
    void stepAnimation();
    bool isAnimating() const;

    QSize sizeHint() const override { return {200, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateAccessibility();
    void drawProgressArc(QPainter& p, const gauge::Geometry& g) const;
    void drawTicks(QPainter& p, const gauge::Geometry& g) const;
    void drawCenterValue(QPainter& p, const gauge::Geometry& g) const;

    Config config_;
    bool forceAlert_ = false;
    std::optional<double> value_;
    double animatedFraction_ = 0;
    VisibleTimer* timer_;
};

}  // namespace orvane::app
