#pragma once

#include "platform/SystemPower.h"

#include <memory>

namespace orvane::platform {

// The computer's real power requests: "systemctl poweroff" and
// "systemctl hibernate" (hibernation keeps the session when the UPS battery
// runs out, where suspend-to-RAM would lose it). Lives in its own library,
// linked by the application only, so that no test program can reach it.
std::unique_ptr<SystemPower> makeSystemctlPower();

}  // namespace orvane::platform
