#pragma once

#include <cstddef>
#include <cstdint>

// The parsers behind the entry point: status, identity, rating, settings,
// schedules, monitor snapshot, the NUT driver socket's client lines, the
// NUT server's replies, an SMTP server's replies, the control channel's
// frames.
inline constexpr uint8_t parserCount = 10;

// Runs one input through the parser its first byte selects (modulo
// parserCount). Returns false
// when a property that must hold for every input is broken.
bool fuzzParsersOnce(const uint8_t* data, size_t size);
