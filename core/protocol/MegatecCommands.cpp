/*
 * Builds the MegaTec command strings, each ending in a carriage return. The two shutdown commands
 * share one delay format and return an error text instead of a string when a value is out of
 * range.
 */
#include "protocol/MegatecCommands.h"

#include <cmath>
#include <cstdio>

namespace orvane::protocol::MegatecCommands {

namespace {

MegatecCommandError outOfRange(const char* text) { return MegatecCommandError{text}; }

std::expected<std::string, MegatecCommandError> formatShutdownMinutes(double minutes)
{
    // Written so that NaN is out of range too.
    if (!(minutes >= 0.2 && minutes <= 10)) {
        return std::unexpected(outOfRange("範圍須為 0.2~10 分鐘"));
    }
    char buf[32];
    // Under a minute the delay is written in tenths: 0.34 gives ".3" and 0.96 gives "01". From a
    // minute up it is rounded to two digits: 2.5 gives "03" and 10 gives "10".
    if (minutes < 1) {
        long tenths = std::lround(minutes * 10);  // halves away from zero
        // 0.95 up to 1 minute would round to ".10", which the protocol does
        // not know; the nearest delay it does know is one minute.
        if (tenths >= 10) {
            return std::string("01");
        }
        std::snprintf(buf, sizeof buf, ".%ld", tenths);
        return std::string(buf);
    }
    std::snprintf(buf, sizeof buf, "%02ld", std::lround(minutes));
    return std::string(buf);
}

}  // namespace

std::string statusInquiry() { return "Q1\r"; }
std::string test10Seconds() { return "T\r"; }
std::string testUntilBatteryLow() { return "TL\r"; }

Result testForMinutes(int64_t minutes)
{
    if (minutes < 1 || minutes > 99) {
        return std::unexpected(outOfRange("範圍須為 1~99"));
    }
    char buf[32];
    // The range check above keeps the value to two digits: 5 gives "T05\r".
    std::snprintf(buf, sizeof buf, "T%02d\r", static_cast<int>(minutes));
    return std::string(buf);
}

std::string toggleBeeper() { return "Q\r"; }

Result shutdown(double minutes)
{
    auto delay = formatShutdownMinutes(minutes);
    if (!delay) {
        return std::unexpected(delay.error());
    }
    return "S" + *delay + "\r";
}

Result shutdownAndRestore(double shutdownMinutes, int64_t restoreMinutes)
{
    // The restore time is checked before the delay, so when both are out of range this error is
    // the one reported.
    if (restoreMinutes < 1 || restoreMinutes > 9999) {
        return std::unexpected(outOfRange("範圍須為 1~9999"));
    }
    auto delay = formatShutdownMinutes(shutdownMinutes);
    if (!delay) {
        return std::unexpected(delay.error());
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "R%04d\r", static_cast<int>(restoreMinutes));
    // For example (0.5, 120) gives "S.5R0120\r".
    return "S" + *delay + buf;
}

std::string cancelShutdown() { return "C\r"; }
std::string cancelTest() { return "CT\r"; }
std::string upsInformation() { return "I\r"; }
std::string upsRatingInformation() { return "F\r"; }

}  // namespace orvane::protocol::MegatecCommands
