/*
 * Frames MegaTec commands for the HID bridge and reads replies back out of collected report bytes.
 * chunkCommand cuts a command into zero-padded 8-byte reports, and replyMarker names the byte a
 * reply must start with. extractResponse takes the line from that byte up to the carriage return,
 * and hex renders bytes for the dumps.
 */
#include "transport/CypressHidFraming.h"

#include "protocol/Text.h"

#include <algorithm>

namespace orvane::transport::CypressHidFraming {

std::vector<std::vector<uint8_t>> chunkCommand(std::string_view command)
{
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t start = 0; start < command.size(); start += protocolChunkSize) {
        auto piece = command.substr(start, protocolChunkSize);
        // Each piece is at most 8 bytes and the resize pads the last one: "Q1\r" becomes Q, 1, CR
        // and five zero bytes, and a 10-byte command gives two reports, the second holding 2 bytes
        // and 6 zeros.
        std::vector<uint8_t>& chunk = chunks.emplace_back(piece.begin(), piece.end());
        chunk.resize(protocolChunkSize, 0);
    }
    return chunks;
}

std::optional<char> replyMarker(std::string_view command)
{
    if (command == "Q1\r") {
        return '(';
    }
    if (command == "I\r" || command == "F\r") {
        return '#';
    }
    return std::nullopt;
}

std::optional<std::string> extractResponse(std::span<const uint8_t> bytes, std::optional<char> marker)
{
    auto isMarker = [](uint8_t b) { return b == '#' || b == '('; };
    auto start = bytes.begin();
    if (marker) {
        auto own = std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>(*marker));
        if (own != bytes.end()) {
            start = own;
        } else if (std::any_of(bytes.begin(), bytes.end(), isMarker)) {
            return std::nullopt;
        }
    } else if (auto first = std::find_if(bytes.begin(), bytes.end(), isMarker); first != bytes.end()) {
        start = first;
    }
    std::string line;
    for (auto it = start; it != bytes.end(); ++it) {
        uint8_t b = *it;
        // Zero padding of the reports can sit inside the collected line; it is skipped rather than
        // ending the line.
        if (b == 0) {
            continue;
        }
        if (b == '\r') {
            return line;
        }
        // A Latin-1 code point.
        protocol::text::appendUtf8(line, b);
    }
    return std::nullopt;
}

std::string hex(std::span<const uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text.push_back(' ');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

}  // namespace orvane::transport::CypressHidFraming
