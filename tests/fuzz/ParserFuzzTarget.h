#pragma once

#include <cstddef>
#include <cstdint>

// Runs one input through the parser its first byte selects. Returns false
// when a property that must hold for every input is broken.
bool fuzzParsersOnce(const uint8_t* data, size_t size);
