#pragma once

namespace orvane::platform {

// Keeps the process out of core dumps and out of reach of other processes'
// debuggers, for the rest of its life: called once it holds a password.
// Returns false when the system refused.
bool keepOutOfCoreDumps();

}  // namespace orvane::platform
