/*
 * Maps MegaTec commands to string descriptor indices and tells the action commands apart from the
 * queries. It also sizes the read buffer per command and decodes the returned UTF-16 little-endian
 * bytes into UTF-8.
 */
#include "transport/IndexedStringFraming.h"

#include "protocol/Text.h"

#include <algorithm>
#include <array>
#include <vector>
#include <utility>

namespace orvane::transport {

std::string IndexedStringFramingError::description() const
{
    return "這台 UPS 目前只支援 Q1/I/F/T/TL/CT/Q 查詢,不支援指令 \"" + command +
           "\"(還沒找到對應的 String Descriptor Index)。";
}

namespace IndexedStringFraming {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<uint32_t, IndexedStringFramingError> mapCommandToIndex(std::string_view command)
{
    // Checked before the table, so "T05" takes the timed-test index while a bare "T" falls through
    // to testIndex; "T5" has one digit, matches neither and is rejected.
    if (command.size() == 3 && command[0] == 'T' && isAsciiDigit(command[1]) && isAsciiDigit(command[2])) {
        return testForMinutesIndex;
    }
    static constexpr std::array<std::pair<std::string_view, uint32_t>, 7> table{{
        {"Q1", q1Index},
        {"T", testIndex},
        {"TL", testUntilBatteryLowIndex},
        {"CT", cancelTestIndex},
        {"Q", beeperToggleIndex},
        {"I", infoIndex},
        {"F", ratingIndex},
    }};
    for (const auto& [text, index] : table) {
        if (command == text) {
            return index;
        }
    }
    return std::unexpected(IndexedStringFramingError::unsupportedCommand(std::string(command)));
}

bool isActionCommand(uint32_t index)
{
    return index == testIndex || index == testUntilBatteryLowIndex || index == testForMinutesIndex ||
           index == beeperToggleIndex || index == cancelTestIndex;
}

std::expected<int64_t, IndexedStringFramingError> bufferLength(std::string_view command, uint32_t index)
{
    if (index != testForMinutesIndex) {
        return 100;
    }
    // The minutes after "T" must parse as a whole number; a failure reuses the unsupported-command
    // error.
    auto n = protocol::text::parseWholeInt(command.empty() ? std::string_view{} : command.substr(1));
    if (!n) {
        return std::unexpected(IndexedStringFramingError::unsupportedCommand(std::string(command)));
    }
    // The minute count is recoded with its tens digit times 16: "T25" gives 2*16+5 = 37, so 98+37
    // = 135.
    return 98 + ((*n / 10) * 16 + *n % 10);
}

std::string decodeResponse(std::span<const uint8_t> bytes, int64_t resultLength)
{
    // A resultLength below 2, or beyond the bytes held, yields an empty string.
    if (resultLength < 2 || static_cast<int64_t>(bytes.size()) < resultLength) {
        return {};
    }
    std::vector<char16_t> units;
    // Text starts at byte 2, each unit taken low byte first: with resultLength 7 the units are
    // bytes 2|3, 4|5, and byte 6 with a zero high byte.
    for (int64_t i = 2; i < resultLength; i += 2) {
        char16_t low = bytes[static_cast<size_t>(i)];
        char16_t high = i + 1 < resultLength ? bytes[static_cast<size_t>(i + 1)] : 0;
        units.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    std::vector<char32_t> scalars;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        // A high surrogate followed by a low one forms one scalar; any other surrogate becomes
        // U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            scalars.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            scalars.push_back(0xFFFD);
        } else {
            scalars.push_back(u);
        }
    }
    // Trailing NUL units are trimmed, so zero padding up to resultLength never reaches the text.
    while (!scalars.empty() && scalars.back() == 0) {
        scalars.pop_back();
    }
    std::string text;
    for (char32_t c : scalars) {
        protocol::text::appendUtf8(text, c);
    }
    return text;
}

}  // namespace IndexedStringFraming

}  // namespace orvane::transport
