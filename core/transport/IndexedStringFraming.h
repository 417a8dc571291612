#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvane::transport {

// A command the string-descriptor carriage has no descriptor index for.
// Raised before any USB traffic.
struct IndexedStringFramingError {
    std::string command;  // as given, without its carriage return

    static IndexedStringFramingError unsupportedCommand(std::string command) { return {std::move(command)}; }

    std::string description() const;
    bool operator==(const IndexedStringFramingError&) const = default;
};

// How MegaTec commands travel as string-descriptor requests: the command
// picks the descriptor index, the timed test's minutes ride in the request
// length, and the reply comes back as the descriptor's UTF-16LE text.
// Pure functions, no state.
namespace IndexedStringFraming {

inline constexpr uint32_t q1Index = 3;
inline constexpr uint32_t testIndex = 4;
inline constexpr uint32_t testUntilBatteryLowIndex = 5;
inline constexpr uint32_t testForMinutesIndex = 6;
inline constexpr uint32_t beeperToggleIndex = 7;
inline constexpr uint32_t cancelTestIndex = 11;
inline constexpr uint32_t infoIndex = 12;
inline constexpr uint32_t ratingIndex = 13;

// `command` without its carriage return; exact, case-sensitive matching.
std::expected<uint32_t, IndexedStringFramingError> mapCommandToIndex(std::string_view command);
// The self-tests, the beeper toggle and cancel-test: sent once, never retried.
bool isActionCommand(uint32_t index);
// 100, or for the timed test 98 + the minutes as packed BCD (T05 → 103).
std::expected<int64_t, IndexedStringFramingError> bufferLength(std::string_view command, uint32_t index);
// The descriptor text of the first `resultLength` bytes (2 header bytes,
// then UTF-16LE; an odd last byte is a unit with a zero high byte; ill-formed
// UTF-16 becomes U+FFFD; trailing NULs removed), as UTF-8.
std::string decodeResponse(std::span<const uint8_t> bytes, int64_t resultLength);

}  // namespace IndexedStringFraming

}  // namespace orvane::transport
