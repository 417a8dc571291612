/*
 * Exercises the pure framing helpers of both transports without any device. The HID side cuts a
 * command into fixed 8-byte reports, and recovers one reply line from raw input bytes, optionally
 * limited to the marker expected for the command. The string-descriptor side maps a command to a
 * descriptor index, flags action indices, derives the request length, and decodes the UTF-16
 * payload to UTF-8.
 */
#include "transport/CypressHidFraming.h"
#include "transport/IndexedStringFraming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::transport {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CypressHidFramingTest, ChunkCommandCutsIntoWholeZeroPaddedReports)
{
    struct Case {
        std::string command;
        size_t reports;
    };
    // The report count is the length rounded up to whole 8-byte reports: 8 bytes fit in one, 9
    // need two, 17 need three, and an empty command yields no report.
    const Case cases[] = {
        {"", 0},
        {"Q1\r", 1},
        {"12345678", 1},
        {"S05R0120\r", 2},
        {"0123456789ABCDEF", 2},
        {"0123456789ABCDEFG", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto chunks = CypressHidFraming::chunkCommand(c.command);
        EXPECT_EQ(chunks.size(), c.reports);
        std::string joined;
        for (const auto& chunk : chunks) {
            EXPECT_EQ(chunk.size(), 8u);
            joined.append(chunk.begin(), chunk.end());
        }
        std::string padded = c.command;
        // The expected bytes are the command followed by NULs up to the end of the last report, so
        // both the content and the padding value are checked.
        padded.resize(c.reports * 8, '\0');
        EXPECT_EQ(joined, padded);
    }
}

TEST(CypressHidFramingTest, ExtractResponse)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> line;
    };
    // A line starts at the first '(' or '#', or at byte 0 when neither occurs. NUL bytes are
    // dropped, and the line ends before the first carriage return after its start. A carriage
    // return that lies only before the marker, as in the stale-tail cases, does not count, and
    // then no line is returned.
    const Case cases[] = {
        {"leading zero", {0x00, 0x28, 0x32, 0x33, 0x30, 0x0D}, "(230"},
        {"no start marker starts at 0", {0x41, 0x42, 0x0D}, "AB"},
        {"no carriage return", {0x28, 0x32, 0x33, 0x30}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"zeros inside are dropped", {0x28, 0x32, 0x00, 0x00, 0x33, 0x0D}, "(23"},
        {"stale tail before the reply", {'0', '1', '\r', 0, 0, '(', '2', '3', '0', '\r'}, "(230"},
        {"stale tail without marker, no CR in reply", {'0', '1', '\r', '(', '2'}, std::nullopt},
        {"hash marker", {'x', '#', '2', '2', '0', '\r', '(', '\r'}, "#220"},
        {"first marker wins", {'(', '1', '#', '2', '\r'}, "(1#2"},
        {"ends at the first CR", {'(', '1', '\r', '2', '\r'}, "(1"},
        {"bytes above 0x7F are Latin-1", {'(', 0xB0, 0xFF, '\r'}, "(\xC2\xB0\xC3\xBF"},
    };
    // Bytes above 0x7F are read as Latin-1 code points, so each one comes back as a two-byte UTF-8
    // sequence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CypressHidFraming::extractResponse(c.bytes), c.line);
    }
}

// A reply starts with the marker of the command it answers; another
// command's reply in the same bytes is passed over, never returned.
TEST(CypressHidFramingTest, ExtractResponseAcceptsOnlyTheCommandsOwnMarker)
{
    const std::string status = "(230.0 230.0 230.0 025 50.0 27.0 30.0 00000001\r";
    const std::string identity = "#ORVANE SIM      LI-1500    V2.10     \r";
    auto bytes = [](std::string text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        const char* name;
        std::string command;
        Bytes bytes;
        std::optional<std::string> line;
    };
    // With replyMarker(command), identity and rating queries skip a preceding status line and the
    // status query skips a preceding identity line. When only the other command's marker is
    // present, no line is returned. With no marker at all, the line starts at byte 0. For the test
    // command, the first marker wins, as in the one-argument form. The substr calls strip the
    // trailing carriage return.
    const Case cases[] = {
        {"identity after a late status", "I\r", bytes(status + identity), identity.substr(0, identity.size() - 1)},
        {"rating after a late status", "F\r", bytes(status + "#220.0 006 024.0 60.0\r"), "#220.0 006 024.0 60.0"},
        {"status after a late identity", "Q1\r", bytes(identity + status), status.substr(0, status.size() - 1)},
        {"only a late status for the identity", "I\r", bytes(status), std::nullopt},
        {"only a late identity for the status", "Q1\r", bytes(identity), std::nullopt},
        {"no marker at all", "Q1\r", bytes("UPS No Ack\r"), "UPS No Ack"},
        {"action commands keep the first marker", "T\r", bytes(status + identity),
         status.substr(0, status.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CypressHidFraming::extractResponse(c.bytes, CypressHidFraming::replyMarker(c.command)), c.line);
    }
}

TEST(CypressHidFramingTest, HexDump)
{
    // Each byte becomes two upper-case hex digits, separated by single spaces with none trailing.
    EXPECT_EQ(CypressHidFraming::hex(Bytes{0x51, 0x31, 0x0D}), "51 31 0D");
    EXPECT_EQ(CypressHidFraming::hex(Bytes{0x00, 0xAB, 0xFF}), "00 AB FF");
    EXPECT_EQ(CypressHidFraming::hex(Bytes{}), "");
}

TEST(IndexedStringFramingTest, CommandIndexMap)
{
    struct Case {
        std::string command;
        std::optional<uint32_t> index;
    };
    // Commands arrive here without a carriage return. Only the exact upper-case forms map, and
    // every T followed by exactly two ASCII digits shares index 6.
    const Case cases[] = {
        {"Q1", 3},
        {"T", 4},
        {"TL", 5},
        {"T05", 6},
        {"T00", 6},
        {"T99", 6},
        {"Q", 7},
        {"CT", 11},
        {"I", 12},
        {"F", 13},
        // Unsupported: one or three digits, case, shutdown and cancel, empty,
        // a second carriage return, digits outside ASCII.
        {"T5", std::nullopt},
        {"T100", std::nullopt},
        {"T0A", std::nullopt},
        {"q1", std::nullopt},
        {"S05", std::nullopt},
        {"S05R0001", std::nullopt},
        {"C", std::nullopt},
        {"", std::nullopt},
        {"Q1\r", std::nullopt},
        {"T\xD9\xA0\xD9\xA5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto index = IndexedStringFraming::mapCommandToIndex(c.command);
        if (c.index) {
            ASSERT_TRUE(index.has_value());
            EXPECT_EQ(*index, *c.index);
        } else {
            ASSERT_FALSE(index.has_value());
            EXPECT_EQ(index.error().command, c.command);
        }
    }
}

TEST(IndexedStringFramingTest, ActionCommandsAreTheTestsBeeperAndCancel)
{
    // The scan runs well past the largest mapped index, so any extra index reported as an action
    // is caught.
    for (uint32_t index = 0; index < 300; ++index) {
        bool expected = index == 4 || index == 5 || index == 6 || index == 7 || index == 11;
        EXPECT_EQ(IndexedStringFraming::isActionCommand(index), expected) << index;
    }
}

TEST(IndexedStringFramingTest, BufferLengthCarriesTimedTestMinutesAsPackedBcd)
{
    struct Case {
        std::string command;
        uint32_t index;
        int64_t length;
    };
    // Only the timed test changes the length: 98 plus the minutes read as one packed BCD byte. So
    // T05 gives 98+0x05=103, T10 gives 98+0x10=114 and T99 gives 98+0x99=251, while the other
    // commands here use 100. Index 6 without two digits gives no length at all.
    const Case cases[] = {
        {"Q1", 3, 100}, {"I", 12, 100}, {"TL", 5, 100}, {"T00", 6, 98},
        {"T05", 6, 103}, {"T10", 6, 114}, {"T99", 6, 251},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(IndexedStringFraming::bufferLength(c.command, c.index), c.length);
    }
    EXPECT_FALSE(IndexedStringFraming::bufferLength("T", 6).has_value());
    EXPECT_FALSE(IndexedStringFraming::bufferLength("Txy", 6).has_value());
}

TEST(IndexedStringFramingTest, DecodeResponse)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int64_t length;
        std::string text;
    };
    // The first two bytes are a header whose values are ignored. The payload runs from byte 2 up
    // to `length` as little-endian UTF-16 units and is returned as UTF-8. A length of 2 or less,
    // or a buffer shorter than the length, gives an empty string, never a partial one.
    const Case cases[] = {
        {"ascii", {10, 3, '(', 0, '2', 0, '3', 0, '0', 0}, 10, "(230"},
        {"header values ignored", {0, 0, 'A', 0}, 4, "A"},
        {"length below 2", {2, 3}, 1, ""},
        {"only the header", {2, 3, 'A', 0}, 2, ""},
        {"buffer shorter than the length", {6, 3, 'A', 0}, 6, ""},
        {"length shorter than the buffer", {6, 3, 'A', 0, 'B', 0}, 4, "A"},
        {"odd trailing byte has a zero high byte", {5, 3, 'A', 0, 'B'}, 5, "AB"},
        {"trailing NULs removed, leading and inner kept",
         {12, 3, 0, 0, 'A', 0, 0, 0, 'B', 0, 0, 0, 0, 0}, 14, std::string("\0A\0B", 4)},
        {"non-ASCII", {4, 3, 0xB0, 0x00, 0x2D, 0x4E}, 6, "\xC2\xB0\xE4\xB8\xAD"},
        {"surrogate pair", {6, 3, 0x3D, 0xD8, 0x0A, 0xDE}, 6, "\xF0\x9F\x98\x8A"},
        {"lone surrogate becomes U+FFFD", {6, 3, 0x3D, 0xD8, 'A', 0}, 6, "\xEF\xBF\xBD" "A"},
    };
    // A high surrogate followed by a low one joins into a single four-byte UTF-8 character. An
    // unpaired one becomes U+FFFD, and decoding goes on with the next unit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IndexedStringFraming::decodeResponse(c.bytes, c.length), c.text);
    }
}

}  // namespace
}  // namespace orvane::transport
