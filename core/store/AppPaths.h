#pragma once

#include <filesystem>

namespace orvane::store {

// Where this edition keeps its files ("settings.json", "schedules.json",
// "upsdata.db"): $XDG_DATA_HOME (default ~/.local/share) plus the edition's
// folder name. Only builds the path; nothing is created.
class AppPaths {
public:
    // Empty when neither an absolute XDG_DATA_HOME nor an absolute HOME is
    // set: there is then no per-user place, and the application refuses to
    // start rather than keep the files in a folder others can reach.
    static std::filesystem::path dataDirectory();

    // Points the whole process at another data folder (the simulator demo
    // keeps its files apart from the user's). Call once at start-up, before
    // any other thread reads the data directory.
    static void overrideDataDirectory(std::filesystem::path dir);
};

}  // namespace orvane::store
