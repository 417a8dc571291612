#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::protocol {

// The live status from a reply to the status inquiry "Q1". A plain value.
// Fields the UPS reports as unavailable ("@") are absent.
struct UpsStatus {
    std::optional<double> inputVoltage;
    std::optional<double> inputFaultVoltage;
    std::optional<double> outputVoltage;
    std::optional<int64_t> outputCurrentPercent;
    std::optional<double> inputFrequency;
    std::optional<double> batteryVoltage;
    std::optional<double> temperature;
    bool utilityFailImmediate = false;
    bool batteryLow = false;
    bool bypassActive = false;
    bool upsFailed = false;
    bool upsTypeStandby = false;
    bool testInProgress = false;
    bool shutdownActive = false;
    bool beeperOn = false;
    std::string rawResponse;  // exactly as passed to parse

    static constexpr double temperatureDisplayFloorCelsius = 25.0;

    // A whole-reply failure of the status parser.
    struct ParseError {
        enum class Kind { unexpectedFieldCount, badFlagsLength, empty };
        Kind kind = Kind::empty;
        int64_t expected = 0;
        int64_t actual = 0;
        std::string text;  // `raw` for unexpectedFieldCount, `flags` for badFlagsLength

        static ParseError unexpectedFieldCount(int64_t expected, int64_t actual, std::string raw)
        {
            return {Kind::unexpectedFieldCount, expected, actual, std::move(raw)};
        }
        static ParseError badFlagsLength(int64_t expected, int64_t actual, std::string flags)
        {
            return {Kind::badFlagsLength, expected, actual, std::move(flags)};
        }
        static ParseError emptyReply() { return {}; }

        std::string description() const;
        bool operator==(const ParseError&) const = default;
    };

    static std::expected<UpsStatus, ParseError> parse(std::string_view raw);

    // The temperature the interface shows: absent or at most 25 shows as 25.
    static double displayTemperature(std::optional<double> temperature);

    std::string description() const;

    bool operator==(const UpsStatus&) const = default;
};

}  // namespace orvane::protocol
