/*
 * Simulates power requests: each request is passed to the recorder with its message and answered
 * as accepted, and nothing is executed.
 */
#include "platform/LoggedSystemPower.h"

namespace orvane::platform {

LoggedSystemPower::LoggedSystemPower(Recorder record) : record_(std::move(record)) {}

std::string LoggedSystemPower::messageFor(SystemPowerAction action)
{
    return action == SystemPowerAction::hibernate ? "模擬模式:未實際執行睡眠(systemctl hibernate)"
                                                  : "模擬模式:未實際執行關機(systemctl poweroff)";
}

SystemPowerOutcome LoggedSystemPower::request(SystemPowerAction action)
{
    if (record_) {
        record_(action, messageFor(action));
    }
    // Answers accepted with a zero code even when no recorder is set.
    return SystemPowerResult{SystemPowerResult::Kind::accepted, 0, {}};
}

}  // namespace orvane::platform
