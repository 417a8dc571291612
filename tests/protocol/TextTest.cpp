/*
 * Checks the UTF-8 helpers against one table. utf8Scalars walks the bytes and yields each scalar
 * with its begin and end offsets. Each byte that cannot start a well-formed sequence becomes
 * U+FFFD covering just that byte. decodeUtf8 and sanitizedUtf8 must agree with that walk, and
 * isValidUtf8 with whether any replacement was needed.
 */
#include "protocol/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane::protocol::text;

TEST(TextTest, Utf8IsReadOneScalarOrOneInvalidByteAtATime)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::vector<char32_t> scalars;
        std::vector<size_t> ends;  // byte offset after each scalar
    };
    // A rejected sequence advances by one byte only. A cut-short sequence, an overlong form, a
    // surrogate or a value past U+10FFFF therefore gives one U+FFFD per byte, not one per
    // sequence.
    const std::vector<Case> cases = {
        {"empty", "", true, {}, {}},
        {"ASCII", "Q1", true, {'Q', '1'}, {1, 2}},
        {"two, three and four bytes", "\xC3\xA9\xE9\x9B\xBB\xF0\x9F\x94\x8B", true, {0xE9, 0x96FB, 0x1F50B}, {2, 5, 9}},
        {"stray continuation byte", "a\x80" "b", false, {'a', 0xFFFD, 'b'}, {1, 2, 3}},
        {"sequence cut short at the end", "a\xE9\x9B", false, {'a', 0xFFFD, 0xFFFD}, {1, 2, 3}},
        {"overlong slash", "\xC0\xAF", false, {0xFFFD, 0xFFFD}, {1, 2}},
        {"surrogate", "\xED\xA0\x80", false, {0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3, 4}},
        {"not UTF-8 at all", "\xff\xfe", false, {0xFFFD, 0xFFFD}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        std::vector<char32_t> scalars;
        std::vector<size_t> ends;
        // Each scalar must begin where the previous one ended, so the offsets cover the input with
        // no gap or overlap.
        size_t expectedBegin = 0;
        for (const Utf8Scalar& s : utf8Scalars(c.bytes)) {
            EXPECT_EQ(s.begin, expectedBegin);
            expectedBegin = s.end;
            scalars.push_back(s.value);
            ends.push_back(s.end);
        }
        EXPECT_EQ(scalars, c.scalars);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(decodeUtf8(c.bytes), c.scalars);

        // Sanitising keeps valid text as it is and writes every scalar back.
        std::string rewritten;
        // Re-encoding the expected scalars gives what sanitizedUtf8 must return, with each invalid
        // byte replaced by the three-byte encoding of U+FFFD.
        for (char32_t s : c.scalars) {
            appendUtf8(rewritten, s);
        }
        EXPECT_EQ(sanitizedUtf8(c.bytes), rewritten);
        EXPECT_TRUE(isValidUtf8(rewritten));
        if (c.valid) {
            EXPECT_EQ(rewritten, c.bytes);
        }
    }
}
