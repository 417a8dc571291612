#pragma once

#include "drawing/ChartGeometry.h"
#include "store/DataLogger.h"

#include <QColor>
#include <QDate>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The decisions of the history page, free of widgets and of the database so
// that they can be checked as tables. Calendar days are local days of the
// Gregorian calendar.
namespace orvane::app::history {

using TimePoint = std::chrono::system_clock::time_point;

// ---- time ranges ---------------------------------------------------------

inline constexpr int rangeCount = 6;
// The span of a range index; an index outside 0...5 spans 24 hours.
std::chrono::seconds rangeSpan(int index);
// The untranslated label of a range index (0...5).
std::string_view rangeLabelKey(int index);

struct TimeBounds {
    TimePoint from;
    TimePoint to;
    bool operator==(const TimeBounds&) const = default;
};
// From `now` minus the range's span to `now`.
TimeBounds rangeBounds(int index, TimePoint now);
// The first instant of `month`'s first day to one second before the next month begins.
TimeBounds monthBounds(QDate month);

// ---- trend chart ---------------------------------------------------------

struct SeriesDef {
    QString id;
    std::string_view labelKey;
    QColor color;
    chart::AxisSide axis = chart::AxisSide::left;
    std::optional<std::vector<double>> dash;  // absent: solid
};

// The four series in drawing order; the output voltage takes `accent`.
std::vector<SeriesDef> overlaySeriesDefs(const QColor& accent);
std::vector<QString> allSeriesIds();

// Battery charge in percent from a battery voltage, or none.
using BatteryEstimator = std::function<std::optional<double>(std::optional<double>)>;
// The charge of a row: the one its UPS's side reported, else the estimate
// from its battery voltage.
std::optional<double> chargeOf(const store::MetricRecord& record, const BatteryEstimator& batteryPercent);

// The points one metric row gives the series, in `overlaySeriesDefs` order:
// none for a series whose value the row lacks. The charge is `chargeOf`'s;
// a summary's the reported one where its span holds any.
std::array<std::optional<DataPoint>, 4> seriesPointsOf(const store::MetricRecord& record,
                                                       const BatteryEstimator& batteryPercent);

// What one summary gives the series, in `overlaySeriesDefs` order: the
// mean at the middle of its span, and the lowest and highest reading as
// its envelope; none for a series the span has no reading of.
struct SummaryPoint {
    DataPoint mean;
    chart::EnvelopePoint envelope;
};
std::array<std::optional<SummaryPoint>, 4> seriesSummaryOf(const store::MetricBucket& bucket,
                                                           const BatteryEstimator& batteryPercent);

// Thins an envelope, oldest first, for drawing: [from, to] is cut into
// `slices` equal spans and each keeps the lowest low and the highest high
// of its points, at the time of its first.
class EnvelopeThinner {
public:
    EnvelopeThinner(TimePoint from, TimePoint to, std::size_t slices);
    void add(const chart::EnvelopePoint& point);
    std::vector<chart::EnvelopePoint> take();

private:
    TimePoint from_;
    double span_;
    std::vector<std::optional<chart::EnvelopePoint>> slices_;
};

// Thins a stream of points, oldest first, for drawing: [from, to] is cut
// into `slices` equal spans and each keeps its lowest and highest point, in
// time order, so spikes and dips survive. A stream of at most 2 × `slices`
// points comes back as it came. Memory stays bounded by the slices however
// long the stream.
class DrawingThinner {
public:
    DrawingThinner(TimePoint from, TimePoint to, std::size_t slices);
    void add(const DataPoint& point);
    // Once, when the stream has ended.
    std::vector<DataPoint> take();

private:
    struct Slice {
        DataPoint low;
        DataPoint high;
        bool used = false;
    };
    TimePoint from_;
    double span_;
    std::size_t sliceCount_;
    std::size_t count_ = 0;
    std::vector<DataPoint> asCame_;
    std::vector<Slice> slices_;
};

// The voltage axis: the current status page's fixed input range for the rating.
ValueRange leftVoltageAxisRange(std::optional<double> ratedVoltage, double batteryMultiplier);

// ---- event calendar ------------------------------------------------------

QDate localDay(TimePoint time);
TimePoint startOfDay(QDate day);
// The local days on which the events fall.
std::set<QDate> daysWithEvents(const std::vector<store::EventRecord>& events);
// The events of `day`, newest first; none without a day.
std::vector<store::EventRecord> dayEvents(const std::vector<store::EventRecord>& monthEvents,
                                          std::optional<QDate> day);
// "yyyy/MM/dd 的事件記錄" in the current language, or empty without a day.
QString eventDayLabel(std::optional<QDate> day);
// `time` in the local zone with a QDateTime format.
QString formatLocal(TimePoint time, const QString& format);

// ---- self-tests ----------------------------------------------------------

// "%.0f 秒" under a minute, otherwise "%.1f 分鐘" of the minutes, in the
// current language.
QString durationText(double seconds);
double durationSeconds(const store::SelfTestRun& run);

// The message of the "自我測試" event nearest to `start` among `events`
// (newest first; on equal distance the earlier in the list wins), or none.
std::optional<std::string> nearestSelfTestMessage(const std::vector<store::EventRecord>& events, TimePoint start);
// The window of events searched for a run's type: two minutes either side.
TimeBounds selfTestEventWindow(const store::SelfTestRun& run);

// The short type of a self-test from an event message, translated.
QString simplifySelfTestContent(const QString& text);
// The type label of a run from its nearest event message (translated
// "自我測試" without one).
QString selfTestTypeLabel(const std::optional<std::string>& nearestMessage);

struct SelfTestDetail {
    QString label;
    std::vector<DataPoint> points;
};
// The text above a run's curve and the curve itself from the metrics of its span.
SelfTestDetail selfTestDetail(const store::SelfTestRun& run, const std::vector<store::MetricRecord>& records,
                              const BatteryEstimator& batteryPercent);

// What the self-test tab shows beside its list: the chosen run, and either
// the hint (no run chosen) or the chosen run's label and curve. Each change
// of the curve moves `resetToken`, which resets the chart's zoom.
class SelfTestSelection {
public:
    SelfTestSelection() { retranslate(); }

    const std::optional<int>& index() const { return index_; }
    bool isHint() const { return isHint_; }
    const QString& label() const { return label_; }
    const std::vector<DataPoint>& points() const { return points_; }
    int resetToken() const { return resetToken_; }

    // Back to the hint: no run chosen and no curve.
    void clear();
    // A run was pressed; its detail follows by showDetail.
    void choose(int index) { index_ = index; }
    void showDetail(SelfTestDetail detail);
    // The hint follows the language; a shown detail keeps its text.
    void retranslate();
    // The list was read again: a chosen run still listed stays chosen (at
    // its new place), otherwise the selection clears. True when it cleared.
    bool relist(const std::vector<store::SelfTestRun>& before, const std::vector<store::SelfTestRun>& after);

private:
    std::optional<int> index_;
    bool isHint_ = true;
    QString label_;
    std::vector<DataPoint> points_;
    int resetToken_ = 0;
};

}  // namespace orvane::app::history
