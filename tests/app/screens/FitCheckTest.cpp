// The layout check itself: it must see each way a text gets cut, and stay
// quiet where the text has its room.

#include "drawing/DrawnText.h"
#include "app/screens/FitCheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace orvane::test {
namespace {

// Paints nothing itself and only reports one DrawnText through DrawsText. This lets a case state
// exactly which text, font and rectangle the check should judge.
class PaintedText : public QWidget, public app::DrawsText {
public:
    // The text's rectangle is in the widget's own coordinates. Each case sets the widget's
    // geometry separately, which is how it puts the text beyond its room or outside the widget.
    explicit PaintedText(app::DrawnText text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {}
    // Always exactly one entry: the text given at construction.
    std::vector<app::DrawnText> drawnTexts() const override { return {text_}; }

private:
    app::DrawnText text_;
};

// Reused by many cases. It is far wider than the 60 to 120 pixels several cases give. The passing
// test expects it to fit as one line across the 600-pixel window.
const QString kLong = QStringLiteral("Start the shutdown/hibernation countdown after");

// Builds one widget inside a shown window and returns what the check says.
QStringList check(const std::function<void(QWidget*)>& build)
{
    // Lives on the stack, and every widget a case builds is parented to it. So each case starts
    // from an empty window, and all its widgets go when check returns.
    QWidget window;
    window.resize(600, 400);
    build(&window);
    // Shown before checking because hidden widgets are skipped. Without show, every child would
    // count as hidden and nothing would be found.
    window.show();
    return fitProblems(&window);
}

// Each case must yield at least one problem. Neither the wording nor the count is checked.
TEST(FitCheck, FindsEachKindOfCutText)
{
    const struct {
        const char* name;
        std::function<void(QWidget*)> build;
    } cases[] = {
        {"label narrower than its text",
         [](QWidget* w) { (new QLabel(kLong, w))->setGeometry(0, 0, 80, 30); }},
        {"wrapped label lower than its lines",
         [](QWidget* w) {
             // Two copies wrap into more lines at 120 pixels than an 18-pixel-high label can hold.
             auto* label = new QLabel(kLong + " " + kLong, w);
             label->setWordWrap(true);
             label->setGeometry(0, 0, 120, 18);
         }},
        {"wrapped label with a word wider than itself",
         [](QWidget* w) {
             // A single word has nowhere to break, so at 40 pixels wide it sticks out sideways
             // even with 200 pixels of height.
             auto* label = new QLabel(QStringLiteral("Konfigurationseinstellungen"), w);
             label->setWordWrap(true);
             label->setGeometry(0, 0, 40, 200);
         }},
        {"shortened text without a tool tip",
         [](QWidget* w) { (new QLabel(QStringLiteral("USB HID (VID_0665&P…"), w))->setGeometry(0, 0, 400, 30); }},
        {"button narrower than its text",
         [](QWidget* w) { (new QPushButton(QStringLiteral("Turn Off Audible Alarm"), w))->setGeometry(0, 0, 90, 30); }},
        {"check box narrower than its text",
         [](QWidget* w) { (new QCheckBox(kLong, w))->setGeometry(0, 0, 100, 30); }},
        {"combo box item wider than the field",
         [](QWidget* w) {
             auto* combo = new QComboBox(w);
             // Only the second item is too long, and the current item is the first. So the check
             // must measure every item, not just the one shown.
             combo->addItems({QStringLiteral("Last Hour"), QStringLiteral("Las últimas veinticuatro horas")});
             combo->setGeometry(0, 0, 100, 30);
         }},
        {"painted text beyond its room",
         [](QWidget* w) {
             (new PaintedText({kLong, QFont(), QRectF(0, 0, 60, 30)}, w))->setGeometry(0, 0, 200, 40);
         }},
        {"painted text outside the widget",
         [](QWidget* w) {
             (new PaintedText({QStringLiteral("Battery"), QFont(), QRectF(0, 50, 100, 30)}, w))
                 ->setGeometry(0, 0, 200, 40);
         }},
        {"label pushed past the edge of its parent",
         [](QWidget* w) {
             // The box is 100 pixels wide, and the label spans x 80 to 140. The label is wide
             // enough for its text but ends 40 pixels past its parent's edge.
             auto* box = new QWidget(w);
             box->setGeometry(0, 0, 100, 40);
             (new QLabel(QStringLiteral("Menu"), box))->setGeometry(80, 0, 60, 30);
         }},
        {"page that scrolls sideways",
         [](QWidget* w) {
             auto* scroll = new QScrollArea(w);
             auto* inner = new QLabel(kLong + kLong + kLong);
             scroll->setWidget(inner);
             // Resizes the label to its one-line text, which is much wider than the 200-pixel
             // scroll area, so the area scrolls sideways.
             inner->adjustSize();
             scroll->setGeometry(0, 0, 200, 100);
         }},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop, so the case that found
    // nothing is named.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(check(c.build).isEmpty());
    }
}

// The same kinds of widget, given their room by a layout, must produce no problem at all.
TEST(FitCheck, AcceptsTextsWithTheirRoomAndShortenedTextsWithTheirToolTip)
{
    const QStringList problems = check([](QWidget* w) {
        auto* column = new QVBoxLayout(w);
        column->addWidget(new QLabel(kLong));
        auto* wrapped = new QLabel(kLong + " " + kLong + " " + kLong);
        wrapped->setWordWrap(true);
        column->addWidget(wrapped);
        column->addWidget(new QPushButton(QStringLiteral("Turn Off Audible Alarm")));
        column->addWidget(new QCheckBox(kLong));
        auto* shortened = new QLabel(QStringLiteral("USB HID (VID_0665&P…"));
        // Passes only because the text ends in the ellipsis and the tool tip holds the whole text.
        shortened->setToolTip(QStringLiteral("USB HID (VID_0665&PID_5161)"));
        column->addWidget(shortened);
        // The text's 150x30 rectangle lies inside a widget held to at least 200x40, so it stays
        // within the widget.
        app::DrawnText painted{QStringLiteral("Battery"), QFont(), QRectF(0, 0, 150, 30)};
        auto* drawn = new PaintedText(painted, nullptr);
        drawn->setMinimumSize(200, 40);
        column->addWidget(drawn);
        // A 190-wide rectangle inside the 200-pixel minimum width, with the fourth field set to
        // true.
        app::DrawnText wrapping{QStringLiteral("Schedule Settings"), QFont(), QRectF(0, 0, 190, 30), true};
        auto* wraps = new PaintedText(wrapping, nullptr);
        wraps->setMinimumSize(200, 40);
        column->addWidget(wraps);
        // Hidden widgets are not shown, so not checked.
        auto* hidden = new QLabel(kLong);
        // Ten pixels is far too narrow for kLong. This passes only because hide() takes the label
        // out of the check.
        hidden->setFixedWidth(10);
        hidden->hide();
        column->addWidget(hidden);
    });
    // On failure, every problem is printed, one per line.
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

}  // namespace
}  // namespace orvane::test
