/*
 * Tests that `writeFileAtomically` either replaces a file's whole content or leaves the old
 * content, and never leaves a temporary file beside it. It also checks that missing parent folders
 * are created with mode 0700, and that a symbolic link, even a dangling one, is kept while the
 * file it names is written. Failures must report the system's own error text; cases where
 * permissions must count or file size is limited run in a child through `inChild` with
 * `ChildLimits`. `removeLeftoverTemporaryFiles` must delete only regular files whose names match
 * the pattern for the given file. The `entries` helper proves no stray file remains.
 */
#include "store/AtomicFile.h"

#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using orvane::store::writeFileAtomically;
using orvane::test::readText;
using orvane::test::TempDir;
using orvane::test::writeText;

namespace {
// Counts the direct entries of `dir` without recursing, by measuring the distance from a
// `directory_iterator` to the default end iterator; "." and ".." are not included.
size_t entries(const std::filesystem::path& dir)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}
}  // namespace

TEST(AtomicFile, ReplacesTheWholeFile)
{
    TempDir dir;
    auto path = dir / "f.json";
    // The first content is longer than the second, so a write that overwrote in place without
    // truncating would leave trailing bytes, and reading back exactly "second" would fail.
    ASSERT_TRUE(writeFileAtomically(path, "first, longer"));
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    EXPECT_EQ(readText(path), "second");
    // A single entry means the temporary file used for the write was renamed onto `path`, not left
    // behind.
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, AFailedReplaceLeavesWhatWasThereAndNoTemporaryFile)
{
    TempDir dir;
    auto path = dir / "f.json";
    writeText(path / "inside", "old");  // a non-empty folder cannot be renamed over
    EXPECT_FALSE(writeFileAtomically(path, "new"));
    EXPECT_EQ(readText(path / "inside"), "old");
    // The one entry is the folder `f.json` itself, so the failed attempt also removed its
    // temporary file.
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, MissingFoldersAreCreatedForTheOwnerOnly)
{
    TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "data/edition/f.json", "x"));
    for (const char* folder : {"data", "data/edition"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
        // Masking with 0777 drops the file-type bits, so 0700 means read, write and search for the
        // owner and nothing for group or others; both intermediate folders are checked.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// A settings file kept elsewhere through a link stays there: the link is
// kept and the file it names is replaced.
TEST(AtomicFile, WritesThroughASymbolicLink)
{
    TempDir dir;
    writeText(dir / "kept/settings.json", "old");
    std::filesystem::create_directories(dir / "data");
    // A relative target is resolved from the link's own folder `data`, so it names
    // `kept/settings.json`.
    std::filesystem::create_symlink("../kept/settings.json", dir / "data/settings.json");
    // This target does not exist yet, so the write must create it rather than replace the link
    // with a regular file.
    std::filesystem::create_symlink(dir / "kept/absent.json", dir / "data/dangling.json");

    ASSERT_TRUE(writeFileAtomically(dir / "data/settings.json", "new"));
    ASSERT_TRUE(writeFileAtomically(dir / "data/dangling.json", "created"));

    EXPECT_TRUE(std::filesystem::is_symlink(dir / "data/settings.json"));
    EXPECT_EQ(readText(dir / "kept/settings.json"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "data/dangling.json"));
    EXPECT_EQ(readText(dir / "kept/absent.json"), "created");
}

// Each way a write fails gives the system's reason and leaves the old
// file; read-only folders and full disks are met in a child process whose
// permissions count and whose files cannot grow.
TEST(AtomicFile, FailuresGiveTheirReason)
{
    struct Case {
        const char* name;
        orvane::test::ChildLimits limits;
        std::function<void(const std::filesystem::path& dir)> prepare;
        std::string reason;
    };
    // Each expected outcome is just the errc message, so any ", old file lost" or ", temporary
    // file left" suffix also fails the case. The read-only case needs an unprivileged child
    // because root ignores folder modes. The 4-byte size limit is below the length of the text
    // written at 104, so the write fails with file_too_large.
    const Case cases[] = {
        {"a folder in the file's place", {},
         [](const auto& dir) {
             std::filesystem::remove(dir / "f.json");
             writeText(dir / "f.json/inside", "old");
         },
         std::make_error_code(std::errc::is_a_directory).message()},
        {"read-only folder", orvane::test::ChildLimits::unprivileged(),
         [](const auto& dir) { std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec); },
         std::make_error_code(std::errc::permission_denied).message()},
        {"full disk", orvane::test::ChildLimits::fileSizeAtMost(4), [](const auto&) {},
         std::make_error_code(std::errc::file_too_large).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = orvane::test::inChild(
            [&] {
                TempDir dir;
                writeText(dir / "f.json", "old");
                c.prepare(dir.path());
                auto written = writeFileAtomically(dir / "f.json", "new and longer than four bytes");
                std::string text = written ? "written" : written.error().message();
                // Owner rights are restored before checking, so the read-only case can still be
                // read, listed and removed by `TempDir`.
                std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
                // In the folder case `f.json` is not a regular file, so the content check is
                // skipped and only the entry count applies.
                if (std::filesystem::is_regular_file(dir / "f.json") && readText(dir / "f.json") != "old") {
                    text += ", old file lost";
                }
                if (entries(dir.path()) != 1) {
                    text += ", temporary file left";
                }
                return text;
            },
            c.limits);
        EXPECT_EQ(outcome, c.reason);
    }
}

TEST(AtomicFile, LeftoverTemporaryFilesOfInterruptedWritesAreRemoved)
{
    TempDir dir;
    const std::vector<std::string> kept = {"settings.json", ".settings.json.toolong", ".settings.json.12345",
                                           ".schedules.json.AbC123", "settings.json.damaged-20240501T081530Z",
                                           ".settings.json.Dir123"};
    for (const auto& name : kept) {
        writeText(dir / name, "x");
    }
    std::filesystem::remove(dir / ".settings.json.Dir123");
    std::filesystem::create_directory(dir / ".settings.json.Dir123");  // not a file: not ours
    writeText(dir / ".settings.json.AbC123", "password inside");
    writeText(dir / ".settings.json.zz9ZZ9", "");

    // Only `.settings.json.AbC123` and the empty `.settings.json.zz9ZZ9` go: here, regular files
    // whose names end in six letters or digits. Suffixes of five or seven characters, another
    // file's prefix, the damaged copy and the directory are kept; the content of a file does not
    // matter.
    EXPECT_EQ(orvane::store::removeLeftoverTemporaryFiles(dir / "settings.json"), 2);
    EXPECT_EQ(entries(dir.path()), kept.size());
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }

    // Through a link, next to the file it names.
    writeText(dir / "kept/.settings.json.q1w2e3", "x");
    std::filesystem::create_directory(dir / "linked");
    std::filesystem::create_symlink(dir / "kept/settings.json", dir / "linked/settings.json");
    // The link dangles, since nothing was written at `kept/settings.json`, yet its target folder
    // is still searched and the one leftover there is removed.
    EXPECT_EQ(orvane::store::removeLeftoverTemporaryFiles(dir / "linked/settings.json"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "kept/.settings.json.q1w2e3"));
}
