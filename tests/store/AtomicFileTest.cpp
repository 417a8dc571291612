#include "store/AtomicFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using orvane::store::writeFileAtomically;
using orvane::test::readText;
using orvane::test::TempDir;
using orvane::test::writeText;

namespace {
size_t entries(const std::filesystem::path& dir)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}
}  // namespace

TEST(AtomicFile, ReplacesTheWholeFile)
{
    TempDir dir;
    auto path = dir / "f.json";
    ASSERT_TRUE(writeFileAtomically(path, "first, longer"));
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    EXPECT_EQ(readText(path), "second");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, AFailedReplaceLeavesWhatWasThereAndNoTemporaryFile)
{
    TempDir dir;
    auto path = dir / "f.json";
    writeText(path / "inside", "old");  // a non-empty folder cannot be renamed over
    EXPECT_FALSE(writeFileAtomically(path, "new"));
    EXPECT_EQ(readText(path / "inside"), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}
