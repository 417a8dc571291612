#pragma once

#include <QLayout>

#include <vector>

namespace orvane::app {

// A sentence built around input fields ("Start the countdown after [5] ⇕
// minutes without utility power."), laid out as text flows, because the
// parts of a sentence differ in length from one language to another:
//
// - items go left to right, vertically centred on their line, while they fit;
// - a word-wrapping label that does not fit wraps in the room left on the
//   line when that room is at least `minimumWrapWidth`, otherwise it starts
//   a new line where it wraps at the full width; what follows a label that
//   wrapped starts a new line;
// - any other item that does not fit starts a new line.
//
// Its height follows its width (heightForWidth). UI thread only.
class SentenceLayout : public QLayout {
public:
    explicit SentenceLayout(QWidget* parent = nullptr, int spacing = 8, int minimumWrapWidth = 160);
    ~SentenceLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (or only measures, when `apply` is false);
    // returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    int minimumWrapWidth_;
};

}  // namespace orvane::app
