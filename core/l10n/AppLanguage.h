#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvane::l10n {

enum class AppLanguage { zh, en, es };

// In menu order.
constexpr std::array<AppLanguage, 3> allLanguages() { return {AppLanguage::zh, AppLanguage::en, AppLanguage::es}; }

std::string_view rawValue(AppLanguage language);
// The language's name in its own language, for the language menu.
std::string_view displayName(AppLanguage language);
// The short form on the language button.
std::string_view shortLabel(AppLanguage language);
// Exactly "zh", "en" or "es" (case-sensitive, untrimmed); anything else: none.
std::optional<AppLanguage> languageFromRawValue(std::string_view raw);

}  // namespace orvane::l10n
