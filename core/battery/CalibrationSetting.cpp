/*
 * Checks the user's two load and runtime pairs and turns accepted ones into the estimator's form;
 * calibrationFrom reuses calibrationProblem, so a setting that would be refused when typed is also
 * ignored when read from a file.
 */
#include "battery/CalibrationSetting.h"

#include <cmath>

namespace orvane::battery {

std::optional<std::string_view> calibrationProblem(const store::RuntimeCalibrationSetting& c)
{
    // NaN fails every comparison and so is refused; isfinite also shuts out infinity, which would
    // pass the runtime test's "> 0".
    auto isLoad = [](double percent) { return std::isfinite(percent) && percent >= 1 && percent <= 100; };
    auto isRuntime = [](double minutes) { return std::isfinite(minutes) && minutes > 0; };
    if (!isLoad(c.firstLoadPercent) || !isLoad(c.secondLoadPercent)) {
        return "負載需介於 1% 到 100% 之間";
    }
    if (!isRuntime(c.firstRuntimeMinutes) || !isRuntime(c.secondRuntimeMinutes)) {
        return "供電時間需大於 0 分鐘";
    }
    // The test is exact equality, so 50 and 50.0001 count as different loads.
    if (c.firstLoadPercent == c.secondLoadPercent) {
        return "兩組的負載不能相同";
    }
    const bool firstHeavier = c.firstLoadPercent > c.secondLoadPercent;
    const double heavierRuntime = firstHeavier ? c.firstRuntimeMinutes : c.secondRuntimeMinutes;
    const double lighterRuntime = firstHeavier ? c.secondRuntimeMinutes : c.firstRuntimeMinutes;
    // Equal runtimes are refused too, e.g. 80 % for 5 min and 40 % for 5 min.
    if (heavierRuntime >= lighterRuntime) {
        return "負載較高的一組,供電時間必須較短";
    }
    return std::nullopt;
}

std::optional<RuntimeCalibration> calibrationFrom(const store::AppSettings& settings)
{
    const auto& c = settings.runtimeCalibration;
    if (!c || calibrationProblem(*c)) {
        return std::nullopt;
    }
    // Minutes become seconds here (6.5 min gives 390 s), while the loads stay in percent.
    return RuntimeCalibration{c->firstLoadPercent, c->firstRuntimeMinutes * 60, c->secondLoadPercent,
                              c->secondRuntimeMinutes * 60};
}

}  // namespace orvane::battery
