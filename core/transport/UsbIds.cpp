/*
 * Formats a USB vendor and product id pair as one line of text.
 */
#include "transport/UsbIds.h"

#include <cstdio>

namespace orvane::transport {

std::string vidPidText(int64_t vendorId, int64_t productId)
{
    // 32 bytes hold the longest text: 25 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", static_cast<unsigned>(static_cast<uint32_t>(vendorId)),
                  static_cast<unsigned>(static_cast<uint32_t>(productId)));
    return text;
}

}  // namespace orvane::transport
