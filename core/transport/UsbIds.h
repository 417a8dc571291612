#pragma once

#include <cstdint>
#include <string>

namespace orvane::transport {

// "VID_0665&PID_5161": each id as four or more upper-case hex digits of its
// 32-bit value, so an unreadable id (-1) shows as FFFFFFFF.
std::string vidPidText(int64_t vendorId, int64_t productId);

}  // namespace orvane::transport
