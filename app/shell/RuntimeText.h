#pragma once

#include "battery/RuntimeEstimator.h"
#include "controller/MonitorSnapshot.h"
#include "l10n/AppLanguage.h"

#include <QString>

#include <optional>

namespace orvane::app {

// The remaining runtime as the user reads it: the expected minutes, then the
// range widened to whole minutes ("約 14 分鐘(11–17)"), so that the range
// shown never claims more than the estimate. Under half a minute expected:
// "不到 1 分鐘". A value without a range (as a UPS reports it) is shown
// alone ("約 21 分鐘"). Empty without an estimate.
QString runtimeText(const std::optional<battery::RuntimeEstimate>& estimate, l10n::AppLanguage language);

// The battery's wear ("保有首次量測容量的 72%"); empty before it is known.
QString batteryHealthText(const std::optional<controller::BatteryHealth>& health, l10n::AppLanguage language);

}  // namespace orvane::app
