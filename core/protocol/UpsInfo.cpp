/*
 * Turns a reply to the identity inquiry into company, model and version, counting columns in
 * characters rather than bytes so multi-byte text does not shift them. A long reply is read by
 * fixed columns, a short one by blank-separated words; parsing never fails.
 */
#include "protocol/UpsInfo.h"

#include "protocol/Text.h"

#include <algorithm>
#include <vector>

namespace orvane::protocol {

namespace {

// Counts in the characters from text::characters and clamps to the end: a start past the end gives
// an empty text.
std::string safeSubstring(const std::vector<std::string>& chars, size_t start, size_t length)
{
    if (start >= chars.size()) {
        return {};
    }
    size_t end = start + std::min(length, chars.size() - start);
    std::string out;
    for (size_t i = start; i < end; ++i) {
        out += chars[i];
    }
    return out;
}

std::string trimmedColumn(const std::vector<std::string>& chars, size_t start, size_t length)
{
    return std::string(text::trimBlanksAndTabs(safeSubstring(chars, start, length)));
}

}  // namespace

UpsInfo UpsInfo::parse(std::string_view raw)
{
    UpsInfo info;
    info.rawResponse = std::string(raw);
    std::string_view body = raw;
    // All leading '#' marks are dropped here, though rawResponse keeps them.
    while (!body.empty() && body.front() == '#') {
        body.remove_prefix(1);
    }
    auto chars = text::characters(body);
    // Columns start at 0, 16 and 27, skipping the separators at 15 and 26; a body of exactly 26
    // characters reads an empty version.
    if (chars.size() >= 26) {
        // "#" + company(15) + " " + model(10) + " " + version(10)
        info.companyName = trimmedColumn(chars, 0, 15);
        info.model = trimmedColumn(chars, 16, 10);
        info.version = trimmedColumn(chars, 27, 10);
    } else {
        // Shorter replies are split into words on blanks, and words past the third are ignored.
        auto pieces = text::splitOnBlanks(body);
        if (pieces.size() > 0) {
            info.companyName = std::string(pieces[0]);
        }
        if (pieces.size() > 1) {
            info.model = std::string(pieces[1]);
        }
        if (pieces.size() > 2) {
            info.version = std::string(pieces[2]);
        }
    }
    return info;
}

bool UpsInfo::looksValid() const
{
    if (text::trimBlanksAndTabs(companyName).empty()) {
        return false;
    }
    // Invalid bytes decode to U+FFFD, above 126, so they fail too; so does a tab.
    for (char32_t c : text::decodeUtf8(companyName)) {
        if (c < 32 || c > 126) {
            return false;
        }
    }
    return true;
}

// The trim drops the joining blank when the model is empty.
std::string UpsInfo::displayName() const { return std::string(text::trimBlanksAndTabs(companyName + " " + model)); }

std::string UpsInfo::description() const { return companyName + " / " + model + " / " + version; }

}  // namespace orvane::protocol
