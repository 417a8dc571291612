/*
 * Tests for the current status page, in two layers. The free functions in the statuspage namespace
 * turn a status, threshold warnings, device identity and battery charge into value blocks, badges,
 * gauge readings and trend values, and are checked directly under Chinese labels. The page tests
 * host a CurrentStatusPageView in a shown window and feed it through an AppViewModel built on
 * FakeMonitorPort: controller events are raised with fromController, and settle flushes the queued
 * events before any assertion. History comes from a DataLogger in a per-test temporary directory,
 * and a fixed clock keeps the one-hour trend window deterministic.
 */
#include "pages/CurrentStatusPageView.h"

#include "app/shell/FakeMonitorPort.h"
#include "app/shell/QtPrint.h"
#include "drawing/LineChartView.h"
#include "drawing/PowerFlowView.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "shell/AppViewModel.h"
#include "shell/ElidedLabel.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using app::CurrentStatusPageView;
using app::ThresholdWarnings;
using protocol::UpsConnectionState;
using protocol::UpsStatus;
using test::FakeMonitorPort;
namespace sp = app::statuspage;

// A status on line power with every reading set; the 12 °C temperature is below the 25 °C display
// floor that the tests expect to see.
UpsStatus lineStatus()
{
    UpsStatus s;
    s.inputVoltage = 230.0;
    s.inputFaultVoltage = 230.0;
    s.outputVoltage = 229.5;
    s.outputCurrentPercent = 25;
    s.inputFrequency = 50.0;
    s.batteryVoltage = 13.5;
    s.temperature = 12.0;
    return s;
}

// The localizer is shared process-wide state and other tests switch its language, so each test
// here resets it to Chinese before comparing against Chinese labels.
class ZhLanguage : public ::testing::Test {
protected:
    void SetUp() override { l10n::Loc::shared().setLanguage(l10n::AppLanguage::zh); }
};

using StatusPageValues = ZhLanguage;

// The blocks come in a fixed order (input, output, load, frequency, battery voltage, temperature):
// volts and hertz get one decimal, load is a whole percent, and a missing reading shows "--".
TEST_F(StatusPageValues, ValueBlocks)
{
    const auto none = sp::valueBlocks(std::nullopt);
    for (const auto& block : none) {
        SCOPED_TRACE(block.labelKey);
        EXPECT_EQ(block.value, "--");
    }

    auto blocks = sp::valueBlocks(lineStatus());
    EXPECT_EQ(blocks[0].value, "230.0 V");
    EXPECT_EQ(blocks[1].value, "229.5 V");
    EXPECT_EQ(blocks[2].value, "25%");
    EXPECT_EQ(blocks[3].value, "50.0 Hz");
    EXPECT_EQ(blocks[4].value, "13.5 V");
    EXPECT_EQ(blocks[5].value, u8("25.0 °C"));  // 12 °C shows as the 25 °C floor

    UpsStatus partial = lineStatus();
    partial.inputVoltage.reset();
    partial.outputCurrentPercent.reset();
    partial.temperature.reset();
    blocks = sp::valueBlocks(partial);
    EXPECT_EQ(blocks[0].value, "--");
    EXPECT_EQ(blocks[2].value, "--");
    EXPECT_EQ(blocks[5].value, u8("25.0 °C"));  // a status without temperature still shows the floor
    partial.temperature = 31.26;
    // 31.26 is above the floor and is rounded to one decimal, giving 31.3.
    EXPECT_EQ(sp::valueBlocks(partial)[5].value, u8("31.3 °C"));
}

// There are eight badges by position; index 6 is the load badge, index 2 is bypass and index 0
// follows utilityFailImmediate.
TEST_F(StatusPageValues, BadgesAndTheirColours)
{
    // Without a status the flags are off, but threshold badges still follow the warnings.
    ThresholdWarnings warnings;
    warnings.loadHigh = true;
    auto badges = sp::flagBadges(std::nullopt, warnings);
    ASSERT_EQ(badges.size(), 8u);
    for (std::size_t i = 0; i < badges.size(); ++i) {
        SCOPED_TRACE(badges[i].labelKey);
        // With no status only badge 6 is active, and only because loadHigh is set in the warnings.
        EXPECT_EQ(badges[i].active, i == 6);
    }
    EXPECT_EQ(sp::badgeFillColor(badges[6]), app::Theme::dangerColor());
    EXPECT_EQ(sp::badgeFillColor(badges[0]), app::Theme::statusGray);

    UpsStatus s = lineStatus();
    s.bypassActive = true;
    s.utilityFailImmediate = true;
    badges = sp::flagBadges(s, {});
    EXPECT_EQ(std::string(badges[2].labelKey), "Bypass 啟動");
    EXPECT_TRUE(badges[2].active);
    EXPECT_EQ(sp::badgeFillColor(badges[2]), app::Theme::statusBlue);  // active, not a warning
    // Badge 0, lit by the immediate utility failure, takes the danger colour, while the active
    // bypass badge stays blue.
    EXPECT_EQ(sp::badgeFillColor(badges[0]), app::Theme::dangerColor());
}

// With a 230 V rating the figures are ratios of 230: maximum 230 × 1.364 = 313.72, and the green
// zone runs from 230 × 0.864 = 198.72 to 230 × 1.136 = 261.28. Without a rating there is a fixed
// 0–250 scale with no zones.
TEST_F(StatusPageValues, VoltageGaugeScaleFollowsTheRating)
{
    app::IdentityValues rated;
    rated.ratedVoltage = 230;
    auto readings = sp::gaugeReadings(lineStatus(), {}, rated, std::nullopt);
    // Gauges 0 and 1 (input and output voltage) share the same rated scale.
    for (int i : {0, 1}) {
        const auto& c = readings[static_cast<std::size_t>(i)].config;
        EXPECT_NEAR(c.maximum, 313.72, 1e-9);
        EXPECT_EQ(c.majorTickInterval, 100);
        ASSERT_EQ(c.zones.size(), 5u);
        EXPECT_NEAR(c.zones[2].from, 198.72, 1e-9);
        EXPECT_NEAR(c.zones[2].to, 261.28, 1e-9);
        EXPECT_EQ(c.zones[2].color, app::Theme::zoneGreen);
    }

    readings = sp::gaugeReadings(lineStatus(), {}, app::IdentityValues{}, std::nullopt);
    EXPECT_EQ(readings[0].config.maximum, 250);
    EXPECT_EQ(readings[0].config.majorTickInterval, 50);
    EXPECT_TRUE(readings[0].config.zones.empty());
}

TEST_F(StatusPageValues, GaugeValuesAndAlerts)
{
    app::IdentityValues identity;
    identity.ratedBatteryVoltageMultiplier = 1;
    // Each threshold warning forces exactly its own gauge into the danger colour.
    struct Case {
        const char* name;
        // Holding a pointer to a bool member of ThresholdWarnings lets one loop set each flag in
        // turn. The gauge order is input, output, frequency, temperature, load, battery.
        bool ThresholdWarnings::*flag;
        int gauge;
    };
    const Case cases[] = {
        {"input", &ThresholdWarnings::inputVoltageHigh, 0}, {"output", &ThresholdWarnings::outputVoltageHigh, 1},
        {"freq", &ThresholdWarnings::frequencyHigh, 2},     {"temp", &ThresholdWarnings::temperatureHigh, 3},
        {"load", &ThresholdWarnings::loadHigh, 4},          {"battery", &ThresholdWarnings::batteryCapacityLow, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThresholdWarnings warnings;
        // Exactly one flag is set per case, so any other gauge with forceAlert set would fail the
        // comparison below.
        warnings.*c.flag = true;
        const auto readings = sp::gaugeReadings(lineStatus(), warnings, identity, 100.0);
        for (int g = 0; g < 6; ++g) {
            EXPECT_EQ(readings[static_cast<std::size_t>(g)].forceAlert, g == c.gauge) << "gauge " << g;
        }
    }

    // The charge shown is the one given (the view model's: a NUT server's
    // own 15 %, not the estimate of a full 13.5 V battery).
    const auto readings = sp::gaugeReadings(lineStatus(), {}, identity, 15.0);
    // The 12 °C reading is shown at the 25 °C floor.
    EXPECT_EQ(readings[3].value, 25.0);  // display temperature
    // Load comes from outputCurrentPercent (25) and is drawn with no decimals.
    EXPECT_EQ(readings[4].value, 25.0);
    EXPECT_EQ(readings[4].config.valueFormat, "%.0f");
    EXPECT_EQ(readings[5].value, 15.0);
    // Without a status every gauge value is empty, whatever charge or identity is given.
    for (const auto& r : sp::gaugeReadings(std::nullopt, {}, identity, std::nullopt)) {
        EXPECT_FALSE(r.value);
    }
}

// The accent colour comes from the zone holding the value unless forceAlert is set, which makes it
// the danger colour. A value outside every zone falls back to the default accent.
TEST_F(StatusPageValues, GaugeAccentFromZones)
{
    app::IdentityValues identity;
    struct Case {
        const char* name;
        int gauge;
        double value;
        bool alert;
        QColor accent;
    };
    const Case cases[] = {
        {"48.0 Hz takes the earlier amber zone", 2, 48.0, false, app::Theme::zoneAmber},
        {"70.5 Hz is outside every zone", 2, 70.5, false, app::Theme::gaugeDefaultAccent},
        {"70.5 Hz with the frequency warning", 2, 70.5, true, app::Theme::dangerColor()},
        {"load 10 % with the load warning", 4, 10, true, app::Theme::dangerColor()},
        {"load 10 % without", 4, 10, false, app::Theme::zoneGreen},
        {"battery 15 %", 5, 15, false, app::Theme::dangerColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A default identity is used, so these zones belong to the frequency, load and battery
        // gauges, not to a voltage rating.
        auto reading = sp::gaugeReadings(lineStatus(), {}, identity, std::nullopt)[static_cast<std::size_t>(c.gauge)];
        app::GaugeView gauge(reading.config);
        gauge.setForceAlert(c.alert);
        gauge.setValue(c.value);
        // Battery at 15 % lands in a danger-coloured zone without any alert being forced.
        EXPECT_EQ(gauge.currentAccentColor(), c.accent);
    }
}

// The third argument of selectTrendValue is the battery-voltage multiplier used to derive
// "battpct" when a row has no stored charge.
TEST_F(StatusPageValues, TrendValuesFromHistoryRows)
{
    store::MetricRecord record;
    record.inputVoltage = 231.0;
    record.outputVoltage = 229.0;
    record.loadPercent = 42;
    record.frequency = 50.1;
    record.batteryVoltage = 27.0;
    struct Case {
        const char* key;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"input", 231.0}, {"output", 229.0}, {"freq", 50.1}, {"battv", 27.0},
        {"temp", 25.0},  // absent temperature reads as the floor, never absent
        {"load", 42.0},   {"battpct", 100.0},  // 27 V on a 24 V (× 2) battery
        {"other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // An unknown key yields nullopt, while an absent temperature yields the 25 floor.
        EXPECT_EQ(sp::selectTrendValue(record, c.key, 2.0), c.expected);
    }
    // The same 27 V read with a 12 V multiplier is far beyond full, and with
    // a 36 V one far below empty.
    EXPECT_EQ(sp::selectTrendValue(record, "battpct", 3.0), 0.0);
    record.batteryCharge = 87.0;  // a NUT server's own, whatever the voltage says
    EXPECT_EQ(sp::selectTrendValue(record, "battpct", 3.0), 87.0);
    record.loadPercent.reset();
    // Unlike temperature, an absent load has no floor and stays absent.
    EXPECT_EQ(sp::selectTrendValue(record, "load", 1.0), std::nullopt);
    EXPECT_EQ(sp::trendUnit("temp"), u8("°C"));
    EXPECT_EQ(sp::trendUnit("other"), "");
}

// ---- the page ------------------------------------------------------------

class StatusPage : public ZhLanguage {
protected:
    // Each test gets its own database directory, named by process id and test name so parallel
    // runs and separate tests never share a history. It is cleared both before and after the test.
    void SetUp() override
    {
        ZhLanguage::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("status-page-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // EXPECT records a failed open without aborting, and the null return lets the caller stop with
    // ASSERT_TRUE.
    std::unique_ptr<store::DataLogger> openHistory()
    {
        auto opened = store::DataLogger::open(dir_ / "upsdata.db");
        EXPECT_TRUE(opened.has_value());
        return opened ? std::move(*opened) : nullptr;
    }

    // The connection state is raised before the status, the same order the controller uses, so the
    // device line is set by the time values arrive.
    void connect(UpsStatus status)
    {
        FakeMonitorPort::fromController(
            [&] { port_.connectionStateChanged(UpsConnectionState::connected, "HID 0665:5161"); });
        poll(std::move(status));
    }
    void poll(UpsStatus status)
    {
        FakeMonitorPort::fromController([&] { port_.statusUpdated(status); });
    }

    // The page in a shown window, as the main window hosts it.
    std::unique_ptr<QWidget> hostPage(app::AppViewModel& vm, CurrentStatusPageView::Clock clock = {})
    {
        auto window = std::make_unique<QWidget>();
        window->resize(760, 560);
        // The history is read where the test runs; the result still comes
        // back through the event queue, as from the pool.
        page_ = new CurrentStatusPageView(vm, window.get(), std::move(clock),
                                          [](std::function<void()> job) { job(); });
        page_->setGeometry(0, 0, 760, 560);
        window->show();
        // Settling lets the page take in the view model's initial state before the test looks at
        // it. page_ is owned by the window as its Qt parent and stays valid only while the
        // returned window lives.
        FakeMonitorPort::settle();
        return window;
    }

    std::filesystem::path dir_;
    FakeMonitorPort port_;
    CurrentStatusPageView* page_ = nullptr;
};

// Only the visible tab animates: the power flow on tab 0, the six gauges on tab 1, and nothing on
// the trend tab.
TEST_F(StatusPage, TabsSwitchAndAnimateOnlyWhatIsSeen)
{
    app::AppViewModel vm(port_);
    auto window = hostPage(vm);
    connect(lineStatus());

    EXPECT_EQ(page_->tabButton(0)->text(), u8("圖示"));
    EXPECT_EQ(page_->tabButton(1)->text(), u8("儀錶"));
    EXPECT_EQ(page_->tabButton(2)->text(), u8("曲線"));
    EXPECT_EQ(page_->selectedTab(), 0);
    EXPECT_TRUE(page_->tabButton(0)->isChecked());
    EXPECT_TRUE(page_->powerFlow()->isAnimating());
    EXPECT_FALSE(page_->gauge(0)->isAnimating());
    EXPECT_EQ(page_->deviceLine()->text(), "HID 0665:5161");
    EXPECT_EQ(page_->valueText(0), "230.0 V");

    QTest::mouseClick(page_->tabButton(1), Qt::LeftButton);
    EXPECT_EQ(page_->selectedTab(), 1);
    EXPECT_TRUE(page_->tabContent(1)->isVisible());
    EXPECT_FALSE(page_->powerFlow()->isAnimating());
    for (int g = 0; g < 6; ++g) {
        EXPECT_TRUE(page_->gauge(g)->isAnimating()) << g;
        // Each gauge is laid out at a fixed 200 × 200, whatever the window size.
        EXPECT_EQ(page_->gauge(g)->size(), QSize(200, 200));
    }
    EXPECT_EQ(page_->gauge(0)->value(), 230.0);

    // Hidden in the tray: nothing ticks; back on screen, the seen tab ticks again.
    window->hide();
    EXPECT_FALSE(page_->gauge(0)->isAnimating());
    EXPECT_FALSE(page_->powerFlow()->isAnimating());
    window->show();
    EXPECT_TRUE(page_->gauge(0)->isAnimating());

    QTest::mouseClick(page_->tabButton(2), Qt::LeftButton);
    EXPECT_EQ(page_->selectedTab(), 2);
    EXPECT_FALSE(page_->gauge(0)->isAnimating());
    EXPECT_TRUE(page_->trendChart()->isVisible());

    // Disconnecting: the device line falls back and every value reads "--".
    FakeMonitorPort::fromController([&] { port_.connectionStateChanged(UpsConnectionState::disconnected, ""); });
    EXPECT_EQ(page_->deviceLine()->text(), u8("尚未連線裝置"));
    EXPECT_EQ(page_->valueText(5), "--");
    EXPECT_FALSE(page_->gauge(0)->value());
}

// Statuses that arrive while the window sits in the tray are not drawn;
// showing the window again shows the latest of them at once.
TEST_F(StatusPage, ShownAgainShowsTheLatestStatus)
{
    app::AppViewModel vm(port_);
    auto window = hostPage(vm);
    connect(lineStatus());
    EXPECT_EQ(page_->valueText(0), "230.0 V");

    window->hide();
    UpsStatus low = lineStatus();
    low.inputVoltage = 190.0;
    poll(low);
    UpsStatus latest = lineStatus();
    latest.inputVoltage = 205.0;
    latest.outputCurrentPercent = 60;
    // The warning is set before the last poll, so the view model picks it up with that status
    // while the window is hidden.
    port_.liveFlags.thresholdWarnings.loadHigh = true;
    poll(latest);

    window->show();
    EXPECT_EQ(page_->valueText(0), "205.0 V");
    EXPECT_EQ(page_->gauge(0)->value(), 205.0);
    EXPECT_TRUE(page_->gauge(4)->forceAlert());
}

TEST_F(StatusPage, WarningsForceGaugesAndLightBadges)
{
    app::AppViewModel vm(port_);
    auto window = hostPage(vm);
    page_->selectTab(1);
    port_.liveFlags.thresholdWarnings.loadHigh = true;
    UpsStatus s = lineStatus();
    s.outputCurrentPercent = 10;
    connect(s);

    EXPECT_TRUE(page_->gauge(4)->forceAlert());
    EXPECT_EQ(page_->gauge(4)->currentAccentColor(), app::Theme::dangerColor());
    EXPECT_FALSE(page_->gauge(3)->forceAlert());
    EXPECT_EQ(page_->badge(6)->accessibleName(), u8("負載過高"));

    // The badge is drawn in the danger colour, fully opaque; an inactive one is faded grey.
    page_->selectTab(0);
    FakeMonitorPort::settle();
    // Grabbing renders the badge offscreen; the sample point is 5 px in from the left edge at half
    // height, inside the badge fill.
    const QImage active = page_->badge(6)->grab().toImage();
    const QImage inactive = page_->badge(7)->grab().toImage();
    const QPoint inside(5, active.height() / 2);
    EXPECT_EQ(QColor(active.pixel(inside)).rgb(), app::Theme::dangerColor().rgb());
    EXPECT_GT(QColor(inactive.pixel(inside)).red(), app::Theme::statusGray.red() + 30);  // faded over the background

    // The warning clears with the next evaluation.
    port_.liveFlags.thresholdWarnings.loadHigh = false;
    // Re-polling the same status re-evaluates the warnings, and the gauge accent returns to the
    // load zone's green.
    poll(s);
    EXPECT_FALSE(page_->gauge(4)->forceAlert());
    EXPECT_EQ(page_->gauge(4)->currentAccentColor(), app::Theme::zoneGreen);
}

TEST_F(StatusPage, RatingChangesTheVoltageGauges)
{
    app::AppViewModel vm(port_);
    auto window = hostPage(vm);
    EXPECT_EQ(page_->gauge(0)->config().maximum, 250);
    port_.identity.ratedVoltage = 230;
    FakeMonitorPort::fromController([&] { port_.upsRatingUpdated(); });
    FakeMonitorPort::settle();
    EXPECT_NEAR(page_->gauge(0)->config().maximum, 313.72, 1e-9);
    EXPECT_NEAR(page_->gauge(1)->config().maximum, 313.72, 1e-9);
    EXPECT_EQ(page_->gauge(0)->config().title, u8("輸入電壓"));
}

// Input voltage is 200 + age/100: 237, 212, 206 and 200.6 V. The 3700 s row falls outside the
// hour, so three points remain and the oldest reads 212.
TEST_F(StatusPage, TrendReloadsOnEveryPollButResetsOnlyOnMetricChange)
{
    auto history = openHistory();
    ASSERT_TRUE(history);
    port_.logger = history.get();
    const auto now = std::chrono::system_clock::now();
    // One row older than the hour, three inside it.
    for (auto age : {3700s, 1200s, 600s, 60s}) {
        UpsStatus s = lineStatus();
        s.inputVoltage = 200.0 + std::chrono::duration<double>(age).count() / 100;
        ASSERT_TRUE(history->logMetric(s, now - age));
    }
    app::AppViewModel vm(port_);
    // A fixed clock pins the hour window to the rows' timestamps, so rows cannot drift out of it
    // during the test.
    auto window = hostPage(vm, [&] { return now; });
    connect(lineStatus());

    // Showing the page loaded the trend once, with a reset.
    EXPECT_EQ(page_->trendResetToken(), 1);
    ASSERT_EQ(page_->trendPoints().size(), 3u);
    EXPECT_DOUBLE_EQ(page_->trendPoints().front().value, 212.0);
    const int loadsBefore = page_->trendLoads();

    // Polls do not read the history while another tab is shown.
    poll(lineStatus());
    EXPECT_EQ(page_->trendLoads(), loadsBefore);

    QTest::mouseClick(page_->tabButton(2), Qt::LeftButton);
    FakeMonitorPort::settle();
    EXPECT_EQ(page_->trendLoads(), loadsBefore + 1);
    EXPECT_EQ(page_->trendResetToken(), 1);
    app::LineChartView* chart = page_->trendChart();
    EXPECT_EQ(chart->points().size(), 3u);
    chart->zoomBy(2.0);
    ASSERT_TRUE(chart->hasUserWindow());

    // A new row and a poll: reloaded, the user's window kept.
    ASSERT_TRUE(history->logMetric(lineStatus(), now - 1s));
    poll(lineStatus());
    EXPECT_EQ(page_->trendPoints().size(), 4u);
    EXPECT_EQ(chart->points().size(), 4u);
    EXPECT_EQ(page_->trendResetToken(), 1);
    EXPECT_TRUE(chart->hasUserWindow());

    // Another metric: the window resets (two steps of the token) and its values load.
    page_->trendList()->setCurrentRow(6);  // load
    FakeMonitorPort::settle();
    EXPECT_EQ(page_->selectedTrendKey(), "load");
    // Picking a metric moves the reset token by two, from 1 to 3, and drops the user's zoom
    // window.
    EXPECT_EQ(page_->trendResetToken(), 3);
    EXPECT_FALSE(chart->hasUserWindow());
    ASSERT_EQ(page_->trendPoints().size(), 4u);
    EXPECT_DOUBLE_EQ(page_->trendPoints().back().value, 25.0);
    EXPECT_EQ(chart->yRange().min, -5);
    EXPECT_NEAR(chart->yRange().max, 28.75, 1e-9);  // 25 × 1.15

    // While the window is hidden polls do not read the history; showing it reads once.
    window->hide();
    const int hiddenLoads = page_->trendLoads();
    ASSERT_TRUE(history->logMetric(lineStatus(), now));
    poll(lineStatus());
    poll(lineStatus());
    EXPECT_EQ(page_->trendLoads(), hiddenLoads);
    window->show();
    FakeMonitorPort::settle();
    EXPECT_EQ(page_->trendLoads(), hiddenLoads + 1);
    EXPECT_EQ(page_->trendPoints().size(), 5u);
    EXPECT_EQ(page_->trendResetToken(), 3);
}

// 22.2 V ÷ 2 = 11.1 V a block, which gives 15 %. The y range then runs from 0 to 15 × 1.15 =
// 17.25.
TEST_F(StatusPage, BatteryChargeTrendUsesTheControllersMultiplier)
{
    auto history = openHistory();
    ASSERT_TRUE(history);
    port_.logger = history.get();
    port_.identity.ratedBatteryVoltageMultiplier = 2;
    const auto now = std::chrono::system_clock::now();
    UpsStatus s = lineStatus();
    s.batteryVoltage = 22.2;  // 11.1 V per 12 V block: 15 %
    ASSERT_TRUE(history->logMetric(s, now - 30s));
    app::AppViewModel vm(port_);
    auto window = hostPage(vm, [&] { return now; });
    page_->selectTab(2);
    page_->selectTrendKey("battpct");
    FakeMonitorPort::settle();
    ASSERT_EQ(page_->trendPoints().size(), 1u);
    EXPECT_NEAR(page_->trendPoints()[0].value, 15.0, 1e-9);
    EXPECT_EQ(page_->trendChart()->yRange().min, 0);
    EXPECT_NEAR(page_->trendChart()->yRange().max, 17.25, 1e-9);

    // A charge load still on its way when the user picks another metric is dropped.
    page_->selectTrendKey("battv");
    page_->selectTrendKey("battpct");
    page_->selectTrendKey("battv");
    FakeMonitorPort::settle();
    ASSERT_EQ(page_->trendPoints().size(), 1u);
    // The surviving point is the raw battery voltage from the logged row, showing that the last
    // selection won.
    EXPECT_DOUBLE_EQ(page_->trendPoints()[0].value, 22.2);
}

// With no logger on the port the trend never reads history, so trendLoads stays 0, yet the list
// and the chart are still shown.
TEST_F(StatusPage, WithoutHistoryTheTrendStaysEmpty)
{
    app::AppViewModel vm(port_);
    auto window = hostPage(vm);
    connect(lineStatus());
    page_->selectTab(2);
    poll(lineStatus());
    EXPECT_TRUE(page_->trendPoints().empty());
    EXPECT_EQ(page_->trendLoads(), 0);
    EXPECT_TRUE(page_->trendList()->isVisible());
    EXPECT_TRUE(page_->trendChart()->isVisible());
    EXPECT_EQ(page_->trendList()->item(0)->text(), u8("輸入電壓"));
}

}  // namespace
