#pragma once

#include "l10n/AppLanguage.h"
#include "store/AtomicFile.h"
#include "store/DamagedFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::store {

// A time of day. No range checks: 25:99:00 is 95 940 seconds.
struct ClockTime {
    int64_t secondsSinceMidnight = 0;

    ClockTime() = default;
    explicit ClockTime(int64_t seconds) : secondsSinceMidnight(seconds) {}
    ClockTime(int64_t hour, int64_t minute, int64_t second) : secondsSinceMidnight(hour * 3600 + minute * 60 + second) {}

    int64_t hour() const { return secondsSinceMidnight / 3600; }
    int64_t minute() const { return (secondsSinceMidnight % 3600) / 60; }
    int64_t second() const { return secondsSinceMidnight % 60; }

    // Lenient "H:M[:S]": fewer than two numbers is midnight.
    static ClockTime fromText(std::string_view text);
    // "HH:MM:SS".
    std::string text() const;

    auto operator<=>(const ClockTime&) const = default;
};

enum class DayOfWeek { sunday = 0, monday, tuesday, wednesday, thursday, friday, saturday };

enum class SelfTestType { tenSeconds = 0, forMinutes = 1 };

// A point in time as the schedules file stores it: seconds since
// 2001-01-01T00:00:00Z, kept as read so that a load and save changes nothing.
struct ReferenceDate {
    double secondsSinceReferenceDate = 0;

    static ReferenceDate fromTimePoint(std::chrono::system_clock::time_point t);
    std::chrono::system_clock::time_point timePoint() const;

    auto operator<=>(const ReferenceDate&) const = default;
};

struct ScheduledPowerTask {
    bool enabled = true;
    std::vector<DayOfWeek> days;
    ClockTime shutdownTime;
    ClockTime restoreTime;
    std::optional<ReferenceDate> lastTriggeredDate;

    // Minutes from shutdown to restore; a restore at or before the shutdown
    // time is on the next day (equal times: 1440).
    double restoreDelayMinutes() const;
    std::string daysDisplayText(std::optional<l10n::AppLanguage> language = std::nullopt) const;

    bool operator==(const ScheduledPowerTask&) const = default;
};

struct ScheduledSelfTestTask {
    bool enabled = true;
    std::vector<DayOfWeek> days;
    ClockTime testTime;
    SelfTestType testType = SelfTestType::tenSeconds;
    int64_t testMinutes = 10;
    std::optional<ReferenceDate> lastTriggeredDate;

    std::string daysDisplayText(std::optional<l10n::AppLanguage> language = std::nullopt) const;
    std::string testTypeDisplayText(std::optional<l10n::AppLanguage> language = std::nullopt) const;

    bool operator==(const ScheduledSelfTestTask&) const = default;
};

namespace ScheduleDisplay {
// Monday first, Sunday last; every day: "每天". Chinese: "週一、三、五";
// English and Spanish: "Mon, Wed, Fri".
std::string daysDisplayText(const std::vector<DayOfWeek>& days,
                            std::optional<l10n::AppLanguage> language = std::nullopt);
}  // namespace ScheduleDisplay

// The weekly power and self-test schedules, persisted as "schedules.json".
// A plain value; tasks are addressed by their position in their list.
struct ScheduleStore {
    std::vector<ScheduledPowerTask> tasks;
    std::vector<ScheduledSelfTestTask> selfTestTasks;

    static std::filesystem::path storePath();

    // Strict: any missing required key or invalid value fails the whole file.
    static std::optional<ScheduleStore> decode(const nlohmann::json& object);
    nlohmann::ordered_json encode() const;

    // Missing, unreadable or undecodable file: an empty store. Never fails.
    static ScheduleStore load(const std::filesystem::path& path);
    // The same, telling whether a file was there that could not be read or
    // decoded (a folder in its place counts as no file).
    static LoadOutcome<ScheduleStore> loadChecked(const std::filesystem::path& path);
    // Replaces the file atomically; a link is written through to its target.
    WriteResult save(const std::filesystem::path& path) const;

    bool operator==(const ScheduleStore&) const = default;
};

}  // namespace orvane::store
