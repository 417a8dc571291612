#pragma once

#include <filesystem>
#include <vector>

namespace orvane::channel {

// Where the service listens: the system service under /run/<edition
// folder>, a per-user service under $XDG_RUNTIME_DIR/<edition folder>
// (empty without XDG_RUNTIME_DIR).
std::filesystem::path systemSocketPath();
std::filesystem::path userSocketPath();
// Where the application looks, in order: the user's own service first.
std::vector<std::filesystem::path> socketsToTry();

}  // namespace orvane::channel
