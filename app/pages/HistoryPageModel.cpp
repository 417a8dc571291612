/*
 * Pure helpers behind the history page: range and month bounds, the per-series points taken from
 * raw metric rows or summary buckets, two thinners that shrink long series for drawing, local-day
 * grouping and formatting of events, and the type, duration and battery-curve text of self-tests.
 * Nothing here touches widgets or the database; the view passes in records it has read and gets
 * back points, bounds and translated strings. Every four-slot series array follows the
 * overlaySeriesDefs order: input, output, load, battery charge. SelfTestSelection is the only part
 * with state, holding the chosen run and the text and curve shown beside the list.
 */
#include "pages/HistoryPageModel.h"

#include "drawing/StatusPageModel.h"
#include "drawing/Theme.h"
#include "l10n/ShownText.h"
#include "shell/ShellStyle.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::app::history {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Indexed in parallel with rangeSeconds; each entry is a translation key that the view passes to
// tr8.
constexpr std::array<std::string_view, rangeCount> rangeKeys{"最近 1 小時", "最近 24 小時", "最近 7 天",
                                                            "最近 30 天",  "最近 90 天",   "最近 1 年"};
// Seconds of each range: 1 hour, 24 hours, 7, 30 and 90 days, and 365 days (31536000 = 365 ×
// 86400).
constexpr std::array<int, rangeCount> rangeSeconds{3600, 86400, 604800, 2592000, 7776000, 31536000};

// Serves twice: as the event category matched when searching for a run's type, and as the key of
// the generic type label.
constexpr std::string_view selfTestKey = "自我測試";

// These convert through whole milliseconds, the unit QDateTime works in, so any finer part of a
// time point is dropped.
qint64 toMsecs(TimePoint t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }
TimePoint fromMsecs(qint64 ms) { return TimePoint(duration_cast<TimePoint::duration>(milliseconds(ms))); }

}  // namespace

std::chrono::seconds rangeSpan(int index)
{
    // An index outside the table falls back to the 24-hour span instead of failing.
    if (index < 0 || index >= rangeCount) {
        return std::chrono::seconds(86400);
    }
    return std::chrono::seconds(rangeSeconds[static_cast<std::size_t>(index)]);
}

// Unlike rangeSpan this does not clamp: std::array::at throws std::out_of_range for an index
// outside 0...5.
std::string_view rangeLabelKey(int index) { return rangeKeys.at(static_cast<std::size_t>(index)); }

TimeBounds rangeBounds(int index, TimePoint now) { return {now - rangeSpan(index), now}; }

TimeBounds monthBounds(QDate month)
{
    // The day of `month` is ignored: 2024-03-17 gives 2024-03-01 00:00 local time up to 2024-03-31
    // 23:59:59, the second before 2024-04-01 begins.
    const QDate first(month.year(), month.month(), 1);
    const TimePoint from = startOfDay(first);
    return {from, startOfDay(first.addMonths(1)) - std::chrono::seconds(1)};
}

std::vector<SeriesDef> overlaySeriesDefs(const QColor& accent)
{
    return {
        {"input", "輸入電壓", Theme::seriesInput, chart::AxisSide::left, std::nullopt},
        {"output", "輸出電壓", accent, chart::AxisSide::left, std::nullopt},
        {"load", "負載 (%)", Theme::seriesLoad, chart::AxisSide::right, std::vector<double>{6, 4}},
        {"battpct", "電池容量 (%)", Theme::seriesCharge, chart::AxisSide::right, std::vector<double>{2, 3}},
    };
}

std::vector<QString> allSeriesIds() { return {"input", "output", "load", "battpct"}; }

std::optional<double> chargeOf(const store::MetricRecord& r, const BatteryEstimator& batteryPercent)
{
    // A reported charge wins; the estimator is called only when the row has a battery voltage, and
    // it may still return none.
    return r.batteryCharge ? r.batteryCharge : r.batteryVoltage ? batteryPercent(r.batteryVoltage) : std::nullopt;
}

std::array<std::optional<DataPoint>, 4> seriesPointsOf(const store::MetricRecord& r,
                                                       const BatteryEstimator& batteryPercent)
{
    // A slot stays empty when the row lacks that value, so the caller feeds each series only the
    // points that exist.
    std::array<std::optional<DataPoint>, 4> points;
    if (r.inputVoltage) {
        points[0] = DataPoint{r.timestamp, *r.inputVoltage};
    }
    if (r.outputVoltage) {
        points[1] = DataPoint{r.timestamp, *r.outputVoltage};
    }
    if (r.loadPercent) {
        points[2] = DataPoint{r.timestamp, static_cast<double>(*r.loadPercent)};
    }
    if (const auto pct = chargeOf(r, batteryPercent)) {
        points[3] = DataPoint{r.timestamp, *pct};
    }
    return points;
}

std::array<std::optional<SummaryPoint>, 4> seriesSummaryOf(const store::MetricBucket& bucket,
                                                           const BatteryEstimator& batteryPercent)
{
    using store::Metric;
    // Every series of a bucket is placed at the bucket's midpoint: a bucket that starts at 10:00
    // with a 10-minute width plots at 10:05.
    const TimePoint middle = bucket.start + store::bucketWidth(bucket.resolution) / 2;
    // An empty stat gives no point; otherwise mean() is present, and min and max form the
    // envelope.
    const auto summary = [&](const store::ValueStats& v) -> std::optional<SummaryPoint> {
        if (v.count == 0) {
            return std::nullopt;
        }
        return SummaryPoint{{middle, *v.mean()}, {middle, v.min, v.max}};
    };
    std::array<std::optional<SummaryPoint>, 4> points{summary(bucket.stats[Metric::inputVoltage]),
                                                      summary(bucket.stats[Metric::outputVoltage]),
                                                      summary(bucket.stats[Metric::loadPercent]), std::nullopt};
    const store::ValueStats& battery = bucket.stats[Metric::batteryVoltage];
    // A bucket with any reported charge uses that alone; estimates from voltage are used only when
    // nothing was reported in the span.
    if (bucket.stats[Metric::batteryCharge].count > 0) {
        points[3] = summary(bucket.stats[Metric::batteryCharge]);
    } else if (battery.count > 0) {
        const auto mean = batteryPercent(battery.mean());
        const auto low = batteryPercent(battery.min);
        const auto high = batteryPercent(battery.max);
        // All three estimates must exist, otherwise the bucket gives no charge point. minmax keeps
        // low ≤ high in whatever order the estimator maps the voltage extremes.
        if (mean && low && high) {
            const auto [lo, hi] = std::minmax(*low, *high);
            points[3] = SummaryPoint{{middle, *mean}, {middle, lo, hi}};
        }
    }
    return points;
}

// span_ is held in seconds as a double; a slice count of 0 is raised to 1, so add always has a
// slot to index.
EnvelopeThinner::EnvelopeThinner(TimePoint from, TimePoint to, std::size_t slices)
    : from_(from), span_(std::chrono::duration<double>(to - from).count()), slices_(std::max<std::size_t>(slices, 1))
{
}

void EnvelopeThinner::add(const chart::EnvelopePoint& point)
{
    const double offset = std::chrono::duration<double>(point.time - from_).count();
    const double count = static_cast<double>(slices_.size());
    // Points before `from` clamp into the first slice and points at or after `to` into the last.
    // With a 3600 s span and 300 slices, a point 1800 s in lands in slice 150, and one at `to`
    // (position 300) lands in slice 299. A zero or negative span puts every point in slice 0.
    const double position = span_ > 0 ? offset / span_ * count : 0;
    auto& slice = slices_[static_cast<std::size_t>(std::clamp(position, 0.0, count - 1))];
    // The first point of a slice sets its time and its starting envelope; later points only widen
    // low and high.
    if (!slice) {
        slice = point;
        return;
    }
    slice->low = std::min(slice->low, point.low);
    slice->high = std::max(slice->high, point.high);
}

std::vector<chart::EnvelopePoint> EnvelopeThinner::take()
{
    std::vector<chart::EnvelopePoint> out;
    // Empty slices are skipped, so the output can be shorter than the slice count; it runs in
    // slice order, oldest first.
    for (const auto& slice : slices_) {
        if (slice) {
            out.push_back(*slice);
        }
    }
    return out;
}

DrawingThinner::DrawingThinner(TimePoint from, TimePoint to, std::size_t slices)
    : from_(from),
      span_(std::chrono::duration<double>(to - from).count()),
      sliceCount_(std::max<std::size_t>(slices, 1))
{
}

void DrawingThinner::add(const DataPoint& point)
{
    ++count_;
    // With 300 slices the first 600 points are copied as they came, and the 601st switches to
    // slice mode. Swapping with an empty vector releases the buffer's memory, which clear() would
    // keep, and the empty check makes that happen only once.
    if (count_ <= 2 * sliceCount_) {
        asCame_.push_back(point);
    } else if (!asCame_.empty()) {
        // Too many to keep: from here on only the slices count.
        std::vector<DataPoint>().swap(asCame_);
    }
    // The slices are allocated on the first point, whichever mode the stream ends in.
    if (slices_.empty()) {
        slices_.resize(sliceCount_);
    }
    const double offset = std::chrono::duration<double>(point.time - from_).count();
    const double position = span_ > 0 ? offset / span_ * static_cast<double>(sliceCount_) : 0;
    // This clamps the same way as EnvelopeThinner: times outside [from, to] fall into the first or
    // last slice.
    const auto index = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(sliceCount_ - 1)));
    Slice& slice = slices_[index];
    if (!slice.used) {
        slice = Slice{point, point, true};
        return;
    }
    // The comparisons are strict, so among equal lows or equal highs the one added first is kept.
    if (point.value < slice.low.value) {
        slice.low = point;
    }
    if (point.value > slice.high.value) {
        slice.high = point;
    }
}

std::vector<DataPoint> DrawingThinner::take()
{
    std::vector<DataPoint> out;
    // This is the same threshold add uses, so asCame_ holds every point exactly when it was never
    // released.
    if (count_ <= 2 * sliceCount_) {
        out = std::move(asCame_);
    } else {
        out.reserve(2 * sliceCount_);
        for (const Slice& slice : slices_) {
            if (!slice.used) {
                continue;
            }
            // Each slice gives at most two points, the earlier first, so the drawn line keeps time
            // order. A slice whose low and high share one time, for instance a slice with a single
            // point, gives only one.
            const bool lowFirst = slice.low.time <= slice.high.time;
            out.push_back(lowFirst ? slice.low : slice.high);
            if (slice.low.time != slice.high.time) {
                out.push_back(lowFirst ? slice.high : slice.low);
            }
        }
    }
    return out;
}

ValueRange leftVoltageAxisRange(std::optional<double> ratedVoltage, double batteryMultiplier)
{
    // When the status page has no fixed range for this rating, the axis falls back to 0...250.
    return statuspage::computeFixedYRange("input", {}, ratedVoltage, batteryMultiplier).value_or(ValueRange{0, 250});
}

// This uses the machine's local time zone through QDateTime, so the same instant can fall on
// different days in different zones.
QDate localDay(TimePoint time) { return QDateTime::fromMSecsSinceEpoch(toMsecs(time)).date(); }

TimePoint startOfDay(QDate day) { return fromMsecs(day.startOfDay().toMSecsSinceEpoch()); }

std::set<QDate> daysWithEvents(const std::vector<store::EventRecord>& events)
{
    std::set<QDate> days;
    for (const auto& e : events) {
        days.insert(localDay(e.timestamp));
    }
    return days;
}

std::vector<store::EventRecord> dayEvents(const std::vector<store::EventRecord>& monthEvents,
                                          std::optional<QDate> day)
{
    std::vector<store::EventRecord> result;
    if (!day) {
        return result;
    }
    // Events are filtered by local day, not by the month's bounds. The sort is stable and newest
    // first, so events with equal times keep the month list's order.
    for (const auto& e : monthEvents) {
        if (localDay(e.timestamp) == *day) {
            result.push_back(e);
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const store::EventRecord& a, const store::EventRecord& b) { return a.timestamp > b.timestamp; });
    return result;
}

QString eventDayLabel(std::optional<QDate> day)
{
    if (!day) {
        return {};
    }
    // The date is formatted before it is substituted, so the date pattern stays the same in every
    // language.
    return qs(l10n::formatted("{0} 的事件記錄", {day->toString("yyyy/MM/dd").toStdString()}));
}

QString formatLocal(TimePoint time, const QString& format)
{
    return QDateTime::fromMSecsSinceEpoch(toMsecs(time)).toString(format);
}

QString durationText(double seconds)
{
    if (seconds < 60) {
        // Under a minute the text shows whole seconds (45 → 45); from 60 on it shows minutes with
        // one decimal (90 → 1.5).
        return qs(l10n::formatted("{0} 秒", {QString::asprintf("%.0f", seconds).toStdString()}));
    }
    return qs(l10n::formatted("{0} 分鐘", {QString::asprintf("%.1f", seconds / 60).toStdString()}));
}

double durationSeconds(const store::SelfTestRun& run)
{
    return std::chrono::duration<double>(run.endTime - run.startTime).count();
}

std::optional<std::string> nearestSelfTestMessage(const std::vector<store::EventRecord>& events, TimePoint start)
{
    const store::EventRecord* best = nullptr;
    TimePoint::duration bestDistance{};
    for (const auto& e : events) {
        if (e.category != selfTestKey) {
            continue;
        }
        // The absolute distance is taken as the later time minus the earlier, so it is never
        // negative.
        const auto distance = e.timestamp > start ? e.timestamp - start : start - e.timestamp;
        if (!best || distance < bestDistance) {
            best = &e;
            bestDistance = distance;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->message;
}

TimeBounds selfTestEventWindow(const store::SelfTestRun& run)
{
    // A run that starts at 10:00:00 searches the events from 09:58:00 to 10:02:00.
    return {run.startTime - std::chrono::seconds(120), run.startTime + std::chrono::seconds(120)};
}

QString simplifySelfTestContent(const QString& text)
{
    // The checks run in order and the first match wins: the ten-second marker, then any number
    // followed by the minutes word, then the low-voltage marker, otherwise the generic label.
    if (text.contains(QStringLiteral("10 秒"))) {
        return tr8("10 秒測試");
    }
    // The expression is compiled once. With Unicode properties, \d also matches non-ASCII digits,
    // and isDigit keeps those too.
    static const QRegularExpression minutes(QStringLiteral("\\d+\\s*分鐘"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (const auto match = minutes.match(text); match.hasMatch()) {
        QString digits;
        // Only the digits of the match are kept, so "30 分鐘" and "30分鐘" both give "30" before the
        // translated suffix.
        for (const QChar c : match.captured(0)) {
            if (c.isDigit()) {
                digits += c;
            }
        }
        return digits + ' ' + tr8("分鐘測試");
    }
    if (text.contains(QStringLiteral("低電壓"))) {
        return tr8("測試電池到低電壓");
    }
    return tr8(selfTestKey);
}

QString selfTestTypeLabel(const std::optional<std::string>& nearestMessage)
{
    return nearestMessage ? simplifySelfTestContent(qs(*nearestMessage)) : tr8(selfTestKey);
}

SelfTestDetail selfTestDetail(const store::SelfTestRun& run, const std::vector<store::MetricRecord>& records,
                              const BatteryEstimator& batteryPercent)
{
    SelfTestDetail detail;
    std::vector<double> values;
    // A row with neither a charge nor a voltage estimate adds no point and no value, so the curve
    // and the numbers in the text agree.
    for (const auto& r : records) {
        if (const auto pct = chargeOf(r, batteryPercent)) {
            detail.points.push_back({r.timestamp, *pct});
            values.push_back(*pct);
        }
    }
    detail.label = tr8("測試時間:") + ' ' + formatLocal(run.startTime, "yyyy-MM-dd HH:mm:ss") +
                   QStringLiteral(" · ") + tr8("持續") + ' ' + durationText(durationSeconds(run));
    if (values.empty()) {
        detail.label += '\n' + tr8("這段測試期間沒有電池容量數據記錄。");
    } else {
        // Values are truncated toward zero, so 87.9 shows as 87. Start and end are the first and
        // last charged rows in the order given, and the lowest is taken over all of them.
        const auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
        detail.label += '\n' + qs(l10n::formatted("電池容量:開始 {0}% → 結束 {1}%(期間最低 {2}%)",
                                                   {whole(values.front()), whole(values.back()),
                                                    whole(*std::min_element(values.begin(), values.end()))}));
    }
    return detail;
}

void SelfTestSelection::clear()
{
    index_.reset();
    isHint_ = true;
    label_ = tr8("點選左邊一筆自我測試紀錄,顯示該次測試的電池容量變化曲線");
    points_.clear();
    // The token moves even when the selection was already clear, so every refresh resets the
    // chart's zoom.
    ++resetToken_;
}

void SelfTestSelection::showDetail(SelfTestDetail detail)
{
    isHint_ = false;
    label_ = std::move(detail.label);
    points_ = std::move(detail.points);
    // Each detail that is shown moves the token, so picking another run resets the zoom.
    ++resetToken_;
}

void SelfTestSelection::retranslate()
{
    // Only the hint is retranslated; a detail's label keeps the language that was current when it
    // loaded.
    if (isHint_) {
        label_ = tr8("點選左邊一筆自我測試紀錄,顯示該次測試的電池容量變化曲線");
    }
}

bool SelfTestSelection::relist(const std::vector<store::SelfTestRun>& before,
                               const std::vector<store::SelfTestRun>& after)
{
    if (!index_) {
        return false;
    }
    const auto chosen = static_cast<std::size_t>(*index_);
    // Runs are matched by value with operator==, not by position; an index beyond the old list
    // counts as not found.
    const auto it = chosen < before.size() ? std::find(after.begin(), after.end(), before[chosen]) : after.end();
    if (it == after.end()) {
        clear();
        return true;
    }
    // The choice follows its run to the new position, and returning false tells the caller that
    // the curve shown is still valid.
    index_ = static_cast<int>(it - after.begin());
    return false;
}

}  // namespace orvane::app::history
