#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::transport {

// How MegaTec bytes travel in 8-byte HID reports. Pure functions, no state.
namespace CypressHidFraming {

inline constexpr size_t protocolChunkSize = 8;

// The command's bytes cut into whole 8-byte reports, the last one padded
// with zero bytes: the bridge forwards what it gets to the UPS's serial
// side, and a MegaTec UPS reads up to the carriage return and ignores the
// padding. Empty command → no reports.
std::vector<std::vector<uint8_t>> chunkCommand(std::string_view command);

// The byte every reply to `command` starts with: "(" for the status
// inquiry, "#" for identity and rating. None for the action commands,
// whose reply (if any) has no fixed start.
std::optional<char> replyMarker(std::string_view command);

// The reply line in the collected input bytes, up to but excluding the
// first carriage return after its start, 0 bytes skipped; bytes are taken
// as Latin-1 and returned as UTF-8. No carriage return → nothing.
//
// With a `marker`, the line starts at the first such byte; bytes without
// it but holding the other marker are another command's reply and give
// nothing, and bytes with neither marker start at 0 (a text such as
// "UPS No Ack"). Without a marker, the line starts at the first "#" or
// "(", else at 0.
std::optional<std::string> extractResponse(std::span<const uint8_t> bytes, std::optional<char> marker = std::nullopt);

// "51 31 0D": two upper-case hex digits per byte, single blanks between.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace CypressHidFraming

}  // namespace orvane::transport
