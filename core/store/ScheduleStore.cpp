/*
 * Reads and writes the weekly power and self-test schedules as JSON, and gives the tasks their
 * time conversions and display text. decode passes each list through decodeList to a per-task
 * decoder. Any missing key or bad value throws JsonTypeError, and decode catches it to fail the
 * whole file. encode writes the same keys back in a fixed order and leaves out LastTriggeredDate
 * when it is unset. save dumps that JSON with two-space indents through an atomic write. Times of
 * day travel as "HH:MM:SS" text and trigger dates as seconds since 2001.
 */
#include "store/ScheduleStore.h"

#include "l10n/Loc.h"
#include "protocol/Text.h"
#include "store/AppPaths.h"
#include "store/JsonDecode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace orvane::store {

namespace {

using namespace jsondecode;

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr double kReferenceEpoch = 978307200.0;

// A missing key throws JsonTypeError named after that key, which decode turns into a failed file
// rather than a partly filled task.
const nlohmann::json& required(const nlohmann::json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        throw JsonTypeError{key};
    }
    return *it;
}

// Days are stored as integers matching DayOfWeek's values, 0 for Sunday to 6 for Saturday, so any
// other number fails the file. Duplicates are kept as read.
std::vector<DayOfWeek> decodeDays(const nlohmann::json& v)
{
    if (!v.is_array()) {
        throw JsonTypeError{"Days"};
    }
    std::vector<DayOfWeek> days;
    for (const auto& d : v) {
        int64_t n = asInt(d, "Days");
        if (n < 0 || n > 6) {
            throw JsonTypeError{"Days"};
        }
        days.push_back(static_cast<DayOfWeek>(n));
    }
    return days;
}

nlohmann::ordered_json encodeDays(const std::vector<DayOfWeek>& days)
{
    auto out = nlohmann::ordered_json::array();
    for (DayOfWeek d : days) {
        out.push_back(static_cast<int>(d));
    }
    return out;
}

ClockTime decodeTime(const nlohmann::json& v, const char* key) { return ClockTime::fromText(asString(v, key)); }

// Anything that is not finite, or whose magnitude exceeds 1e13 seconds, fails the whole file
// rather than just dropping the date.
std::optional<ReferenceDate> decodeDate(const nlohmann::json& obj)
{
    // Missing or null: never fired.
    const nlohmann::json* date = member(obj, "LastTriggeredDate");
    if (date == nullptr) {
        return std::nullopt;
    }
    double seconds = asReal(*date, "LastTriggeredDate");
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) {
        throw JsonTypeError{"LastTriggeredDate"};  // not a representable point in time
    }
    return ReferenceDate{seconds};
}

ScheduledPowerTask decodePowerTask(const nlohmann::json& o)
{
    if (!o.is_object()) {
        throw JsonTypeError{"Tasks"};
    }
    ScheduledPowerTask t;
    t.enabled = asBool(required(o, "Enabled"), "Enabled");
    t.days = decodeDays(required(o, "Days"));
    t.shutdownTime = decodeTime(required(o, "ShutdownTime"), "ShutdownTime");
    t.restoreTime = decodeTime(required(o, "RestoreTime"), "RestoreTime");
    t.lastTriggeredDate = decodeDate(o);
    return t;
}

ScheduledSelfTestTask decodeSelfTestTask(const nlohmann::json& o)
{
    if (!o.is_object()) {
        throw JsonTypeError{"SelfTestTasks"};
    }
    ScheduledSelfTestTask t;
    t.enabled = asBool(required(o, "Enabled"), "Enabled");
    t.days = decodeDays(required(o, "Days"));
    t.testTime = decodeTime(required(o, "TestTime"), "TestTime");
    // Only 0 and 1 are accepted, the two SelfTestType values. testMinutes below is taken without
    // any range check.
    int64_t type = asInt(required(o, "TestType"), "TestType");
    if (type != 0 && type != 1) {
        throw JsonTypeError{"TestType"};
    }
    t.testType = static_cast<SelfTestType>(type);
    t.testMinutes = asInt(required(o, "TestMinutes"), "TestMinutes");
    t.lastTriggeredDate = decodeDate(o);
    return t;
}

// Shared by both lists: `key` names the error when the value is not an array, and a throw from any
// one element fails the whole list.
template <class T, class F>
std::vector<T> decodeList(const nlohmann::json& v, const char* key, F decodeOne)
{
    if (!v.is_array()) {
        throw JsonTypeError{key};
    }
    std::vector<T> out;
    for (const auto& item : v) {
        out.push_back(decodeOne(item));
    }
    return out;
}

// The key is written only when a date is set, so an unset date saves as absent, and decodeDate
// reads that back as never fired.
void encodeDate(nlohmann::ordered_json& o, const std::optional<ReferenceDate>& date)
{
    if (date) {
        o["LastTriggeredDate"] = date->secondsSinceReferenceDate;
    }
}

}  // namespace

// Splits on every ':' and keeps only the pieces that parseWholeInt accepts, so a bad piece is
// skipped instead of failing. "7:30:15" gives 7*3600 + 30*60 + 15 = 27015, and "7" alone gives
// midnight. A fourth number or any later one is ignored. The loop runs to i == size so that the
// piece after the last ':' is examined too.
ClockTime ClockTime::fromText(std::string_view text)
{
    std::vector<int64_t> numbers;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find(':', i);
        if (j == std::string_view::npos) {
            j = text.size();
        }
        if (auto n = protocol::text::parseWholeInt(text.substr(i, j - i))) {
            numbers.push_back(*n);
        }
        i = j + 1;
    }
    if (numbers.size() < 2) {
        return ClockTime();
    }
    // Unsigned arithmetic: absurd numbers wrap instead of overflowing.
    auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
    uint64_t total = u(numbers[0]) * 3600u + u(numbers[1]) * 60u + (numbers.size() > 2 ? u(numbers[2]) : 0u);
    return ClockTime(static_cast<int64_t>(total));
}

// 80 bytes hold three 64-bit numbers even at their widest. Fields are padded to two digits but not
// clamped, so 95940 seconds prints "26:39:00".
std::string ClockTime::text() const
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(hour()),
                  static_cast<long long>(minute()), static_cast<long long>(second()));
    return buf;
}

// Works in double seconds, so fractions of a second survive. The offset shifts the Unix epoch to
// 2001-01-01, and timePoint reverses it, truncating to the clock's tick with duration_cast.
ReferenceDate ReferenceDate::fromTimePoint(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    return {duration<double>(t.time_since_epoch()).count() - kReferenceEpoch};
}

std::chrono::system_clock::time_point ReferenceDate::timePoint() const
{
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(duration<double>(secondsSinceReferenceDate + kReferenceEpoch)));
}

// A restore at or before shutdown wraps to the next day. Shutdown 22:00 (79200) and restore 06:00
// (21600) give -57600 + 86400 = 28800 s, which is 480 minutes. Only one day is ever added.
double ScheduledPowerTask::restoreDelayMinutes() const
{
    int64_t d = restoreTime.secondsSinceMidnight - shutdownTime.secondsSinceMidnight;
    if (d <= 0) {
        d += 86400;
    }
    return static_cast<double>(d) / 60.0;
}

std::string ScheduledPowerTask::daysDisplayText(std::optional<l10n::AppLanguage> language) const
{
    return ScheduleDisplay::daysDisplayText(days, language);
}

std::string ScheduledSelfTestTask::daysDisplayText(std::optional<l10n::AppLanguage> language) const
{
    return ScheduleDisplay::daysDisplayText(days, language);
}

// The minutes variant puts the number before the translated word, for example "30 " followed by
// the text for "分鐘測試".
std::string ScheduledSelfTestTask::testTypeDisplayText(std::optional<l10n::AppLanguage> language) const
{
    if (testType == SelfTestType::tenSeconds) {
        return l10n::Loc::t("10 秒測試", language);
    }
    return std::to_string(testMinutes) + " " + l10n::Loc::t("分鐘測試", language);
}

// Checks the entry count rather than distinct days for the every-day case. Otherwise it walks a
// fixed Monday-first order, so the output ignores the stored order and shows each day once.
// Chinese prefixes "週" and joins with "、". Other languages join with ", ". An empty list gives
// only the prefix.
std::string ScheduleDisplay::daysDisplayText(const std::vector<DayOfWeek>& days,
                                             std::optional<l10n::AppLanguage> language)
{
    using l10n::Loc;
    if (days.size() == 7) {
        return Loc::t("每天", language);
    }
    struct Named {
        DayOfWeek day;
        const char* key;
    };
    static constexpr std::array<Named, 7> ordered = {{{DayOfWeek::monday, "一"},
                                                      {DayOfWeek::tuesday, "二"},
                                                      {DayOfWeek::wednesday, "三"},
                                                      {DayOfWeek::thursday, "四"},
                                                      {DayOfWeek::friday, "五"},
                                                      {DayOfWeek::saturday, "六"},
                                                      {DayOfWeek::sunday, "日"}}};
    // An explicit language wins; otherwise the shared Loc's current one is used. The same value
    // feeds the prefix choice and every name lookup, so they always agree.
    l10n::AppLanguage lang = language ? *language : Loc::shared().language();
    bool chinese = lang == l10n::AppLanguage::zh;
    std::string out = chinese ? "週" : "";
    bool first = true;
    for (const Named& n : ordered) {
        if (std::find(days.begin(), days.end(), n.day) == days.end()) {
            continue;
        }
        if (!first) {
            out += chinese ? "、" : ", ";
        }
        out += Loc::t(n.key, lang);
        first = false;
    }
    return out;
}

std::filesystem::path ScheduleStore::storePath() { return AppPaths::dataDirectory() / "schedules.json"; }

// Input that is not an object fails without a throw. Both lists are required, even when they are
// empty.
std::optional<ScheduleStore> ScheduleStore::decode(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    try {
        ScheduleStore store;
        store.tasks = decodeList<ScheduledPowerTask>(required(object, "Tasks"), "Tasks", decodePowerTask);
        store.selfTestTasks =
            decodeList<ScheduledSelfTestTask>(required(object, "SelfTestTasks"), "SelfTestTasks", decodeSelfTestTask);
        return store;
    } catch (const JsonTypeError&) {
        return std::nullopt;
    }
}

nlohmann::ordered_json ScheduleStore::encode() const
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    auto& powerList = out["Tasks"] = nlohmann::ordered_json::array();
    for (const auto& t : tasks) {
        nlohmann::ordered_json o;
        o["Enabled"] = t.enabled;
        o["Days"] = encodeDays(t.days);
        o["ShutdownTime"] = t.shutdownTime.text();
        o["RestoreTime"] = t.restoreTime.text();
        encodeDate(o, t.lastTriggeredDate);
        powerList.push_back(std::move(o));
    }
    auto& testList = out["SelfTestTasks"] = nlohmann::ordered_json::array();
    for (const auto& t : selfTestTasks) {
        nlohmann::ordered_json o;
        o["Enabled"] = t.enabled;
        o["Days"] = encodeDays(t.days);
        o["TestTime"] = t.testTime.text();
        o["TestType"] = static_cast<int>(t.testType);
        o["TestMinutes"] = t.testMinutes;
        encodeDate(o, t.lastTriggeredDate);
        testList.push_back(std::move(o));
    }
    return out;
}

// Keeps only the value part of the outcome and drops the report of whether a damaged file was
// found.
ScheduleStore ScheduleStore::load(const std::filesystem::path& path) { return loadChecked(path).value; }

LoadOutcome<ScheduleStore> ScheduleStore::loadChecked(const std::filesystem::path& path)
{
    return loadJsonFile<ScheduleStore>(path, &ScheduleStore::decode);
}

WriteResult ScheduleStore::save(const std::filesystem::path& path) const
{
    // The replace handler substitutes invalid UTF-8 instead of throwing. The trailing newline ends
    // the file's last line.
    std::string text = encode().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    return writeFileAtomically(path, text);
}

}  // namespace orvane::store
