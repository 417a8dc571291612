// The weekly schedules: UPS shutdown-and-restore entries and self-test
// entries, checked inside every successful poll and fired at most once per
// calendar day, within the first minute after their set time.

#include "controller/UpsPollController.h"

#include <cstdio>
#include <ctime>

namespace orvane::controller {

namespace {

// Where `time` falls in the local calendar.
struct LocalMoment {
    int year = 0;
    int dayOfYear = 0;
    int weekday = 0;  // 0 = Sunday, as DayOfWeek
    int64_t secondsOfDay = 0;
};

LocalMoment localMoment(TimePoint time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(time)));
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year, local.tm_yday, local.tm_wday,
            static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec};
}

// The firing window is the first 61 seconds from the set time.
bool isDue(bool enabled, const std::vector<store::DayOfWeek>& days, const std::optional<store::ReferenceDate>& last,
           const store::ClockTime& time, TimePoint now)
{
    const LocalMoment today = localMoment(now);
    if (!enabled) {
        return false;
    }
    if (std::find(days.begin(), days.end(), static_cast<store::DayOfWeek>(today.weekday)) == days.end()) {
        return false;
    }
    if (last) {
        const LocalMoment fired = localMoment(last->timePoint());
        if (fired.year == today.year && fired.dayOfYear == today.dayOfYear) {
            return false;
        }
    }
    const int64_t late = today.secondsOfDay - time.secondsSinceMidnight;
    return late >= 0 && late <= 60;
}

std::string hoursAndMinutes(const store::ClockTime& time)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(time.hour()),
                  static_cast<long long>(time.minute()));
    return buffer;
}

}  // namespace

int64_t UpsPollController::clockTime(TimePoint time) { return localMoment(time).secondsOfDay; }

asio::awaitable<void> UpsPollController::checkScheduledPowerAsync(TimePoint now)
{
    // Indexes, not iterators: a fired entry saves the list, and the pages
    // may change it while a command is on its way.
    for (size_t i = 0; i < schedules_.tasks.size(); ++i) {
        if (!transport_) {
            co_return;
        }
        const auto& task = schedules_.tasks[i];
        if (isDue(task.enabled, task.days, task.lastTriggeredDate, task.shutdownTime, now)) {
            co_await triggerScheduledShutdownAsync(i, now);
        }
    }
}

asio::awaitable<void> UpsPollController::checkScheduledSelfTestAsync(TimePoint now)
{
    for (size_t i = 0; i < schedules_.selfTestTasks.size(); ++i) {
        if (!transport_) {
            co_return;
        }
        const auto& task = schedules_.selfTestTasks[i];
        if (isDue(task.enabled, task.days, task.lastTriggeredDate, task.testTime, now)) {
            co_await triggerScheduledSelfTestAsync(i, now);
        }
    }
}

asio::awaitable<void> UpsPollController::triggerScheduledShutdownAsync(size_t taskIndex, TimePoint now)
{
    if (taskIndex >= schedules_.tasks.size()) {
        co_return;
    }
    // Marked and saved before anything is sent, so that neither a later
    // poll of the window nor a restart within it fires the entry again.
    updateSchedules([&](store::ScheduleStore& s) {
        s.tasks[taskIndex].lastTriggeredDate = store::ReferenceDate::fromTimePoint(now);
    });
    const store::ScheduledPowerTask task = schedules_.tasks[taskIndex];

    int64_t d = task.restoreTime.secondsSinceMidnight - task.shutdownTime.secondsSinceMidnight;
    if (d < 1) {
        d += 86400;  // restore on the next day
    }
    const int64_t restoreMinutes = std::clamp<int64_t>(d / 60, 1, 9999);

    const std::string message = "排程開關機觸發:" + task.daysDisplayText(currentLanguage()) + " " +
                                hoursAndMinutes(task.shutdownTime) + " 關機," + "預計 " +
                                std::to_string(restoreMinutes) + " 分鐘後自動恢復供電";
    logEvent(tr(store::EventCategory::scheduledPower), message, now);
    if (!transport_) {
        co_return;
    }
    const TransportPtr connection = transport_;

    std::optional<transport::TransportError> failure;
    std::string failureText;
    const auto command = protocol::MegatecCommands::shutdownAndRestore(0.2, restoreMinutes);
    if (!command) {
        failureText = "排程關機指令送出失敗: " + command.error().description();
    } else {
        CommandResult reply = co_await sendCommandSpaced(connection, *command, std::nullopt);
        if (reply || isTimeoutLikeError(reply.error())) {
            reportMessage(message);
            co_return;
        }
        failureText = deviceControlFailureMessage("排程關機指令送出失敗: ", reply.error());
    }
    reportMessage(failureText);
    logEvent(store::EventCategory::error, failureText, now);
}

asio::awaitable<void> UpsPollController::triggerScheduledSelfTestAsync(size_t taskIndex, TimePoint now)
{
    if (taskIndex >= schedules_.selfTestTasks.size()) {
        co_return;
    }
    updateSchedules([&](store::ScheduleStore& s) {
        s.selfTestTasks[taskIndex].lastTriggeredDate = store::ReferenceDate::fromTimePoint(now);
    });
    const store::ScheduledSelfTestTask task = schedules_.selfTestTasks[taskIndex];
    const l10n::AppLanguage language = currentLanguage();
    const std::string message = "排程自我測試觸發:" + task.daysDisplayText(language) + " " +
                                hoursAndMinutes(task.testTime) + "," + task.testTypeDisplayText(language);
    logEvent(tr(store::EventCategory::scheduledSelfTest), message, now);
    if (task.testType == store::SelfTestType::forMinutes) {
        co_await triggerSelfTestMinutesAsync(task.testMinutes);
    } else {
        co_await triggerSelfTest10SecondsAsync();
    }
}

}  // namespace orvane::controller
