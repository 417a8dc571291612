#pragma once

#include <string>
#include <string_view>

namespace orvane::protocol {

// The UPS identity from a reply to the identity inquiry "I". Parsing never
// fails; a reply that makes no sense gives junk fields and looksValid false.
struct UpsInfo {
    std::string companyName;
    std::string model;
    std::string version;
    std::string rawResponse;  // exactly as passed to parse

    static UpsInfo parse(std::string_view raw);

    // A non-blank company name of printable ASCII only.
    bool looksValid() const;
    std::string displayName() const;
    std::string description() const;

    bool operator==(const UpsInfo&) const = default;
};

}  // namespace orvane::protocol
