#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace orvane::app {

// A toggle chip naming one chart series in its colour. Pressing it emits
// `toggleRequested`; the owner decides and sets `seriesVisible` back.
class ChartLegendChip : public QAbstractButton {
    Q_OBJECT
public:
    ChartLegendChip(QString label, QColor color, bool seriesVisible, QWidget* parent = nullptr);

    void setLabel(QString label);
    void setColor(QColor color);
    void setSeriesVisible(bool visible);
    const QString& label() const { return label_; }
    bool seriesVisible() const { return seriesVisible_; }

    QSize sizeHint() const override;

signals:
    void toggleRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QString label_;
    QColor color_;
    bool seriesVisible_;
};

}  // namespace orvane::app
