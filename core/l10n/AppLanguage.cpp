/*
 * Maps each language to its stored code, its menu name and its button label. A code is mapped back
 * by comparing it with every language in allLanguages.
 */
#include "l10n/AppLanguage.h"

namespace orvane::l10n {

std::string_view rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zh: return "zh";
    case AppLanguage::en: return "en";
    case AppLanguage::es: return "es";
    }
    // This is reached only for a value outside the enum; like the other two functions, it falls
    // back to Chinese.
    return "zh";
}

std::string_view displayName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zh: return "繁體中文";
    case AppLanguage::en: return "English";
    case AppLanguage::es: return "Español";
    }
    return "繁體中文";
}

std::string_view shortLabel(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zh: return "中文";
    case AppLanguage::en: return "EN";
    case AppLanguage::es: return "ES";
    }
    return "中文";
}

std::optional<AppLanguage> languageFromRawValue(std::string_view raw)
{
    for (AppLanguage l : allLanguages()) {
        if (rawValue(l) == raw) {
            return l;
        }
    }
    return std::nullopt;
}

}  // namespace orvane::l10n
