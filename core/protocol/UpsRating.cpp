/*
 * Reads the four nominal ratings from a reply to the rating inquiry, after trimming and dropping
 * leading '#' marks.
 */
#include "protocol/UpsRating.h"

#include "protocol/Text.h"

namespace orvane::protocol {

std::optional<UpsRating> UpsRating::parse(std::string_view raw)
{
    std::string_view body = text::trimBlanksAndTabs(raw);
    while (!body.empty() && body.front() == '#') {
        body.remove_prefix(1);
    }
    auto pieces = text::splitOnBlanks(body);
    // Pieces past the fourth are ignored.
    if (pieces.size() < 4) {
        return std::nullopt;
    }
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto d = text::parseWholeDouble(pieces[i]);
        if (!d) {
            return std::nullopt;
        }
        v[i] = *d;
    }
    // Written as a negation so NaN in both fails; "#220.0 003 12.00 50.0" gives 220, 3, 12 and 50.
    if (!(v[0] > 0 || v[2] > 0)) {
        return std::nullopt;
    }
    return UpsRating{v[0], v[1], v[2], v[3]};
}

}  // namespace orvane::protocol
