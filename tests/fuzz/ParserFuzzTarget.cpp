// One fuzz entry point over every parser of untrusted bytes. The first byte
// picks the parser; the rest is its input. Besides "no crash, no hang, no
// out-of-bounds read" it checks properties that must hold for any input:
// fuzzParsersOnce returns false when one breaks.
#include "controller/MonitorSnapshot.h"
#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"
#include "protocol/UpsStatus.h"
#include "store/AppSettings.h"
#include "store/ScheduleStore.h"

#include "ParserFuzzTarget.h"

#include <cstdlib>

namespace {

// Set when a property breaks; reset for every input.
thread_local bool propertyHolds = true;

void check(bool condition)
{
    propertyHolds = propertyHolds && condition;
}

void fuzzStatus(std::string_view in)
{
    auto s = orvane::protocol::UpsStatus::parse(in);
    if (s) {
        check(s->rawResponse == in);
        check(!s->description().empty());
    } else {
        check(!s.error().description().empty());
    }
}

void fuzzIdentity(std::string_view in)
{
    auto info = orvane::protocol::UpsInfo::parse(in);
    check(info.rawResponse == in);
    (void)info.looksValid();
    (void)info.displayName();
}

void fuzzRating(std::string_view in)
{
    if (auto r = orvane::protocol::UpsRating::parse(in)) {
        check(r->ratedVoltage > 0 || r->ratedBatteryVoltage > 0);
    }
}

void fuzzSettings(std::string_view in)
{
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        return;
    }
    auto s = orvane::store::AppSettings::decode(j, orvane::brand::AppBrand::orvane);
    if (s) {
        // What was read is written back and reads back the same.
        auto text = s->encode().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto again = orvane::store::AppSettings::decode(nlohmann::json::parse(text), orvane::brand::AppBrand::orvane);
        check(again.has_value());
    }
}

void fuzzSchedules(std::string_view in)
{
    (void)orvane::store::ClockTime::fromText(in).text();
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        return;
    }
    auto store = orvane::store::ScheduleStore::decode(j);
    if (store) {
        auto text = store->encode().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto again = orvane::store::ScheduleStore::decode(nlohmann::json::parse(text));
        check(again.has_value());
        for (const auto& t : store->tasks) {
            (void)t.restoreDelayMinutes();
            (void)t.daysDisplayText(orvane::l10n::AppLanguage::en);
        }
    }
}

// The byte form of a monitor snapshot, as a second process sends it.
void fuzzSnapshot(std::string_view in)
{
    namespace encoding = orvane::controller::SnapshotEncoding;
    if (auto s = encoding::decode(in)) {
        // Every field is read as written: the bytes are its only form.
        check(encoding::encode(*s) == in);
    } else {
        check(!s.error().description().empty());
    }
}

}  // namespace

bool fuzzParsersOnce(const uint8_t* data, size_t size)
{
    propertyHolds = true;
    if (size == 0) {
        return true;
    }
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % parserCount) {
    case 0: fuzzStatus(in); break;
    case 1: fuzzIdentity(in); break;
    case 2: fuzzRating(in); break;
    case 3: fuzzSettings(in); break;
    case 4: fuzzSchedules(in); break;
    case 5: fuzzSnapshot(in); break;
    }
    return propertyHolds;
}

#ifdef ORVANE_LIBFUZZER_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzParsersOnce(data, size)) {
        std::abort();
    }
    return 0;
}
#endif
