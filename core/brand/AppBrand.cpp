/*
 * Gives each brand case its key, display name, colours, manufacturer row, settings folder,
 * language, wordmark and update bucket, and picks the brand this build runs as. current() resolves
 * the build's edition key once through resolve(), and resolve() matches it with fromRawValue()
 * against each case's rawValue(). A missing or unknown key falls back to orvane.
 */
#include "brand/AppBrand.h"

#include "brand/BuildInfo.h"

namespace orvane::brand {

namespace {
// Scales a 0–255 channel to the 0–1 range RgbColor takes, e.g. c255(221) ≈ 0.867.
constexpr double c255(int v) { return v / 255.0; }
}  // namespace

// Matching is exact, so a key must equal some case's rawValue() character for character; renaming
// a key in rawValue() changes which stored ids resolve.
std::optional<AppBrand> AppBrand::fromRawValue(std::string_view raw)
{
    for (AppBrand b : allCases()) {
        if (b.rawValue() == raw) {
            return b;
        }
    }
    return std::nullopt;
}

// Never fails: an absent id or one that matches no case gives orvane.
AppBrand AppBrand::resolve(std::optional<std::string_view> brandId)
{
    if (brandId) {
        if (auto b = fromRawValue(*brandId)) {
            return *b;
        }
    }
    return orvane;
}

AppBrand AppBrand::current()
{
    // The edition key is compiled into the application's information; an
    // empty value stands for "no key".
    static const AppBrand brand = [] {
        std::string_view id = buildInfo().editionKey;
        return resolve(id.empty() ? std::nullopt : std::optional<std::string_view>(id));
    }();
    return brand;
}

std::string_view AppBrand::rawValue() const
{
    switch (case_) {
    case orvane: return "orvane";
    case brimvolt: return "brimvolt";
    case kelmar: return "kelmar";
    case palvex: return "palvex";
    }
    // Reached only if case_ holds a value outside the four listed cases.
    return "orvane";
}

std::string_view AppBrand::displayName() const
{
    switch (case_) {
    case orvane: return "Orvane UPS Monitor";
    case brimvolt: return "Brimvolt";
    case kelmar: return "Kelmar Brimvolt";
    case palvex: return "Palvex Brimvolt";
    }
    return "Orvane UPS Monitor";
}

RgbColor AppBrand::accentColor() const
{
    switch (case_) {
    case orvane: return {c255(221), 0, c255(14)};
    case brimvolt: return {c255(62), c255(97), c255(191)};
    case kelmar: return {0, c255(61), c255(126)};
    case palvex: return {c255(77), c255(140), c255(208)};
    }
    return {c255(221), 0, c255(14)};
}

// The same red for every brand, equal to orvane's accent.
RgbColor AppBrand::dangerColor() const { return {c255(221), 0, c255(14)}; }

ManufacturerDisplay AppBrand::manufacturerDisplay() const
{
    switch (case_) {
    case orvane: return ManufacturerDisplay::fixedText("ORVANE POWER");
    case brimvolt: return ManufacturerDisplay::hiddenRow();
    case kelmar: return ManufacturerDisplay::fixedText("Kelmar (Dunmere)");
    case palvex: return ManufacturerDisplay::fixedText("Palvex Power");
    }
    return ManufacturerDisplay::hiddenRow();
}

// Only orvane shows the model field.
bool AppBrand::showModelField() const { return case_ == orvane; }

std::string_view AppBrand::settingsFolderName() const
{
    switch (case_) {
    case orvane: return "OrvaneUpsMonitor";
    case brimvolt: return "Brimvolt";
    case kelmar: return "KelmarBrimvolt";
    case palvex: return "PalvexBrimvolt";
    }
    return "OrvaneUpsMonitor";
}

std::string_view AppBrand::defaultLanguageCode() const
{
    // orvane and brimvolt default to Chinese; kelmar and palvex to English.
    return (case_ == orvane || case_ == brimvolt) ? "zh" : "en";
}

std::string_view AppBrand::wordmarkResourceName() const
{
    switch (case_) {
    case orvane: return "OrvaneWordmark";
    case brimvolt: return "BrimvoltWordmark";
    case kelmar: return "KelmarWordmark";
    case palvex: return "PalvexWordmark";
    }
    return "OrvaneWordmark";
}

std::string_view AppBrand::s3Bucket() const
{
    switch (case_) {
    case orvane: return "orvane-ups-monitor-updates";
    case brimvolt: return "brimvolt-updates";
    case kelmar: return "kelmar-brimvolt-updates";
    case palvex: return "palvex-brimvolt-updates";
    }
    return "orvane-ups-monitor-updates";
}

}  // namespace orvane::brand
