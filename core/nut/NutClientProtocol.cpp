/*
 * Reads NUT's reply lines into words and checks each against the reply its request expects, and
 * maps a UPS's variables to this monitor's status, identity and rating records. Every reader first
 * passes the line through words(), so an "ERR" line becomes a ServerError, and an empty or
 * unsplittable line becomes a ProtocolError, before any request-specific check. ListReader is fed
 * one reply line per call and keeps the list's progress between calls. Nothing here does I/O.
 */
#include "nut/NutClientProtocol.h"

#include "nut/NutWords.h"
#include "protocol/Text.h"

#include <algorithm>
#include <cmath>

namespace orvane::nut {

namespace {

// An ERR line with no code after it gives a ServerError with an empty code, not a ProtocolError.
std::expected<std::vector<std::string>, ReplyError> words(std::string_view line)
{
    auto parsed = splitWords(line);
    if (!parsed || parsed->empty()) {
        return std::unexpected(ProtocolError{std::string(line)});
    }
    if ((*parsed)[0] == "ERR") {
        return std::unexpected(ServerError{parsed->size() > 1 ? (*parsed)[1] : ""});
    }
    return *parsed;
}

// True when words begins with head and then what: {"BEGIN","LIST","VAR","ups"} matches head
// {"BEGIN","LIST"} with what {"VAR","ups"}. A line shorter than both fails the size check before
// std::equal reads any word.
bool startsWith(const std::vector<std::string>& words, std::initializer_list<std::string_view> head,
                const std::vector<std::string>& what)
{
    if (words.size() < head.size() + what.size()) {
        return false;
    }
    return std::equal(head.begin(), head.end(), words.begin()) &&
           std::equal(what.begin(), what.end(), words.begin() + long(head.size()));
}

// None when the variable is absent, is not wholly a number, or is infinite or NaN, so callers only
// ever get finite values.
std::optional<double> number(const Variables& v, const char* name)
{
    auto found = v.find(name);
    if (found == v.end()) {
        return std::nullopt;
    }
    auto value = protocol::text::parseWholeDouble(found->second);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

// Returns the value of the first listed name that is non-empty, in the order given, so "ups.mfr"
// wins over "device.mfr". Returns an empty string when none is set.
std::string text(const Variables& v, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (auto found = v.find(name); found != v.end() && !found->second.empty()) {
            return found->second;
        }
    }
    return {};
}

}  // namespace

std::expected<int, ReplyError> readNumLogins(std::string_view line, std::string_view upsName)
{
    auto parsed = words(line);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (const auto count = numLoginsFromWords(*parsed, upsName)) {
        return *count;
    }
    // A well-formed line that is not this UPS's NUMLOGINS reply is reported with the whole line.
    return std::unexpected(ProtocolError{std::string(line)});
}

std::optional<int> numLoginsFromWords(const std::vector<std::string>& w, std::string_view upsName)
{
    // There must be exactly three words, and the UPS name must match, so a reply for another UPS
    // is rejected.
    if (w.size() != 3 || w[0] != "NUMLOGINS" || w[1] != upsName) {
        return std::nullopt;
    }
    const auto count = protocol::text::parseWholeDouble(w[2]);
    // The count must be a whole number from 0 to one million, so "2.5" or "-1" give none. This
    // also keeps the cast to int in range.
    if (!count || *count < 0 || *count > 1e6 || *count != std::floor(*count)) {
        return std::nullopt;
    }
    return static_cast<int>(*count);
}

std::string request(std::initializer_list<std::string_view> list)
{
    std::string line;
    for (std::string_view word : list) {
        // The space goes in only before the second and later words, so there is no leading space.
        // An empty list gives just "\n".
        line += (line.empty() ? "" : " ") + quoteWord(word);
    }
    return line + "\n";
}

std::expected<std::vector<std::string>, ReplyError> readOk(std::string_view line)
{
    auto parsed = words(line);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    // words() already rejected an empty line, so there is always a first word to check.
    if ((*parsed)[0] != "OK") {
        return std::unexpected(ProtocolError{std::string(line)});
    }
    // The OK is dropped, so "OK TRACKING 7" yields {"TRACKING","7"} and a plain "OK" yields an
    // empty vector.
    parsed->erase(parsed->begin());
    return *parsed;
}

std::optional<std::expected<std::vector<std::vector<std::string>>, ReplyError>> ListReader::take(
    std::string_view line)
{
    auto parsed = words(line);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    // The first line must open the list for this same request; anything else, an item included, is
    // a ProtocolError.
    if (!begun_) {
        if (!startsWith(*parsed, {"BEGIN", "LIST"}, what_)) {
            return std::unexpected(ProtocolError{std::string(line)});
        }
        begun_ = true;
        return std::nullopt;
    }
    // END is checked before items, so its line is never collected. The items are moved out, so one
    // reader serves one reply.
    if (startsWith(*parsed, {"END", "LIST"}, what_)) {
        return std::move(items_);
    }
    // Each item must repeat the list's own words, and only the words after them are kept. For
    // {"VAR","ups"}, "VAR ups ups.status OL" gives {"ups.status","OL"}.
    if (!startsWith(*parsed, {}, what_)) {
        return std::unexpected(ProtocolError{std::string(line)});
    }
    items_.emplace_back(parsed->begin() + long(what_.size()), parsed->end());
    return std::nullopt;
}

UpsReading readUps(const Variables& v)
{
    UpsReading reading;
    // Status is filled only when ups.status exists. Its value is split on blanks into flags, so
    // "OB LB" sets utilityFailImmediate and batteryLow.
    if (auto found = v.find("ups.status"); found != v.end()) {
        std::vector<std::string> flags;
        for (std::string_view word : protocol::text::splitOnBlanks(found->second)) {
            flags.emplace_back(word);
        }
        auto has = [&](std::string_view w) { return std::ranges::find(flags, w) != flags.end(); };
        protocol::UpsStatus s;
        s.utilityFailImmediate = has("OB");
        s.batteryLow = has("LB");
        // Any one of BYPASS, TRIM or BOOST counts as bypass.
        s.bypassActive = has("BYPASS") || has("TRIM") || has("BOOST");
        s.upsFailed = has("ALARM");
        s.upsTypeStandby = text(v, {"ups.type"}).starts_with("offline");
        s.testInProgress = has("CAL");
        s.shutdownActive = has("FSD");
        s.beeperOn = text(v, {"ups.beeper.status"}) == "enabled";
        s.inputVoltage = number(v, "input.voltage");
        s.inputFaultVoltage = number(v, "input.voltage.fault");
        s.outputVoltage = number(v, "output.voltage");
        // ups.load is rounded to the nearest whole percent, so 37.6 becomes 38.
        if (auto load = number(v, "ups.load")) {
            s.outputCurrentPercent = std::llround(*load);
        }
        s.inputFrequency = number(v, "input.frequency");
        s.batteryVoltage = number(v, "battery.voltage");
        s.temperature = number(v, "ups.temperature");
        s.rawResponse = found->second;
        // forcedShutdown mirrors the FSD flag, so it stays false when ups.status is absent.
        reading.forcedShutdown = s.shutdownActive;
        reading.status = std::move(s);
    }
    protocol::UpsInfo identity{text(v, {"ups.mfr", "device.mfr"}), text(v, {"ups.model", "device.model"}),
                               text(v, {"ups.firmware"}), ""};
    // Identity is kept only when a manufacturer, model or firmware text is non-empty.
    if (!identity.companyName.empty() || !identity.model.empty() || !identity.version.empty()) {
        reading.identity = std::move(identity);
    }
    // Missing nominal values become 0. The rating is kept only when the rated input or battery
    // voltage is positive, so a server giving only a nominal frequency yields no rating.
    const protocol::UpsRating rating{number(v, "input.voltage.nominal").value_or(0),
                                     number(v, "input.current.nominal").value_or(0),
                                     number(v, "battery.voltage.nominal").value_or(0),
                                     number(v, "input.frequency.nominal").value_or(0)};
    if (rating.ratedVoltage > 0 || rating.ratedBatteryVoltage > 0) {
        reading.rating = rating;
    }
    reading.batteryChargePercent = number(v, "battery.charge");
    reading.runtimeSeconds = number(v, "battery.runtime");
    reading.outputOffDelaySeconds = number(v, "ups.delay.shutdown");
    reading.outputRestoreDelaySeconds = number(v, "ups.delay.start");
    return reading;
}

}  // namespace orvane::nut
