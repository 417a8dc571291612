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

// The command's bytes cut into reports of at most 8 bytes; the last one is
// not padded. Empty command → no reports.
std::vector<std::vector<uint8_t>> chunkCommand(std::string_view command);

// The reply line in the collected input bytes: from the first "#" or "("
// (else from the start), 0 bytes skipped, up to but excluding the first
// carriage return. Bytes are taken as Latin-1 and returned as UTF-8.
// No carriage return → nothing.
std::optional<std::string> extractResponse(std::span<const uint8_t> bytes);

// "51 31 0D": two upper-case hex digits per byte, single blanks between.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace CypressHidFraming

}  // namespace orvane::transport
