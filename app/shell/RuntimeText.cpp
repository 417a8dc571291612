/*
 * Turns the optional runtime estimate and battery health into localized display strings.
 * runtimeText converts seconds to minutes, caps them at one day and picks one of three keys: under
 * half a minute, a single value, or a value with its range. batteryHealthText turns a fraction
 * into a rounded percentage. A missing or non-finite input gives an empty string.
 */
#include "shell/RuntimeText.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "shell/ShellStyle.h"

#include <algorithm>
#include <cmath>

namespace orvane::app {

QString runtimeText(const std::optional<battery::RuntimeEstimate>& estimate, l10n::AppLanguage language)
{
    if (!estimate || !std::isfinite(estimate->expectedSeconds)) {
        return {};
    }
    // Negative seconds count as zero before the division; for example, 850 s becomes 14.17
    // minutes.
    const double expected = std::max(estimate->expectedSeconds, 0.0) / 60;
    if (expected < 0.5) {
        return qs(l10n::Loc::t("不到 1 分鐘", language));
    }
    // A day is beyond anything a UPS battery gives; it also keeps the
    // conversions below in range.
    constexpr double longest = 24 * 60;
    // Rounds to the nearest whole minute, so 14.17 shows as 14.
    const long middle = std::lround(std::min(expected, longest));
    // A value the UPS reported has no range.
    if (estimate->lowerSeconds == estimate->upperSeconds) {
        return qs(l10n::formatted("約 {0} 分鐘", {std::to_string(middle)}, language));
    }
    // The lower bound is floored and the upper ceiled, both clamped to 0..1440, then pulled out to
    // include middle so the range never excludes it. For example, 660.5 s floors to 11 and 1010 s
    // ceils to 17, giving "(11–17)" around 14.
    const long lower = std::min<long>(middle, std::lround(std::floor(std::clamp(estimate->lowerSeconds / 60, 0.0, longest))));
    const long upper = std::max<long>(middle, std::lround(std::ceil(std::clamp(estimate->upperSeconds / 60, 0.0, longest))));
    return qs(l10n::formatted("約 {0} 分鐘({1}–{2})",
                              {std::to_string(middle), std::to_string(lower), std::to_string(upper)}, language));
}

QString batteryHealthText(const std::optional<controller::BatteryHealth>& health, l10n::AppLanguage language)
{
    if (!health || !std::isfinite(health->fractionOfFirst)) {
        return {};
    }
    // The fraction is clamped to 0..10 before scaling; for example, 0.724 gives 72.4, which rounds
    // to 72.
    const long percent = std::lround(std::clamp(health->fractionOfFirst, 0.0, 10.0) * 100);
    return qs(l10n::formatted("保有首次量測容量的 {0}%", {std::to_string(percent)}, language));
}

}  // namespace orvane::app
