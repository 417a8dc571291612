/*
 * Weekly schedule entries are judged due by converting wall-clock time into the local calendar
 * with localtime_r and comparing it with each entry's days, set time and last firing date. nextDue
 * walks the power entries, then the self-test entries, from a caller-held Position and returns one
 * firing at a time with its history text already built. markFired stores the firing date so the
 * same day cannot fire twice. shutdownCommandOutcome turns the result of a power entry's command
 * into effects.
 */
#include "controller/ScheduleRunner.h"

#include "l10n/Loc.h"
#include "store/DataLogger.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace orvane::controller::ScheduleRunner {

namespace {

// The window is inclusive at both ends: 0 to 60 seconds late counts as due, which makes 61
// seconds.
constexpr int64_t dueWindowSeconds = 60;
constexpr const char* shutdownFailedPrefix = "排程關機指令送出失敗: ";

// Where `time` falls in the local calendar.
struct LocalMoment {
    int year = 0;
    int dayOfYear = 0;
    int weekday = 0;  // 0 = Sunday, as DayOfWeek
    int64_t secondsOfDay = 0;
};

LocalMoment localMoment(TimePoint time)
{
    // Flooring to whole seconds first means the second is not left to how to_time_t treats a
    // fraction.
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
    localtime_r(&t, &local);
    // Year and day of year are only compared for equality, so tm_year's offset from 1900 and
    // tm_yday's zero base need no adjusting.
    return {local.tm_year, local.tm_yday, local.tm_wday,
            static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec};
}

bool isDue(bool enabled, const std::vector<store::DayOfWeek>& days, const std::optional<store::ReferenceDate>& last,
           const store::ClockTime& time, TimePoint now)
{
    if (!enabled) {
        return false;
    }
    const LocalMoment today = localMoment(now);
    // The cast relies on tm_wday and DayOfWeek both counting Sunday as 0.
    if (std::find(days.begin(), days.end(), static_cast<store::DayOfWeek>(today.weekday)) == days.end()) {
        return false;
    }
    if (last) {
        const LocalMoment fired = localMoment(last->timePoint());
        // An entry fired earlier on the same local calendar day is not due again, even inside its
        // window. Comparing the year too keeps the same day number in another year from blocking
        // it.
        if (fired.year == today.year && fired.dayOfYear == today.dayOfYear) {
            return false;
        }
    }
    // Example: set 22:00 (79200 s), now 22:00:45 (79245 s) gives late = 45, so the entry is due;
    // at 22:01:01 late is 61 and it is not. There is no wrap at midnight: set 23:59:30 and now
    // 00:00:10 gives a negative late.
    const int64_t late = today.secondsOfDay - time.secondsSinceMidnight;
    return late >= 0 && late <= dueWindowSeconds;
}

std::string hoursAndMinutes(const store::ClockTime& time)
{
    char buffer[32];
    // Both fields are cast to long long so the arguments match %lld whatever integer type
    // ClockTime returns.
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(time.hour()),
                  static_cast<long long>(time.minute()));
    return buffer;
}

// A restore at or before the shutdown time is on the next day; the
// command takes whole minutes, 1 to 9999.
int64_t restoreMinutes(const store::ScheduledPowerTask& task)
{
    // Example: shutdown 23:00 and restore 07:00 give d = 25200 − 82800 = −57600, plus 86400 =
    // 28800, so 480 minutes. Equal times give 1440 minutes. A 30-second gap truncates to 0 and is
    // clamped to 1.
    int64_t d = task.restoreTime.secondsSinceMidnight - task.shutdownTime.secondsSinceMidnight;
    if (d < 1) {
        d += 86400;
    }
    return std::clamp<int64_t>(d / 60, 1, 9999);
}

ScheduleFiring powerFiring(const store::ScheduledPowerTask& task, size_t index, TimePoint now,
                           l10n::AppLanguage language)
{
    ScheduleFiring f;
    f.kind = ScheduleFiring::Kind::power;
    f.index = index;
    // The restore delay is computed before the message because the message quotes it.
    f.restoreMinutes = restoreMinutes(task);
    const std::string message = "排程開關機觸發:" + task.daysDisplayText(language) + " " +
                                hoursAndMinutes(task.shutdownTime) + " 關機," + "預計 " +
                                std::to_string(f.restoreMinutes) + " 分鐘後自動恢復供電";
    f.event = {l10n::Loc::t(store::EventCategory::scheduledPower, language), message, now};
    return f;
}

ScheduleFiring selfTestFiring(const store::ScheduledSelfTestTask& task, size_t index, TimePoint now,
                              l10n::AppLanguage language)
{
    ScheduleFiring f;
    f.kind = ScheduleFiring::Kind::selfTest;
    f.index = index;
    f.testType = task.testType;
    f.testMinutes = task.testMinutes;
    const std::string message = "排程自我測試觸發:" + task.daysDisplayText(language) + " " +
                                hoursAndMinutes(task.testTime) + "," + task.testTypeDisplayText(language);
    f.event = {l10n::Loc::t(store::EventCategory::scheduledSelfTest, language), message, now};
    return f;
}

}  // namespace

std::optional<ScheduleFiring> nextDue(const store::ScheduleStore& schedules, Position& position, TimePoint now,
                                      l10n::AppLanguage language)
{
    if (!position.inSelfTests) {
        // Power entries are scanned only until position moves into the self-test list. Running out
        // sets position to the start of that list, so later calls resume there.
        for (; position.index < schedules.tasks.size(); ++position.index) {
            const auto& task = schedules.tasks[position.index];
            if (isDue(task.enabled, task.days, task.lastTriggeredDate, task.shutdownTime, now)) {
                // The post-increment returns this entry's index while leaving position past it, so
                // the next call starts at the following entry.
                return powerFiring(task, position.index++, now, language);
            }
        }
        position = {true, 0};
    }
    for (; position.index < schedules.selfTestTasks.size(); ++position.index) {
        const auto& task = schedules.selfTestTasks[position.index];
        if (isDue(task.enabled, task.days, task.lastTriggeredDate, task.testTime, now)) {
            return selfTestFiring(task, position.index++, now, language);
        }
    }
    return std::nullopt;
}

void markFired(store::ScheduleStore& schedules, const ScheduleFiring& firing, TimePoint now)
{
    const auto date = store::ReferenceDate::fromTimePoint(now);
    if (firing.kind == ScheduleFiring::Kind::power) {
        // The index is checked against the current size because the lists may have changed since
        // the firing was found; an index past the end marks nothing.
        if (firing.index < schedules.tasks.size()) {
            schedules.tasks[firing.index].lastTriggeredDate = date;
        }
    } else if (firing.index < schedules.selfTestTasks.size()) {
        schedules.selfTestTasks[firing.index].lastTriggeredDate = date;
    }
}

Effects shutdownCommandOutcome(const ScheduleFiring& firing, const std::optional<CommandFailure>& failure,
                               TimePoint now)
{
    // Without a failure the firing's own message is shown and nothing extra is logged, because its
    // event was already produced with the firing.
    if (!failure) {
        return {ShowMessage{firing.event.message}};
    }
    const std::string text = deviceControlFailureMessage(shutdownFailedPrefix, *failure);
    return {ShowMessage{text}, LogEvent{std::string(store::EventCategory::error), text, now}};
}

// This reuses localMoment, so it has the same whole-second flooring and local time zone as the due
// check.
int64_t clockTime(TimePoint time) { return localMoment(time).secondsOfDay; }

}  // namespace orvane::controller::ScheduleRunner
