#pragma once

#include <string_view>

namespace orvane::brand {

// What the build compiled into this program, as an application bundle's
// information list would hold it. Each program links exactly one build
// information library (made by the build's orvane_build_info function);
// that choice, not a compile flag of the core, decides its edition.
struct BuildInfo {
    // Value of the edition key; empty when the build set none.
    std::string_view editionKey;
    // Name of the executable, and of its desktop entry, icon and login item.
    std::string_view programName;
    // Version of an installed build; empty for a development build.
    std::string_view version;
    // Address of the update feed; empty when the build configured none.
    std::string_view updateFeedUrl;
};

const BuildInfo& buildInfo();

}  // namespace orvane::brand
