#pragma once

#include "drawing/DrawnText.h"

#include <QLabel>

namespace orvane::app {

// A one-line label for texts that can be longer than their place (a device
// name, a message): it draws as much as fits, ending in "…", and its tool
// tip then holds the whole text. text() is always the whole text, so what
// reads the label (tests, the scripted demo) reads all of it.
//
// It asks for its whole text's width and accepts any less. UI thread only.
class ElidedLabel : public QLabel, public DrawsText {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Sets the whole text (use this, not QLabel::setText, so that the tool
    // tip follows).
    void setFullText(const QString& text);

    // The text as drawn now: the whole text, or its shortened form.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;
    std::vector<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshToolTip();
    QRect textRect() const;
};

}  // namespace orvane::app
