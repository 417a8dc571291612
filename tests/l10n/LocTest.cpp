/*
 * Tests the language list and Loc. Loc reads the starting language from a JSON settings file,
 * notifies observers on every setLanguage call and writes only the Language key back. The LocFile
 * fixture gives each test its own temporary folder, with helpers to write, read and inspect the
 * file. The tests check what gets written and when it is written relative to notification. They
 * also cover a file that is missing, undecodable or unwritable, and the case where a change writer
 * takes over the writing.
 */
#include "l10n/AppLanguage.h"
#include "l10n/Loc.h"
#include "store/AppSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::l10n {
namespace {

namespace fs = std::filesystem;

TEST(AppLanguage, CasesInMenuOrderWithTheirTexts)
{
    struct Case {
        AppLanguage language;
        std::string_view raw, display, shortText;
    };
    const Case cases[] = {
        {AppLanguage::zh, "zh", "繁體中文", "中文"},
        {AppLanguage::en, "en", "English", "EN"},
        {AppLanguage::es, "es", "Español", "ES"},
    };
    auto all = allLanguages();
    // The cases array doubles as the expected menu order, so it must list languages in the order
    // allLanguages returns them.
    ASSERT_EQ(all.size(), std::size(cases));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], cases[i].language);
        EXPECT_EQ(rawValue(cases[i].language), cases[i].raw);
        EXPECT_EQ(displayName(cases[i].language), cases[i].display);
        EXPECT_EQ(shortLabel(cases[i].language), cases[i].shortText);
    }
}

TEST(AppLanguage, FromRawValueIsExact)
{
    EXPECT_EQ(languageFromRawValue("zh"), AppLanguage::zh);
    EXPECT_EQ(languageFromRawValue("en"), AppLanguage::en);
    EXPECT_EQ(languageFromRawValue("es"), AppLanguage::es);
    // Case changes, surrounding spaces, regional tags and display names all fail: only the exact
    // raw codes map to a language.
    for (std::string_view raw : {"EN", "Es", "fr", " en", "en ", "", "zh-TW", "繁體中文", "English"}) {
        EXPECT_EQ(languageFromRawValue(raw), std::nullopt) << '"' << raw << '"';
    }
}

// A fresh folder for one test's settings file, removed afterwards.
class LocFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "orvane-loc-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer in place, so pattern holds the
        // created folder's name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "settings.json";
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing when the folder is already gone or
        // cannot be removed.
        fs::remove_all(dir_, ec);
    }

    void write(const std::string& text) const
    {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }
    std::string read() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::optional<std::string> languageInFile() const
    {
        // A missing file yields nullopt; a present file that is not JSON or lacks a string
        // Language makes parse or at throw, failing the test.
        if (!fs::exists(path_)) {
            return std::nullopt;
        }
        return nlohmann::json::parse(read()).at("Language").get<std::string>();
    }
    static AppLanguage defaultLanguage()
    {
        // The language Loc should start with when the file gives no usable one: the AppSettings
        // default's code, or zh if that code is not recognized.
        return languageFromRawValue(store::AppSettings().language).value_or(AppLanguage::zh);
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(LocFile, StartsWithTheLanguageOfTheFile)
{
    struct Case {
        std::optional<std::string> file;  // none: no file at all
        AppLanguage expected;
    };
    // Two fallbacks are told apart. A Language string that is not an exact code falls back to zh.
    // A missing, null or non-string value, or a file that is not JSON, falls back to
    // defaultLanguage().
    const Case cases[] = {
        {R"({"Language":"en"})", AppLanguage::en},
        {R"({"Language":"es"})", AppLanguage::es},
        {R"({"Language":"zh"})", AppLanguage::zh},
        {R"({"Language":"EN"})", AppLanguage::zh},
        {R"({"Language":"fr"})", AppLanguage::zh},
        {R"({"Language":""})", AppLanguage::zh},
        {R"({"SmtpPort":465})", defaultLanguage()},
        {R"({"Language":null})", defaultLanguage()},
        // Undecodable files count as absent.
        {R"({"Language":5})", defaultLanguage()},
        {"not json", defaultLanguage()},
        {std::nullopt, defaultLanguage()},
    };
    for (const Case& c : cases) {
        // Clears the previous case's file; fs::remove returns false rather than throwing when
        // there is none.
        fs::remove(path_);
        if (c.file) {
            write(*c.file);
        }
        Loc loc(path_);
        EXPECT_EQ(loc.language(), c.expected) << c.file.value_or("(no file)");
    }
}

TEST_F(LocFile, ReselectingTheCurrentLanguageNotifiesButWritesNothing)
{
    // Compact, with an unknown key: any rewrite would change these bytes.
    const std::string original = R"({"Language":"es","SmtpHost":"mail.example.org","Extra":1})";
    write(original);
    // The modification time is taken before Loc exists, so even a byte-identical rewrite would
    // show up.
    auto before = fs::last_write_time(path_);

    Loc loc(path_);
    ASSERT_EQ(loc.language(), AppLanguage::es);
    std::vector<AppLanguage> seen;
    loc.addObserver([&](AppLanguage l) { seen.push_back(l); });
    loc.setLanguage(AppLanguage::es);

    EXPECT_EQ(seen, std::vector<AppLanguage>{AppLanguage::es});
    EXPECT_EQ(read(), original);
    EXPECT_EQ(fs::last_write_time(path_), before);
}

TEST_F(LocFile, ReselectingTheDefaultWithNoFileCreatesNone)
{
    Loc loc(path_);
    loc.setLanguage(loc.language());
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LocFile, ChoosingEnglishWithNoFileCreatesOneWithDefaults)
{
    Loc loc(path_);
    // Picks a target that differs from the starting language, so setLanguage has a real change to
    // write: en unless the start is en, otherwise es.
    AppLanguage target = loc.language() == AppLanguage::en ? AppLanguage::es : AppLanguage::en;
    loc.setLanguage(target);

    store::AppSettings expected;
    expected.language = std::string(rawValue(target));
    EXPECT_EQ(store::AppSettings::load(path_), expected);
    EXPECT_EQ(languageInFile(), std::string(rawValue(target)));
    EXPECT_EQ(loc.language(), target);
}

TEST_F(LocFile, ChangeReplacesOnlyTheLanguage)
{
    write(R"({"Language":"zh","SmtpHost":"mail.example.org","SmtpPort":465,"LoadWarningEnabled":true,)"
          R"("ShutdownDelayMinutes":7.5,"LastConnectedVendorId":1637})");
    Loc loc(path_);
    ASSERT_EQ(loc.language(), AppLanguage::zh);

    for (AppLanguage next : {AppLanguage::en, AppLanguage::es}) {
        // Reloads the expectation from the file each round, so the comparison checks only that
        // Language changed and that every other field survived the previous write.
        store::AppSettings expected = store::AppSettings::load(path_);
        expected.language = std::string(rawValue(next));
        loc.setLanguage(next);
        EXPECT_EQ(store::AppSettings::load(path_), expected) << rawValue(next);
    }
    store::AppSettings last = store::AppSettings::load(path_);
    EXPECT_EQ(last.smtpHost, "mail.example.org");
    EXPECT_EQ(last.smtpPort, 465);
    EXPECT_EQ(last.lastConnectedVendorId, 1637);
}

TEST_F(LocFile, ChangeReadsTheFileAfresh)
{
    write(R"({"Language":"zh"})");
    Loc loc(path_);
    // Another writer changes the file after start; the change must keep it.
    write(R"({"Language":"zh","SmtpHost":"later.example.org"})");
    loc.setLanguage(AppLanguage::en);
    EXPECT_EQ(store::AppSettings::load(path_).smtpHost, "later.example.org");
}

TEST_F(LocFile, UndecodableFileIsReplacedOnChange)
{
    write("{ broken");
    Loc loc(path_);
    AppLanguage target = loc.language() == AppLanguage::es ? AppLanguage::en : AppLanguage::es;
    loc.setLanguage(target);
    EXPECT_EQ(languageInFile(), std::string(rawValue(target)));
}

TEST_F(LocFile, ObserversRunBeforeTheFileIsWritten)
{
    write(R"({"Language":"zh"})");
    Loc loc(path_);
    std::vector<std::optional<std::string>> fileDuringNotification;
    std::vector<AppLanguage> currentDuringNotification;
    int token = loc.addObserver([&](AppLanguage) {
        fileDuringNotification.push_back(languageInFile());
        currentDuringNotification.push_back(loc.language());
    });

    loc.setLanguage(AppLanguage::en);
    ASSERT_EQ(fileDuringNotification.size(), 1u);
    // Observers see the new in-memory language while the file still holds the old one, so the
    // write follows the notification.
    EXPECT_EQ(fileDuringNotification[0], "zh");
    EXPECT_EQ(currentDuringNotification[0], AppLanguage::en);
    EXPECT_EQ(languageInFile(), "en");

    loc.removeObserver(token);
    loc.setLanguage(AppLanguage::es);
    // After removeObserver the callback stays silent, yet the file is still written.
    EXPECT_EQ(fileDuringNotification.size(), 1u);
    EXPECT_EQ(languageInFile(), "es");
}

TEST_F(LocFile, WriteFailureKeepsTheChoiceForThisRun)
{
    // The settings folder cannot be created: its name is taken by a file.
    write("");
    // path_ now exists as a file, so a settings file below it has a regular file as its parent
    // folder and cannot be written.
    fs::path unwritable = path_ / "settings.json";
    Loc loc(unwritable);
    AppLanguage target = loc.language() == AppLanguage::en ? AppLanguage::es : AppLanguage::en;
    int notified = 0;
    loc.addObserver([&](AppLanguage) { ++notified; });

    loc.setLanguage(target);
    EXPECT_EQ(loc.language(), target);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(fs::exists(unwritable));
}

TEST_F(LocFile, AChangeWriterTakesTheChangeAndTheFileIsLeftToIt)
{
    const std::string original = R"({"Language":"zh","LoadWarningEnabled":true})";
    write(original);
    Loc loc(path_);
    std::vector<AppLanguage> handed;
    loc.setChangeWriter([&](AppLanguage l) { handed.push_back(l); });

    loc.setLanguage(AppLanguage::en);
    // Repeating the current language does not reach the change writer, which is why handed ends up
    // with two entries, not three.
    loc.setLanguage(AppLanguage::en);  // no change: nothing to write
    loc.setLanguage(AppLanguage::es);
    EXPECT_EQ(handed, (std::vector<AppLanguage>{AppLanguage::en, AppLanguage::es}));
    EXPECT_EQ(read(), original);

    // Without a writer the Loc writes the file itself again.
    loc.setChangeWriter(nullptr);
    loc.setLanguage(AppLanguage::zh);
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_EQ(languageInFile(), "zh");
}

}  // namespace
}  // namespace orvane::l10n
