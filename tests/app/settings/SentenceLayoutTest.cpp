/*
 * Checks that SentenceLayout places a wrapping lead label, a fixed 90 by 24 field and a wrapping
 * tail label the way text flows. When wide they sit on one line; when narrow the tail or the lead
 * wraps, nothing passes the given width and nothing overlaps. Each case sizes the host to the
 * layout's heightForWidth before setting the geometry, so the children's rectangles can be
 * compared directly.
 */
#include "pages/SentenceLayout.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// Word wrap gives the label a height for its width, which lets the layout run it over several
// lines.
QLabel* wrapping(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

QWidget* field()
{
    auto* w = new QWidget();
    w->setFixedSize(90, 24);
    return w;
}

// A sentence around a field: lead text, the field, and a tail.
struct Sentence {
    QWidget host;
    SentenceLayout* layout = new SentenceLayout(&host);
    QLabel* lead;
    QWidget* input = field();
    QLabel* tail;

    Sentence(const QString& leadText, const QString& tailText)
        : lead(wrapping(leadText)), tail(wrapping(tailText))
    {
        layout->addWidget(lead);
        layout->addWidget(input);
        layout->addWidget(tail);
    }
    void layOut(int width)
    {
        // The host gets exactly the height the layout asks for at this width, so a low estimate
        // would leave children reaching past the host's bottom.
        host.resize(width, layout->heightForWidth(width));
        layout->setGeometry(host.rect());
    }
    // Vertical centres are compared so that widgets of different heights, a one-line label and the
    // 24-pixel field, count as one line when they are centred on it.
    bool sameLine(const QWidget* a, const QWidget* b) const
    {
        return a->geometry().center().y() == b->geometry().center().y();
    }
};

const QString kLead = QStringLiteral("Start the shutdown/hibernation countdown after");
const QString kShortTail = QStringLiteral("minutes without utility power.");

TEST(SentenceLayout, FlowsLikeTextAndNeverCutsOrOverlaps)
{
    {
        SCOPED_TRACE("wide: one line");
        Sentence s(kLead, kShortTail);
        s.layOut(900);
        EXPECT_TRUE(s.sameLine(s.lead, s.input));
        EXPECT_TRUE(s.sameLine(s.input, s.tail));
        EXPECT_LT(s.lead->geometry().right(), s.input->geometry().left());
        EXPECT_LT(s.input->geometry().right(), s.tail->geometry().left());
    }
    {
        SCOPED_TRACE("the tail does not fit after the field: it starts the next line");
        Sentence s(kLead, kShortTail);
        const int leadWidth = s.lead->fontMetrics().horizontalAdvance(kLead);
        // Room for the lead, a gap and the field, plus 40 pixels, too few for the tail to start
        // beside the field.
        s.layOut(leadWidth + 8 + 90 + 40);
        EXPECT_TRUE(s.sameLine(s.lead, s.input));
        EXPECT_GT(s.tail->geometry().top(), s.input->geometry().bottom());
        EXPECT_EQ(s.tail->geometry().left(), 0);
    }
    {
        SCOPED_TRACE("a short lead and a long tail: the tail wraps in the room left");
        Sentence s(QStringLiteral("Allow"), kShortTail + " " + kShortTail + " " + kShortTail);
        s.layOut(420);
        EXPECT_TRUE(s.sameLine(s.lead, s.input));
        EXPECT_GT(s.tail->geometry().left(), s.input->geometry().right());
        EXPECT_LE(s.tail->geometry().right(), 420);
        // Wrapped beside the field, the tail is at least as tall as its own height for its width,
        // and taller than one line of its font.
        EXPECT_GE(s.tail->height(), s.tail->heightForWidth(s.tail->width()));
        EXPECT_GT(s.tail->height(), s.tail->fontMetrics().height());
    }
    {
        SCOPED_TRACE("narrow: the lead wraps on its own lines, the field follows below");
        Sentence s(kLead, kShortTail);
        s.layOut(200);
        EXPECT_GE(s.lead->height(), s.lead->heightForWidth(200));
        EXPECT_GT(s.input->geometry().top(), s.lead->geometry().bottom());
        for (QWidget* w : {static_cast<QWidget*>(s.lead), s.input, static_cast<QWidget*>(s.tail)}) {
            EXPECT_LE(w->geometry().right(), 200);
        }
        // The reported height at 200 must equal the bottom of the laid-out children; QRect's
        // bottom is inclusive, hence the plus one.
        EXPECT_EQ(s.layout->heightForWidth(200), s.host.childrenRect().bottom() + 1);
    }
}

}  // namespace
}  // namespace orvane::app
