// One fuzz entry point over every parser of untrusted bytes. The first byte
// picks the parser; the rest is its input. Besides "no crash, no hang, no
// out-of-bounds read" it checks properties that must hold for any input:
// fuzzParsersOnce returns false when one breaks.
#include "channel/ChannelMessage.h"
#include "controller/MonitorSnapshot.h"
#include "mail/SmtpReply.h"
#include "nut/NutClientProtocol.h"
#include "nut/NutDriverSession.h"
#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"
#include "protocol/UpsStatus.h"
#include "store/AppSettings.h"
#include "store/ScheduleStore.h"

#include "ParserFuzzTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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
        // Every field is read as written: the bytes are the only form of
        // the current version; an older one is written back as the current.
        const std::string again = encoding::encode(*s);
        if (in.size() > 3 && static_cast<uint8_t>(in[3]) == encoding::version) {
            check(again == in);
        }
        auto back = encoding::decode(again);
        check(back && encoding::encode(*back) == again);
    } else {
        check(!s.error().description().empty());
    }
}

// A client of the driver socket: the bytes at once and in two pieces (cut
// where the first byte says) get the same answers, and every answer is
// whole lines.
void fuzzDriverSocket(std::string_view in)
{
    if (in.empty()) {
        return;
    }
    const size_t cut = static_cast<unsigned char>(in[0]) % in.size();
    in.remove_prefix(1);
    orvane::nut::DriverState state;
    state.variables = {{"ups.status", "OL"}, {"battery.charge", "100"}, {"ups.model", "LI-1500"}};
    state.commands = {"beeper.toggle", "test.battery.start.quick"};
    state.dataFresh = true;

    orvane::nut::DriverConnection whole;
    const auto once = whole.receive(in, state, "4242");
    orvane::nut::DriverConnection split;
    auto first = split.receive(in.substr(0, std::min(cut, in.size())), state, "4242");
    std::string reply = first.reply;
    auto commands = first.commands;
    bool closed = first.close;
    if (!closed) {
        auto second = split.receive(in.substr(std::min(cut, in.size())), state, "4242");
        reply += second.reply;
        commands.insert(commands.end(), second.commands.begin(), second.commands.end());
        closed = second.close;
    }
    check(once.reply.empty() || once.reply.back() == '\n');
    if (!once.close && !closed) {
        check(reply == once.reply);
        check(commands == once.commands);
    }
}

// The replies of a NUT server, line by line, to a one-line request and to
// a LIST: whatever the server sends, each reader answers or waits, and a
// list answers once.
void fuzzNutReplies(std::string_view in)
{
    (void)orvane::nut::readOk(in.substr(0, in.find('\n')));
    orvane::nut::ListReader list({"VAR", "ups"});
    orvane::nut::Variables variables;
    int answers = 0;
    while (!in.empty() && answers == 0) {
        const size_t end = in.find('\n');
        const std::string_view line = in.substr(0, end);
        in = end == std::string_view::npos ? std::string_view{} : in.substr(end + 1);
        if (auto done = list.take(line)) {
            ++answers;
            if (*done) {
                for (const auto& item : **done) {
                    if (item.size() == 2) {
                        variables[item[0]] = item[1];
                    }
                }
            }
        }
    }
    const auto reading = orvane::nut::readUps(variables);
    if (reading.batteryChargePercent) {
        check(std::isfinite(*reading.batteryChargePercent));
    }
}

// Every reply an SMTP server's bytes hold, in order, and whether reading
// stopped, as the reader takes them all at once.
std::vector<std::string> smtpReplies(std::string_view bytes, size_t cut)
{
    orvane::mail::SmtpReplyReader reader;
    std::vector<std::string> out;
    for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        reader.append(piece);
        while (auto reply = reader.next()) {
            if (!*reply) {
                out.push_back("stopped");
                return out;
            }
            check((*reply)->code.size() <= 3 * 4);
            (void)orvane::mail::smtpExtensionsOf((*reply)->text);
            out.push_back((*reply)->code + "|" + (*reply)->text);
        }
    }
    return out;
}

// An SMTP server's replies: the same whether its bytes come at once or in
// two pieces (cut where the first byte says).
void fuzzSmtpReplies(std::string_view in)
{
    if (in.empty()) {
        return;
    }
    const size_t cut = static_cast<unsigned char>(in[0]) % in.size();
    in.remove_prefix(1);
    const auto whole = smtpReplies(in, in.size());
    check(smtpReplies(in, std::min(cut, in.size())) == whole);
}

// What a reader makes of a stream given in pieces cut at `cut`: each
// message's body, then "stopped" when it refused one.
std::vector<std::string> channelMessages(std::string_view bytes, size_t cut)
{
    orvane::channel::FrameReader reader;
    std::vector<std::string> out;
    for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        reader.append(piece);
        while (auto message = reader.next()) {
            if (!*message) {
                check(!message->error().description().empty());
                out.push_back("stopped");
                return out;
            }
            // What was read is written back and reads back to the same
            // bytes (compared as bytes: a NaN reading is not equal to itself).
            const std::string body = orvane::channel::encodeBody(**message);
            auto again = orvane::channel::decodeBody(body);
            check(again && orvane::channel::encodeBody(*again) == body);
            out.push_back(body);
        }
    }
    return out;
}

// The control channel's frames, as a client or the service sends them:
// the same messages whether the bytes come at once or in two pieces (cut
// where the first byte says).
void fuzzChannel(std::string_view in)
{
    if (in.empty()) {
        return;
    }
    const size_t cut = static_cast<unsigned char>(in[0]) % in.size();
    in.remove_prefix(1);
    check(channelMessages(in, std::min(cut, in.size())) == channelMessages(in, in.size()));
    (void)orvane::channel::checkHello(orvane::channel::decodeBody(in).value_or(orvane::channel::Message{}));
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
    case 6: fuzzDriverSocket(in); break;
    case 7: fuzzNutReplies(in); break;
    case 8: fuzzSmtpReplies(in); break;
    case 9: fuzzChannel(in); break;
    }
    return propertyHolds;
}

#ifdef ORVANE_LIBFUZZER_ENTRY
// ORVANE_FUZZ_PARSER=N gives every input to parser N whole, so that one
// parser at a time gets the fuzzer's time; unset, the first byte picks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int only = [] {
        const char* chosen = std::getenv("ORVANE_FUZZ_PARSER");
        return chosen != nullptr ? std::atoi(chosen) % parserCount : -1;
    }();
    if (only >= 0) {
        std::vector<uint8_t> selected(size + 1);
        selected[0] = static_cast<uint8_t>(only);
        std::copy(data, data + size, selected.begin() + 1);
        if (!fuzzParsersOnce(selected.data(), selected.size())) {
            std::abort();
        }
        return 0;
    }
    if (!fuzzParsersOnce(data, size)) {
        std::abort();
    }
    return 0;
}
#endif
