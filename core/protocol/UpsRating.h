#pragma once

#include <optional>
#include <string_view>

namespace orvane::protocol {

// The four nominal values of a reply to the rating inquiry "F".
struct UpsRating {
    double ratedVoltage = 0;
    double ratedCurrent = 0;
    double ratedBatteryVoltage = 0;
    double ratedFrequency = 0;

    // No value when the reply is not usable: fewer than four numbers, or
    // neither the rated voltage nor the rated battery voltage above zero.
    static std::optional<UpsRating> parse(std::string_view raw);

    bool operator==(const UpsRating&) const = default;
};

}  // namespace orvane::protocol
