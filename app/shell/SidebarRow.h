#pragma once

#include "drawing/DrawnText.h"

#include <QAbstractButton>

namespace orvane::app {

// One row of the sidebar: the page's title on a rounded background, bold in
// the accent colour while selected. A title longer than the sidebar is wide
// wraps onto a second line, and the row grows with it.
//
// UI thread only.
class SidebarRow : public QAbstractButton, public DrawsText {
    Q_OBJECT
public:
    explicit SidebarRow(QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QFont titleFont() const;
    QColor titleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    std::vector<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textRoom(int width, int height) const;

    bool selected_ = false;
};

}  // namespace orvane::app
