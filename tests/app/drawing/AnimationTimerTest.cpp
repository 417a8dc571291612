/*
 * Tests that the animated drawings (gauge, power-flow diagram and the line chart's pulse) run
 * their timers only while actually visible. A window holds a stacked widget whose first page
 * contains all three. The tests switch tabs, minimise, hide and show the window, hide one drawing
 * and move a drawing to another window, reading each drawing's running flag after every step. They
 * also check that the chart pulses only in live mode, that real timer ticks advance the phases,
 * and that showing again restarts the diagram at phase 0.
 */
#include "drawing/GaugeView.h"
#include "drawing/LineChartView.h"
#include "drawing/PowerFlowView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// A window holding a stacked page with the three animated drawings on its
// first page, as the status page's tabs will.
struct Window {
    QWidget window;
    // The stacked widget is the window's child. The two pages get no parent here and are taken
    // over by the stack when added.
    QStackedWidget* tabs = new QStackedWidget(&window);
    QWidget* first = new QWidget;
    QWidget* second = new QWidget;
    // Parented to the first page, so switching to the second tab hides all three drawings.
    GaugeView* gauge = new GaugeView(first);
    PowerFlowView* diagram = new PowerFlowView(first);
    LineChartView* chart = new LineChartView(first);

    Window()
    {
        auto* layout = new QVBoxLayout(first);
        layout->addWidget(gauge);
        layout->addWidget(diagram);
        layout->addWidget(chart);
        tabs->addWidget(first);
        tabs->addWidget(second);
        (new QVBoxLayout(&window))->addWidget(tabs);
        // The chart pulses only in this live mode, as PulseOnlyInLiveMode checks.
        chart->setCenterLatest(true);
        window.resize(700, 900);
    }

    // Flags in a fixed order: gauge, diagram, chart pulse.
    std::vector<bool> running() const { return {gauge->isAnimating(), diagram->isAnimating(), chart->isPulsing()}; }
};

const std::vector<bool> allRunning{true, true, true};
const std::vector<bool> noneRunning{false, false, false};

TEST(AnimationTimers, RunOnlyWhileTheDrawingIsSeen)
{
    Window w;
    // Building the widgets alone starts no animation.
    EXPECT_EQ(w.running(), noneRunning) << "never shown";
    w.window.show();
    EXPECT_EQ(w.running(), allRunning);

    // Another tab.
    w.tabs->setCurrentIndex(1);
    EXPECT_EQ(w.running(), noneRunning);
    w.tabs->setCurrentIndex(0);
    EXPECT_EQ(w.running(), allRunning);

    // The window minimised, then restored.
    w.window.setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(w.running(), noneRunning);
    w.window.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(w.running(), allRunning);

    // The window hidden to the tray, then shown again.
    w.window.hide();
    EXPECT_EQ(w.running(), noneRunning);
    w.window.show();
    EXPECT_EQ(w.running(), allRunning);

    // A single drawing hidden.
    w.diagram->hide();
    // Hiding only the diagram stops its timer and leaves the other two running.
    EXPECT_EQ(w.running(), (std::vector<bool>{true, false, true}));
}

TEST(AnimationTimers, PulseOnlyInLiveMode)
{
    Window w;
    w.window.show();
    w.chart->setCenterLatest(false);
    EXPECT_FALSE(w.chart->isPulsing());
    w.chart->setCenterLatest(true);
    EXPECT_TRUE(w.chart->isPulsing());
}

TEST(AnimationTimers, TicksAdvanceTheAnimations)
{
    Window w;
    w.window.show();
    w.diagram->setStatus(protocol::UpsStatus{});
    const int pulse = w.chart->pulseTick();
    // Let the real timers fire a few times.
    QElapsedTimer clock;
    clock.start();
    // Runs the event loop until both the diagram phase and the pulse tick have moved, or until 5 s
    // have passed.
    while ((w.diagram->animPhase() == 0 || w.chart->pulseTick() == pulse) && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_GT(w.diagram->animPhase(), 0);
    EXPECT_GT(w.chart->pulseTick(), pulse);

    // Shown again, the dots start from the beginning.
    w.window.hide();
    w.window.show();
    EXPECT_EQ(w.diagram->animPhase(), 0);
}

TEST(AnimationTimers, FollowsTheWindowAfterReparenting)
{
    QWidget firstWindow;
    QWidget secondWindow;
    auto* gauge = new GaugeView(&firstWindow);
    firstWindow.show();
    secondWindow.show();
    // After moving to the second window, the gauge follows that window's state, so minimising the
    // first window later has no effect on it.
    gauge->setParent(&secondWindow);
    gauge->show();
    EXPECT_TRUE(gauge->isAnimating());
    secondWindow.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(gauge->isAnimating());
    firstWindow.setWindowState(Qt::WindowMinimized);
    secondWindow.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(gauge->isAnimating());
}

}  // namespace
}  // namespace orvane::app
