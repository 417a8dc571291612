#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orvane::protocol {

// A command argument outside the range the protocol knows. Raised before
// anything is sent.
struct MegatecCommandError {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const MegatecCommandError&) const = default;
};

// Builders of every MegaTec command; each result ends in a carriage return.
namespace MegatecCommands {

using Result = std::expected<std::string, MegatecCommandError>;

std::string statusInquiry();
std::string test10Seconds();
std::string testUntilBatteryLow();
// 1...99 minutes: "Tnn".
Result testForMinutes(int64_t minutes);
std::string toggleBeeper();
// Output off after 0.2...10 minutes: "S.n" below one minute, else "Snn".
Result shutdown(double minutes);
// Output off after the delay, on again after 1...9999 minutes: "S…Rnnnn".
Result shutdownAndRestore(double shutdownMinutes, int64_t restoreMinutes);
std::string cancelShutdown();
std::string cancelTest();
std::string upsInformation();
std::string upsRatingInformation();

}  // namespace MegatecCommands

}  // namespace orvane::protocol
