// Files that exist but cannot be loaded: told apart from missing ones, and
// moved aside so that no save overwrites them.

#include "store/AppSettings.h"
#include "store/DamagedFile.h"
#include "store/ScheduleStore.h"

#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane::store {
namespace {

namespace fs = std::filesystem;
using orvane::test::readText;
using orvane::test::TempDir;
using orvane::test::writeText;

// 2024-05-01T08:15:30Z.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1714551330));

std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(LoadChecked, TellsDamagedFilesFromMissingOnes)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> prepare;
        bool damaged;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, false},
        {"a folder in the file's place", [](const fs::path& f) { fs::create_directories(f); }, false},
        {"valid", [](const fs::path& f) { writeText(f, R"({"Tasks": [], "SelfTestTasks": [], "SmtpPort": 25})"); },
         false},
        {"empty", [](const fs::path& f) { writeText(f, ""); }, true},
        {"truncated", [](const fs::path& f) { writeText(f, R"({"Tasks": [], "SelfTestTa)"); }, true},
        {"garbage", [](const fs::path& f) { writeText(f, "\x7f" "ELF\x02\x01"); }, true},
        {"wrong type", [](const fs::path& f) { writeText(f, R"({"LoadWarningPercent": "85", "Tasks": 1})"); }, true},
        {"dangling link", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "nowhere", f); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "file.json";
        c.prepare(file);
        EXPECT_EQ(AppSettings::loadChecked(file).damaged, c.damaged);
        EXPECT_EQ(ScheduleStore::loadChecked(file).damaged, c.damaged);
        EXPECT_EQ(AppSettings::loadChecked(file).value, AppSettings::load(file));
    }
}

// Mode 000: a file that is there but cannot be read (in a child whose
// permissions count, as the tests may run as root).
TEST(LoadChecked, UnreadableFileIsDamaged)
{
    const std::string outcome = orvane::test::inChild(
        [] {
            TempDir dir;
            writeText(dir / "settings.json", R"({"SmtpPort": 25})");
            fs::permissions(dir / "settings.json", fs::perms::none);
            const bool damaged = AppSettings::loadChecked(dir / "settings.json").damaged;
            auto moved = setAsideDamagedFile(dir / "settings.json", kNow);
            fs::permissions(dir.path(), fs::perms::owner_all);
            return std::string(damaged ? "damaged" : "not damaged") + ", " +
                   (moved ? moved->filename().string() : moved.error().message());
        },
        orvane::test::ChildLimits::unprivileged());
    EXPECT_EQ(outcome, "damaged, settings.json.damaged-20240501T081530Z");
}

TEST(SetAsideDamagedFile, MovesTheFileAsideAndKeepsTheNewestCopies)
{
    TempDir dir;
    const fs::path file = dir / "settings.json";
    writeText(dir / "schedules.json.damaged-20200101T000000Z", "another file's copy");
    // Two in the same second, two more the same second two days later, a
    // fifth another two days on.
    const int daysLater[] = {0, 0, 2, 2, 4};
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        const std::string content = "copy " + std::to_string(i);
        writeText(file, content);
        auto moved = setAsideDamagedFile(file, kNow + std::chrono::hours(24 * daysLater[i]));
        ASSERT_TRUE(moved) << moved.error().message();
        EXPECT_EQ(readText(*moved), content);
        expected.push_back(moved->filename().string());
    }
    EXPECT_EQ(expected[0], "settings.json.damaged-20240501T081530Z");
    EXPECT_EQ(expected[1], "settings.json.damaged-20240501T081530Z-2");
    EXPECT_EQ(expected[2], "settings.json.damaged-20240503T081530Z");
    EXPECT_FALSE(fs::exists(file));
    // The newest three of this file; the other file's copy is not counted.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"schedules.json.damaged-20200101T000000Z", expected[2],
                                                          expected[3], expected[4]}));
}

// A linked file is moved aside where it lives; the link then names the
// place where the fresh file will be written.
TEST(SetAsideDamagedFile, MovesTheFileALinkNames)
{
    TempDir dir;
    writeText(dir / "kept/settings.json", "{broken");
    fs::create_directories(dir / "data");
    fs::create_symlink(dir / "kept/settings.json", dir / "data/settings.json");
    auto moved = setAsideDamagedFile(dir / "data/settings.json", kNow);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, dir / "kept/settings.json.damaged-20240501T081530Z");
    EXPECT_EQ(readText(*moved), "{broken");
    EXPECT_TRUE(fs::is_symlink(dir / "data/settings.json"));
}

}  // namespace
}  // namespace orvane::store
