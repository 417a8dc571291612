#pragma once

#include <QAbstractButton>

namespace orvane::app {

// One choice of a radio group, drawn as a circle symbol and its label: the
// filled circle in the accent colour when on, the plain circle in the
// secondary colour when off. Pressing it emits `clicked`; it never turns
// itself on or off: the owner decides (and sets it with setOn), so a press
// on the item already on changes nothing and no item can be cleared by the
// user.
//
// UI thread only.
class RadioGroupItem : public QAbstractButton {
    Q_OBJECT
public:
    explicit RadioGroupItem(const QString& text, QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

}  // namespace orvane::app
