#pragma once

#include "battery/RuntimeEstimator.h"
#include "store/AppSettings.h"

#include <optional>
#include <string_view>

namespace orvane::battery {

// Why the two pairs the user typed cannot calibrate the estimate, as the
// text to show them (a key of the translation table); none when they can.
// They can when both loads lie within 1...100 %, both runtimes are above
// zero, the loads differ and the higher load has the shorter runtime.
std::optional<std::string_view> calibrationProblem(const store::RuntimeCalibrationSetting& setting);

// The settings' calibration as the estimator takes it; none when there is
// none, and when it has a problem (a hand-edited file).
std::optional<RuntimeCalibration> calibrationFrom(const store::AppSettings& settings);

}  // namespace orvane::battery
