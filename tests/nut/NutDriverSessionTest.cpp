/*
 * Tests the NUT driver protocol as plain functions with no sockets. dumpLines and changeLines turn
 * DriverState values into protocol text. DriverConnection::receive takes raw bytes, the current
 * state and a pid string, and returns reply text, instant command requests and a close flag. A
 * connection keeps an unfinished line and the client's broadcast choice between calls, so the
 * order of receive calls matters. The tests cover dump and change output, every verb upsd sends,
 * lines split across reads, and dropping a line that never ends.
 */
#include "nut/NutDriverSession.h"

#include <gtest/gtest.h>

using namespace orvane::nut;

namespace {

// fresh sets only dataFresh, so the two states differ in the DATAOK/DATASTALE line alone.
DriverState state(bool fresh)
{
    DriverState s;
    s.variables = {{"ups.status", "OB LB"}, {"ups.load", "25"}};
    s.commands = {"beeper.toggle", "test.battery.start.quick"};
    s.dataFresh = fresh;
    return s;
}

TEST(NutDriverSession, DumpSaysEverythingAndWhetherItIsFresh)
{
    // Variables come out sorted by name (ups.load before ups.status) and commands sorted too. A
    // fresh dump ends with DATAOK just before DUMPDONE, while a stale one starts with DATASTALE.
    EXPECT_EQ(dumpLines(state(true)),
              "SETINFO ups.load \"25\"\n"
              "SETINFO ups.status \"OB LB\"\n"
              "ADDCMD beeper.toggle\n"
              "ADDCMD test.battery.start.quick\n"
              "DATAOK\n"
              "DUMPDONE\n");
    EXPECT_EQ(dumpLines(state(false)),
              "DATASTALE\n"
              "SETINFO ups.load \"25\"\n"
              "SETINFO ups.status \"OB LB\"\n"
              "ADDCMD beeper.toggle\n"
              "ADDCMD test.battery.start.quick\n"
              "DUMPDONE\n");
}

TEST(NutDriverSession, UpdatesCarryOnlyWhatChanged)
{
    const DriverState before = state(true);
    DriverState after = before;
    after.variables["ups.status"] = "OL";
    after.variables.erase("ups.load");
    after.variables["battery.charge"] = "80";
    after.commands = {"test.battery.start.quick", "test.battery.stop"};
    // The order is SETINFO for new or changed values, then DELINFO for removed ones, then ADDCMD,
    // then DELCMD, each group sorted by name.
    EXPECT_EQ(changeLines(before, after),
              "SETINFO battery.charge \"80\"\n"
              "SETINFO ups.status \"OL\"\n"
              "DELINFO ups.load\n"
              "ADDCMD test.battery.stop\n"
              "DELCMD beeper.toggle\n");
    // Equal states produce no text at all.
    EXPECT_EQ(changeLines(before, before), "");

    // Stale is said before anything else changes; fresh after the new values.
    DriverState stale = before;
    stale.dataFresh = false;
    // Only freshness changed, so the output is the single DATASTALE line.
    EXPECT_EQ(changeLines(before, stale), "DATASTALE\n");
    const std::string backAndChanged = changeLines(stale, after);
    // Going from stale back to fresh, the value lines come first and DATAOK comes last, after
    // DELCMD.
    EXPECT_TRUE(backAndChanged.starts_with("SETINFO battery.charge")) << backAndChanged;
    EXPECT_TRUE(backAndChanged.ends_with("DELCMD beeper.toggle\nDATAOK\n")) << backAndChanged;
}

TEST(NutDriverSession, AnswersWhatUpsdAsks)
{
    const DriverState s = state(true);
    // Each case gets a new DriverConnection, so no unfinished line or broadcast choice carries
    // over. The "4242" below is what GETPID must answer with.
    const struct {
        const char* name;
        std::string sent;
        std::string reply;
        std::vector<InstantCommandRequest> commands;
        bool close;
    } cases[] = {
        {"ping", "PING\n", "PONG\n", {}, false},
        {"any case", "ping\n", "PONG\n", {}, false},
        {"a line in pieces waits for its end", "PI", "", {}, false},
        {"two lines at once", "PING\nGETPID\n", "PONG\nPID 4242\n", {}, false},
        {"one value", "DUMPVALUE ups.status\n", "SETINFO ups.status \"OB LB\"\nDUMPDONE\n", {}, false},
        {"a value not known", "DUMPVALUE ups.temperature\n", "DUMPDONE\n", {}, false},
        {"status", "DUMPSTATUS\n", "SETINFO ups.status \"OB LB\"\nDUMPDONE\n", {}, false},
        {"a command", "INSTCMD test.battery.start.quick\n", "",
         {{"test.battery.start.quick", std::nullopt, std::nullopt}}, false},
        {"a tracked command with a parameter", "INSTCMD beeper.toggle 10 TRACKING 1bd3\n", "",
         {{"beeper.toggle", "10", "1bd3"}}, false},
        {"a command not offered, tracked", "INSTCMD load.off TRACKING 7\n", "TRACKING 7 2\n", {}, false},
        {"a command not offered", "INSTCMD load.off\n", "", {}, false},
        {"too many parameters", "INSTCMD beeper.toggle 1 2\n", "", {}, false},
        {"nothing is writable", "SET ups.id \"Data room\" TRACKING 2ded\n", "TRACKING 2ded 2\n", {}, false},
        {"unknown verbs are ignored", "FROBNICATE now\nPING\n", "PONG\n", {}, false},
        {"a malformed line is ignored", "SET x \"open\nPING\n", "PONG\n", {}, false},
        {"logout", "LOGOUT\nPING\n", "OK Goodbye\n", {}, true},
    };
    // In the cases above, "too many parameters" and the untracked "a command not offered" give
    // neither a reply nor a command. The unterminated quote drops only its own line. After LOGOUT,
    // the PING in the same data is not answered.
    for (const auto& c : cases) {
        DriverConnection connection;
        // All of sent is passed in one call, so several lines in one read are handled in order.
        const auto out = connection.receive(c.sent, s, "4242");
        EXPECT_EQ(out.reply, c.reply) << c.name;
        EXPECT_EQ(out.commands, c.commands) << c.name;
        EXPECT_EQ(out.close, c.close) << c.name;
    }
}

TEST(NutDriverSession, LinesAcrossReadsAndBroadcastChoice)
{
    const DriverState s = state(true);
    DriverConnection connection;
    // "DUMP" has no newline yet, so it is kept and nothing is answered.
    EXPECT_EQ(connection.receive("DUMP", s, "1").reply, "");
    // "ALL\n" completes DUMPALL, and "PI" is kept for the next call.
    EXPECT_EQ(connection.receive("ALL\nPI", s, "1").reply, dumpLines(s));
    EXPECT_EQ(connection.receive("NG\n", s, "1").reply, "PONG\n");

    // A new connection wants updates. BROADCAST with no argument or 1 turns them on, while
    // NOBROADCAST or BROADCAST 0 turns them off.
    EXPECT_TRUE(connection.wantsUpdates());
    connection.receive("NOBROADCAST\n", s, "1");
    EXPECT_FALSE(connection.wantsUpdates());
    connection.receive("BROADCAST\n", s, "1");
    EXPECT_TRUE(connection.wantsUpdates());
    connection.receive("BROADCAST 0\n", s, "1");
    EXPECT_FALSE(connection.wantsUpdates());
    connection.receive("BROADCAST 1\n", s, "1");
    EXPECT_TRUE(connection.wantsUpdates());
}

TEST(NutDriverSession, AClientThatNeverEndsItsLineIsDropped)
{
    const DriverState s = state(true);
    DriverConnection connection;
    const std::string chunk(4096, 'a');
    bool closed = false;
    std::size_t sent = 0;
    // The bound of twice maxLineBytes ends the loop even if the connection never closes, so a
    // failure is reported rather than looping forever.
    while (!closed && sent <= 2 * DriverConnection::maxLineBytes) {
        const auto out = connection.receive(chunk, s, "1");
        sent += chunk.size();
        closed = out.close;
        // No reply is ever produced for a line that has not ended.
        EXPECT_EQ(out.reply, "");
    }
    EXPECT_TRUE(closed);
    // The close comes within one chunk after the unfinished line passes maxLineBytes.
    EXPECT_LE(sent, DriverConnection::maxLineBytes + chunk.size());

    // A line of the greatest lawful length is still answered.
    DriverConnection patient;
    // 7 + 512 + 2 + 200 + 1 = 722 bytes in one call. This line must be handled without closing the
    // connection.
    std::string longest = "SET x \"";
    longest += std::string(512, 'b') + "\" " + std::string(200, ' ') + "\n";
    EXPECT_FALSE(patient.receive(longest, s, "1").close);
}

}  // namespace
