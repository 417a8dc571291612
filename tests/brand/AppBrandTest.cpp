/*
 * Checks the AppBrand edition table: how an optional key resolves to an edition, each edition's
 * values read back against a literal table in allCases() order, and equality of
 * ManufacturerDisplay values. Colors are compared as "#RRGGBB" strings built by the two helpers
 * below, so a change of even one rounded byte fails the test.
 */
#include "brand/AppBrand.h"

#include <gtest/gtest.h>

#include <cmath>

using orvane::brand::AppBrand;
using orvane::brand::ManufacturerDisplay;
using orvane::brand::RgbColor;

namespace {

// Maps a component in 0..1 to 0..255 by rounding to nearest, e.g. 0.5 gives lround(127.5) = 128;
// values outside 0..1 are not clamped.
int byte(double component) { return static_cast<int>(std::lround(component * 255)); }

std::string hex(RgbColor c)
{
    // Seven characters of "#RRGGBB" plus the terminating null; the uppercase hex digits match the
    // expected literals.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
    return buf;
}

}  // namespace

TEST(AppBrand, ResolutionOfTheEditionKey)
{
    // Resolution is exact and case-sensitive with no trimming: a capital letter, a leading blank,
    // an empty key, an unknown key and no key at all each fall back to orvane.
    struct Case {
        const char* name;
        std::optional<std::string_view> key;
        AppBrand expected;
    } cases[] = {
        {"no key", std::nullopt, AppBrand::orvane},
        {"orvane", "orvane", AppBrand::orvane},
        {"brimvolt", "brimvolt", AppBrand::brimvolt},
        {"kelmar", "kelmar", AppBrand::kelmar},
        {"palvex", "palvex", AppBrand::palvex},
        {"capital K", "Kelmar", AppBrand::orvane},
        {"surrounding blank", " palvex", AppBrand::orvane},
        {"empty", "", AppBrand::orvane},
        {"unknown", "acme", AppBrand::orvane},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppBrand::resolve(c.key), c.expected);
    }
}

TEST(AppBrand, PerEditionValues)
{
    struct Case {
        AppBrand brand;
        const char* raw;
        const char* name;
        const char* accent;
        ManufacturerDisplay manufacturer;
        bool showModel;
        const char* folder;
        const char* language;
        const char* wordmark;
    } cases[] = {
        {AppBrand::orvane, "orvane", "Orvane UPS Monitor", "#DD000E", ManufacturerDisplay::fixedText("ORVANE POWER"),
         true, "OrvaneUpsMonitor", "zh", "OrvaneWordmark"},
        {AppBrand::brimvolt, "brimvolt", "Brimvolt", "#3E61BF", ManufacturerDisplay::hiddenRow(), false, "Brimvolt", "zh",
         "BrimvoltWordmark"},
        {AppBrand::kelmar, "kelmar", "Kelmar Brimvolt", "#003D7E", ManufacturerDisplay::fixedText("Kelmar (Dunmere)"),
         false, "KelmarBrimvolt", "en", "KelmarWordmark"},
        {AppBrand::palvex, "palvex", "Palvex Brimvolt", "#4D8CD0", ManufacturerDisplay::fixedText("Palvex Power"), false,
         "PalvexBrimvolt", "en", "PalvexWordmark"},
    };
    // Row i is compared with allCases()[i], so the table must list every edition in the order
    // allCases() returns them.
    ASSERT_EQ(AppBrand::allCases().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(AppBrand::allCases()[i], c.brand);
        EXPECT_EQ(c.brand.rawValue(), c.raw);
        EXPECT_EQ(AppBrand::fromRawValue(c.raw), c.brand);
        EXPECT_EQ(c.brand.displayName(), c.name);
        EXPECT_EQ(hex(c.brand.accentColor()), c.accent);
        // The danger color is the same for every edition, unlike the accent.
        EXPECT_EQ(hex(c.brand.dangerColor()), "#DD000E");
        EXPECT_EQ(c.brand.manufacturerDisplay(), c.manufacturer);
        EXPECT_EQ(c.brand.showModelField(), c.showModel);
        EXPECT_EQ(c.brand.settingsFolderName(), c.folder);
        EXPECT_EQ(c.brand.defaultLanguageCode(), c.language);
        EXPECT_EQ(c.brand.wordmarkResourceName(), c.wordmark);
    }
}

TEST(AppBrand, ManufacturerDisplayEquality)
{
    EXPECT_EQ(ManufacturerDisplay::hiddenRow(), ManufacturerDisplay::hiddenRow());
    EXPECT_EQ(ManufacturerDisplay::fixedText("A"), ManufacturerDisplay::fixedText("A"));
    EXPECT_NE(ManufacturerDisplay::fixedText("A"), ManufacturerDisplay::fixedText("B"));
    // An empty fixed text is still a shown row, so it must not equal the hidden row.
    EXPECT_NE(ManufacturerDisplay::fixedText(""), ManufacturerDisplay::hiddenRow());
}
