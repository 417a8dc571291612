#pragma once

#include "drawing/DrawnText.h"
#include "shell/HeroState.h"

#include <QWidget>

namespace orvane::app {

// The status summary card of the header, 76 points high: the badge, the
// title, the subtitle (on two lines when it needs them), the active
// threshold warnings in the danger colour, and on the right the battery
// charge (and the runtime, once known). A text that still does not fit is
// shortened with "…"; the card's tool tip holds all its texts whole.
//
// UI thread only.
class HeroCardView : public QWidget, public DrawsText {
public:
    explicit HeroCardView(QWidget* parent = nullptr);

    void setState(HeroState state);
    const HeroState& state() const { return state_; }

    std::vector<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        DrawnText text;
        QColor color;
        int flags;
    };
    // Every text of the card where it goes, and the battery glyph's place.
    std::vector<Line> lines(QRectF* batteryGlyph) const;

    HeroState state_;
};

}  // namespace orvane::app
