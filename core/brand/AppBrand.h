#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::brand {

// An opaque sRGB colour, each component 0...1.
struct RgbColor {
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const RgbColor&) const = default;
};

// What the basic information page shows as the UPS manufacturer.
struct ManufacturerDisplay {
    enum class Kind { fixed, hidden };
    Kind kind = Kind::hidden;
    std::string text;  // only meaningful for `fixed`

    static ManufacturerDisplay fixedText(std::string t) { return {Kind::fixed, std::move(t)}; }
    static ManufacturerDisplay hiddenRow() { return {Kind::hidden, {}}; }
    bool operator==(const ManufacturerDisplay& o) const
    {
        return kind == o.kind && (kind == Kind::hidden || text == o.text);
    }
};

// The brand edition of this build. Editions differ in presentation and a
// few defaults only; everything else asks the edition for its values instead
// of testing which edition it is.
class AppBrand {
public:
    enum Case { orvane, brimvolt, kelmar, palvex };

    constexpr AppBrand(Case c) : case_(c) {}  // NOLINT(google-explicit-constructor)

    // Exactly one of the four raw values (case-sensitive), else no value.
    static std::optional<AppBrand> fromRawValue(std::string_view raw);
    // The edition for a value of the edition key; absent or unknown -> orvane.
    static AppBrand resolve(std::optional<std::string_view> brandId);
    // The edition of this process, resolved once from the build's edition key.
    // Thread-safe.
    static AppBrand current();
    static constexpr std::array<AppBrand, 4> allCases() { return {orvane, brimvolt, kelmar, palvex}; }

    Case value() const { return case_; }
    std::string_view rawValue() const;
    std::string_view displayName() const;
    RgbColor accentColor() const;
    RgbColor dangerColor() const;
    ManufacturerDisplay manufacturerDisplay() const;
    bool showModelField() const;
    std::string_view settingsFolderName() const;
    std::string_view defaultLanguageCode() const;
    std::string_view wordmarkResourceName() const;
    // Storage bucket of the edition's update feed (deployment setting; read by nothing).
    std::string_view s3Bucket() const;

    bool operator==(const AppBrand&) const = default;

private:
    Case case_;
};

}  // namespace orvane::brand
