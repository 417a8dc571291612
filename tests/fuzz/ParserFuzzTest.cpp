// A short, repeatable fuzz run for the test suite: the seed corpus, then
// seeded random mutations of it, through the same entry point a
// coverage-guided fuzzer uses. Memory faults are caught by the sanitizers.
#include "ParserFuzzTarget.h"
#include "channel/ChannelMessage.h"
#include "controller/MonitorSnapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// A snapshot with a status, texts and a warning open, in its byte form.
std::string snapshotSeed()
{
    orvane::controller::MonitorSnapshot s;
    s.sequence = 42;
    s.connectionState = orvane::protocol::UpsConnectionState::connected;
    s.connectionLabel = "USB HID (VID_0665&PID_5161)";
    s.status = orvane::protocol::UpsStatus::parse("(230.0 230.0 230.0 025 50.0 27.0 30.0 00001001").value();
    s.beeperOn = true;
    s.identity.ratedBatteryVoltage = 24.0;
    s.batteryPercent = 100.0;
    s.shutdownWarning.phase = orvane::controller::ShutdownWarningState::Phase::awaitingDecision;
    s.shutdownWarning.reason = "電池電量過低,即將自動關機以保護資料";
    return orvane::controller::SnapshotEncoding::encode(s);
}

// A client's side of the control channel (its first byte says where the
// bytes are cut in two): its hello, a request and a decision.
std::string channelSeed()
{
    using namespace orvane::channel;
    Message request(Kind::request);
    request.body = {{"id", 2u}, {"op", "updateSettings"}, {"settings", {{"LoadWarningPercent", 70}}}};
    Message decision(Kind::shutdownDecision);
    decision.body = {{"id", 1u}, {"proceed", false}};
    return "\x13" + encodeFrame(helloMessage()) + encodeFrame(request) + encodeFrame(decision);
}

const std::vector<std::string> kSeeds = {
    "(230.0 230.0 230.0 025 50.0 27.0 30.0 00001001\r",
    "(@@@.@ 000.0 230.0 25.5 50.0 27.0 --.- 0000100\r",
    "#ACME POWER      LINE-1000  V2.10     \r",
    "#ACME UPS1 1.0",
    "#220.0 000 024.0 50.0",
    "#0x1p3 inf nan -0",
    R"({"SmtpPort": 465, "Language": "es", "LastConnectedVendorId": 1637, "ShutdownDelayMinutes": 2.5})",
    R"({"LoadWarningPercent": "90", "AutoStartOnBoot": null})",
    R"({"Tasks": [{"Enabled": true, "Days": [1, 3, 5], "ShutdownTime": "18:00:00", "RestoreTime": "8:0",
        "LastTriggeredDate": 787654321.5}],
        "SelfTestTasks": [{"Enabled": false, "Days": [0], "TestTime": "25:99:00", "TestType": 1, "TestMinutes": 5}]})",
    snapshotSeed(),
    channelSeed(),
    // A client of the driver socket (its first byte says where the bytes
    // are cut in two), and a NUT server's replies.
    "\x11GETPID\nDUMPALL\nINSTCMD beeper.toggle\nINSTCMD test.battery.start.quick TRACKING 1a2b\n"
    "SET TRACKING ON\nNOBROADCAST\nPING\n",
    "\x05\"quoted \\\"word\\\"\" \\\nLOGOUT\n",
    "OK TRACKING 1a2b\nBEGIN LIST VAR ups\nVAR ups ups.status \"OB LB\"\nVAR ups battery.charge \"12.5\"\n"
    "VAR ups input.voltage \"230.1\"\nVAR ups ups.model \"LI 1500\"\nEND LIST VAR ups\n",
    "ERR DATA-STALE\nBEGIN LIST VAR other\nEND LIST VAR ups\n",
    // An SMTP server's replies (the first byte says where they are cut).
    "\x07" "220 mail.example.org ESMTP\r\n250-mail.example.org\r\n250-STARTTLS\r\n250-AUTH=PLAIN LOGIN\r\n"
    "250 AUTH PLAIN\r\n334 VXNlcm5hbWU6\r\n235 2.7.0 ok\r\n5\r\n354-\xe6\xb8\xac\r\n",
};

std::string hexOf(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

#define RUN(bytes)                                                                                                     \
    do {                                                                                                               \
        const std::string& in_ = (bytes);                                                                              \
        ASSERT_TRUE(fuzzParsersOnce(reinterpret_cast<const uint8_t*>(in_.data()), in_.size())) << hexOf(in_);           \
    } while (0)

std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool)
{
    std::uniform_int_distribution<int> op(0, 5);
    std::uniform_int_distribution<int> byte(0, 255);
    int steps = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < steps; ++k) {
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (op(rng)) {
        case 0:  // flip a byte
            if (!s.empty()) {
                s[pos % s.size()] = static_cast<char>(byte(rng));
            }
            break;
        case 1:  // insert a byte
            s.insert(s.begin() + static_cast<long>(pos), static_cast<char>(byte(rng)));
            break;
        case 2:  // erase a run
            if (!s.empty()) {
                s.erase(pos % s.size(), 1 + rng() % 8);
            }
            break;
        case 3: {  // splice in a piece of another seed
            const std::string& other = pool[rng() % pool.size()];
            size_t from = other.empty() ? 0 : rng() % other.size();
            s.insert(pos, other.substr(from, 1 + rng() % 16));
            break;
        }
        case 4:  // interesting protocol characters
            s.insert(pos, 1, "(#@ \t\r\n:.,-+e\"{}[]0\x80\xff"[rng() % 21]);
            break;
        case 5:  // truncate
            s.resize(pos);
            break;
        }
    }
    return s;
}

// The parsers' folders in the fuzzer's corpus, in selector order.
constexpr const char* kCorpusFolders[parserCount] = {
    "status",      "identity",    "rating",       "settings", "schedules",
    "snapshot",    "nut_driver_socket", "nut_replies", "smtp_replies", "channel",
};

}  // namespace

// Every input of the fuzzer's corpus through the parser it was found for:
// the inputs a coverage-guided run kept, and those that once broke a parser.
TEST(ParserFuzz, CorpusOfEveryParser)
{
    namespace fs = std::filesystem;
    size_t inputs = 0;
    for (uint8_t selector = 0; selector < parserCount; ++selector) {
        const fs::path folder = fs::path(ORVANE_FUZZ_CORPUS_DIR) / kCorpusFolders[selector];
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string bytes(1, static_cast<char>(selector));
            bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            RUN(bytes);
            ++inputs;
        }
    }
    EXPECT_GE(inputs, size_t{parserCount});
}

TEST(ParserFuzz, SeedsAndSeededMutationsThroughEveryParser)
{
    std::mt19937 rng(20261213);
    for (const std::string& seed : kSeeds) {
        for (char selector = 0; selector < static_cast<char>(parserCount); ++selector) {
            RUN(selector + seed);
        }
    }
    for (int i = 0; i < 60000; ++i) {
        const std::string& seed = kSeeds[rng() % kSeeds.size()];
        char selector = static_cast<char>(rng() % parserCount);
        RUN(selector + mutate(seed, rng, kSeeds));
    }
    // Wholly random bytes too, of every short length.
    for (size_t len = 0; len < 64; ++len) {
        for (int k = 0; k < 50; ++k) {
            std::string s(len, '\0');
            for (char& c : s) {
                c = static_cast<char>(rng());
            }
            RUN(s);
        }
    }
}
