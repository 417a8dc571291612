#include "battery/RuntimeEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace orvane::battery {

namespace {

// ---- What is typical of a lead-acid UPS battery --------------------------

// Open-circuit voltage of a valve-regulated lead-acid cell at room
// temperature against its state of charge: nearly straight from full down
// to a third, steeper below, and the knee near empty.
constexpr std::pair<double, double> restCurve[] = {
    {0.00, 1.800}, {0.05, 1.905}, {0.10, 1.935}, {0.20, 1.965}, {0.30, 1.990}, {0.40, 2.010},
    {0.50, 2.030}, {0.60, 2.050}, {0.70, 2.070}, {0.80, 2.090}, {0.90, 2.110}, {1.00, 2.130},
};
constexpr double nominalCellVolts = 2.0;
// Where UPS inverters stop: 10.5 V per 12 V block.
constexpr double cutOffCellVolts = 1.75;
// The inverter's own draw, in shares of the full-load power.
constexpr double idleLoad = 0.04;
// What a bank of the rated voltage can report per cell, from a deep
// discharge under load to an equalising charge.
constexpr double plausibleLowCellVolts = 1.5;
constexpr double plausibleHighCellVolts = 2.6;
// A MegaTec reply gives the voltage to a tenth of a volt.
constexpr double readingQuantumVolts = 0.1;
// How far the generic curve and the drain model stand from a real cell,
// per window of readings.
constexpr double modelCellVolts = 0.008;

// Readings after the load changes are left out of the fit until the
// voltage has settled (polarisation builds up over a minute or two);
// the charge they drew still counts.
constexpr double settleSeconds = 90;
constexpr double windowSeconds = 30;
constexpr double stepChangeOfLoad = 0.05;
// A discharge teaches the Peukert exponent when its loads span this much.
constexpr double peukertLoadSpan = 0.15;

// A charged battery's runtime at full load is typically about six minutes:
// this charge (in seconds of full-load current) gives that. The spread
// covers batteries from a third to three times that size.
constexpr double typicalChargeSeconds = 400;
constexpr double chargeSpread = 0.5;  // of the logarithm
constexpr double offsetSpread = 0.03;
constexpr double typicalSag = 0.12;
constexpr double sagSpread = 0.06;
constexpr double typicalPeukert = 1.2;
constexpr double peukertSpread = 0.08;
// A calibration is a measurement, though maybe of a younger battery.
constexpr double calibratedChargeSpread = 0.15;
constexpr double calibratedPeukertSpread = 0.05;
// Ageing between discharges: per year, the capacity drifts by this much of
// its logarithm and the sag by this many volts.
constexpr double chargeDriftPerYear = 0.2;
constexpr double sagDriftPerYear = 0.02;
// A battery that had this long on utility power since its last discharge
// is taken to be full.
constexpr double rechargedSeconds = 8 * 3600.0;
constexpr double restedStartSpread = 0.03;
constexpr double partialStartCharge = 0.8;
constexpr double partialStartSpread = 0.25;
// A discharge measured the capacity when its own data (with no prior on
// the capacity) pin it to within this much of its logarithm.
constexpr double measuredChargeSpread = 0.10;
constexpr double unknownChargeSpread = 3.0;
// Spread of the runtime no parameter explains (model shape), and the
// quantile of the range: 1.28 standard deviations hold 80 %.
constexpr double runtimeModelSpread = 0.06;
constexpr double rangeQuantile = 1.28;
// The share of the charge that no reading pins down better.
constexpr double chargeFloor = 0.02;
// Longest runtime the model looks ahead.
constexpr double lookAheadSeconds = 48 * 3600.0;

// A battery's own curve: corrections to the generic one at these states
// of charge, straight between them, none at full, and below the first
// knot that knot's. A full discharge teaches them, so that a later
// discharge that follows the same curve does not read its shape as a
// different capacity.
constexpr double curveKnots[] = {0.1, 0.3, 0.5, 0.7, 0.9};
constexpr size_t knotCount = std::size(curveKnots);
constexpr double curveSpread = 0.008;

// Parameters of a fit: the battery's (charge, offset, sag, exponent, the
// corrections at the knots), then the state of charge at the start of the
// discharge fitted.
namespace at {
enum : size_t { logCharge, offset, sag, peukert, curve, startCharge = curve + knotCount };
}
constexpr size_t parameterCount = at::startCharge + 1;
constexpr size_t batteryParameters = at::startCharge;
static_assert(batteryParameters == RuntimeEstimator::parameters);

template <size_t N>
using Vec = std::array<double, N>;
template <size_t N>
using Mat = std::array<Vec<N>, N>;
using Params = Vec<parameterCount>;

// Charge from 20 s to 28 h of full-load current (as logarithms), offsets,
// sags and curve corrections of at most a few tenths of a volt, Peukert
// exponents of lead-acid cells, and a start from at least 30 % charge.
constexpr Params lowerBounds = {2.996, -0.08, 0.0, 1.0, -0.06, -0.06, -0.06, -0.06, -0.06, 0.3};
constexpr Params upperBounds = {11.513, 0.08, 0.6, 1.6, 0.06, 0.06, 0.06, 0.06, 0.06, 1.02};
constexpr Params differenceSteps = {0.01, 0.0005, 0.001, 0.01, 0.0005, 0.0005, 0.0005, 0.0005, 0.0005, 0.002};

Params clamped(Params p)
{
    for (size_t i = 0; i < parameterCount; ++i) {
        p[i] = std::clamp(p[i], lowerBounds[i], upperBounds[i]);
    }
    return p;
}

double genericCellVolts(double charge)
{
    constexpr size_t n = std::size(restCurve);
    size_t i = 1;
    while (i < n - 1 && charge > restCurve[i].first) {
        ++i;
    }
    // Beyond either end the nearest segment's slope continues.
    const auto [s0, v0] = restCurve[i - 1];
    const auto [s1, v1] = restCurve[i];
    return v0 + (v1 - v0) * (charge - s0) / (s1 - s0);
}

// ---- Small dense linear algebra ------------------------------------------

template <size_t N>
std::optional<Mat<N>> inverse(Mat<N> a)
{
    Mat<N> inv{};
    for (size_t i = 0; i < N; ++i) {
        inv[i][i] = 1;
    }
    for (size_t col = 0; col < N; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < N; ++r) {
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) {
                pivot = r;
            }
        }
        if (!(std::abs(a[pivot][col]) > 1e-300)) {
            return std::nullopt;
        }
        std::swap(a[col], a[pivot]);
        std::swap(inv[col], inv[pivot]);
        const double d = a[col][col];
        for (size_t c = 0; c < N; ++c) {
            a[col][c] /= d;
            inv[col][c] /= d;
        }
        for (size_t r = 0; r < N; ++r) {
            if (r != col && a[r][col] != 0) {
                const double f = a[r][col];
                for (size_t c = 0; c < N; ++c) {
                    a[r][c] -= f * a[col][c];
                    inv[r][c] -= f * inv[col][c];
                }
            }
        }
    }
    return inv;
}

// Lower triangle L with L·Lᵀ = a, for a symmetric positive-definite a.
template <size_t N>
std::optional<Mat<N>> cholesky(const Mat<N>& a)
{
    Mat<N> l{};
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = 0; j <= i; ++j) {
            double sum = a[i][j];
            for (size_t k = 0; k < j; ++k) {
                sum -= l[i][k] * l[j][k];
            }
            if (i == j) {
                if (!(sum > 0)) {
                    return std::nullopt;
                }
                l[i][i] = std::sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    return l;
}

template <size_t N>
double quadratic(const Vec<N>& g, const Mat<N>& a)
{
    double sum = 0;
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = 0; j < N; ++j) {
            sum += g[i] * a[i][j] * g[j];
        }
    }
    return sum;
}

// ---- The battery model -----------------------------------------------------

struct Battery {
    double chargeSeconds;
    double offset;
    double sag;
    double peukert;
    std::array<double, knotCount> curve;

    static Battery of(const Params& p)
    {
        Battery b{std::exp(p[at::logCharge]), p[at::offset], p[at::sag], p[at::peukert], {}};
        std::copy_n(p.begin() + at::curve, knotCount, b.curve.begin());
        return b;
    }

    // Open-circuit voltage of one of this battery's cells.
    double restCellVolts(double charge) const
    {
        double correction = curve[0];
        if (charge >= 1) {
            correction = 0;
        } else if (charge > curveKnots[0]) {
            size_t i = 1;
            while (i < knotCount && charge > curveKnots[i]) {
                ++i;
            }
            const double s0 = curveKnots[i - 1];
            const double s1 = i < knotCount ? curveKnots[i] : 1.0;
            const double c1 = i < knotCount ? curve[i] : 0.0;
            correction = curve[i - 1] + (c1 - curve[i - 1]) * (charge - s0) / (s1 - s0);
        }
        return genericCellVolts(charge) + offset + correction;
    }
};

// Current relative to the full-load current at the nominal cell voltage.
double relativeCurrent(double load, double cellVolts) { return (load + idleLoad) * nominalCellVolts / cellVolts; }

// Seconds from `charge` (0…1) until the terminal voltage reaches the
// cut-off or the charge runs out, at a constant `load` (share of full load).
double runtimeSeconds(const Battery& b, double charge, double load)
{
    constexpr double step = 0.002;
    const double power = (std::max(load, 0.0) + idleLoad) * nominalCellVolts;
    double seconds = 0;
    while (charge > 0 && seconds < lookAheadSeconds) {
        // Terminal voltage u = E − sag·I with I = power / u.
        const double open = b.restCellVolts(charge);
        const double discriminant = open * open - 4 * b.sag * power;
        if (discriminant < 0) {
            break;
        }
        const double volts = (open + std::sqrt(discriminant)) / 2;
        if (volts <= cutOffCellVolts) {
            break;
        }
        const double used = std::min(step, charge);
        seconds += used * b.chargeSeconds / std::pow(power / volts, b.peukert);
        charge -= used;
    }
    return std::min(seconds, lookAheadSeconds);
}

// ---- A discharge prepared for fitting --------------------------------------

// Per reading: time, load (share of full load), cell voltage (the last
// reported one carried over gaps) and the log of the relative current;
// and the settled readings grouped into short windows, whose mean
// voltage the fit compares with the model.
struct Track {
    struct Window {
        std::vector<size_t> readings;
        double cellVolts = 0;
        double current = 0;
    };
    std::vector<double> seconds, load, cellVolts, logCurrent;
    std::vector<Window> windows;
    double quantumCellVolts = 0;

    // Cumulative drain (seconds of full-load current, Peukert-weighted) up
    // to each reading: the charge drawn is drain / charge seconds.
    std::vector<double> drain(double peukertExponent) const
    {
        std::vector<double> d(seconds.size(), 0.0);
        // Readings repeat their current for long stretches (a steady load,
        // a voltage that moves in whole steps): one exp per change.
        double logOfLast = std::numeric_limits<double>::quiet_NaN();
        double weight = 0;
        for (size_t i = 1; i < seconds.size(); ++i) {
            if (!(logCurrent[i - 1] == logOfLast)) {
                logOfLast = logCurrent[i - 1];
                weight = std::exp(peukertExponent * logOfLast);
            }
            d[i] = d[i - 1] + weight * (seconds[i] - seconds[i - 1]);
        }
        return d;
    }
};

// None when the discharge holds no load or no battery voltage, or its
// voltage does not fit the rating.
std::optional<Track> prepare(const Discharge& d, double cells)
{
    std::optional<int> firstLoad;
    std::optional<double> firstVolts;
    std::vector<double> reported;
    for (const auto& s : d.samples) {
        if (!firstLoad && s.loadPercent) {
            firstLoad = s.loadPercent;
        }
        if (s.batteryVoltage && std::isfinite(*s.batteryVoltage)) {
            if (!firstVolts) {
                firstVolts = s.batteryVoltage;
            }
            reported.push_back(*s.batteryVoltage / cells);
        }
    }
    if (!firstLoad || reported.empty()) {
        return std::nullopt;
    }
    std::nth_element(reported.begin(), reported.begin() + static_cast<long>(reported.size() / 2), reported.end());
    const double typical = reported[reported.size() / 2];
    if (typical < plausibleLowCellVolts || typical > plausibleHighCellVolts) {
        return std::nullopt;
    }

    Track t;
    t.quantumCellVolts = readingQuantumVolts / cells;
    double load = std::max(*firstLoad, 0) / 100.0;
    double volts = *firstVolts / cells;
    double settledFrom = d.samples.empty() ? 0 : d.samples.front().seconds + settleSeconds;
    Track::Window window;
    double windowStart = 0;
    auto closeWindow = [&] {
        if (!window.readings.empty()) {
            double v = 0;
            double c = 0;
            for (size_t i : window.readings) {
                v += t.cellVolts[i];
                c += std::exp(t.logCurrent[i]);
            }
            window.cellVolts = v / static_cast<double>(window.readings.size());
            window.current = c / static_cast<double>(window.readings.size());
            t.windows.push_back(std::move(window));
        }
        window = {};
    };
    for (const auto& s : d.samples) {
        if (!t.seconds.empty() && !(s.seconds > t.seconds.back())) {
            continue;  // out of order or repeated
        }
        const double previousLoad = load;
        if (s.loadPercent) {
            load = std::max(*s.loadPercent, 0) / 100.0;
        }
        const bool read = s.batteryVoltage && std::isfinite(*s.batteryVoltage);
        if (read) {
            volts = *s.batteryVoltage / cells;
        }
        if (!t.seconds.empty() && std::abs(load - previousLoad) >= stepChangeOfLoad) {
            settledFrom = s.seconds + settleSeconds;
            closeWindow();
        }
        t.seconds.push_back(s.seconds);
        t.load.push_back(load);
        t.cellVolts.push_back(volts);
        t.logCurrent.push_back(std::log(relativeCurrent(load, std::max(volts, 0.5))));
        if (!read || s.seconds < settledFrom) {
            continue;
        }
        if (!window.readings.empty() && s.seconds - windowStart >= windowSeconds) {
            closeWindow();
        }
        if (window.readings.empty()) {
            windowStart = s.seconds;
        }
        window.readings.push_back(t.seconds.size() - 1);
    }
    closeWindow();
    return t;
}

// ---- Fitting a discharge ------------------------------------------------------

// What is known of the parameters before a fit (the prior) or after it.
struct Gaussian {
    Params mean{};
    Mat<parameterCount> covariance{};
};
using Prior = Gaussian;
using Fit = Gaussian;

// The battery as believed, starting a discharge `restedSeconds` after the
// last one ended: full when rested, else somewhere below.
Prior priorFor(const RuntimeEstimator::Belief& belief, std::optional<double> restedSeconds)
{
    Prior p;
    for (size_t i = 0; i < batteryParameters; ++i) {
        p.mean[i] = belief.mean[i];
        for (size_t j = 0; j < batteryParameters; ++j) {
            p.covariance[i][j] = belief.covariance[i][j];
        }
    }
    const bool rested = !restedSeconds || *restedSeconds >= rechargedSeconds;
    p.mean[at::startCharge] = rested ? 1.0 : partialStartCharge;
    const double spread = rested ? restedStartSpread : partialStartSpread;
    p.covariance[at::startCharge][at::startCharge] = spread * spread;
    return p;
}

// Maximum a posteriori fit of the model to the settled windows of `track`
// under `prior` (Levenberg–Marquardt on whitened residuals), with the
// covariance of the result from the curvature at the optimum. Keeps a
// reference to `track`, which must outlive it.
class Fitter {
public:
    Fitter(const Track& track, const Prior& prior) : track_(track), prior_(prior)
    {
        // Whitening of the prior: rows L⁻¹(θ − μ) with Σ = L·Lᵀ.
        if (auto l = cholesky(prior.covariance)) {
            Mat<parameterCount> lower = *l;
            // Invert the triangle by solving against the identity.
            for (size_t c = 0; c < parameterCount; ++c) {
                for (size_t i = 0; i < parameterCount; ++i) {
                    double sum = i == c ? 1.0 : 0.0;
                    for (size_t k = 0; k < i; ++k) {
                        sum -= lower[i][k] * whiten_[k][c];
                    }
                    whiten_[i][c] = sum / lower[i][i];
                }
            }
        }
        const double quantum = track.quantumCellVolts;
        const double spread = std::sqrt(quantum * quantum / 12 + modelCellVolts * modelCellVolts);
        weight_ = 1.0 / spread;
        // At one load the Peukert exponent only bends the voltage's course
        // a little, which a curve that differs from the generic one would
        // bend as well: it is learned from loads that differ, else held.
        if (!track.load.empty()) {
            const auto [lightest, heaviest] = std::minmax_element(track.load.begin(), track.load.end());
            held_[at::peukert] = *heaviest - *lightest < peukertLoadSpan;
        }
    }

    Fit run() const
    {
        Params theta = clamped(prior_.mean);
        Fit fit{theta, prior_.covariance};
        if (track_.windows.empty()) {
            return fit;  // nothing settled yet: what was known before
        }
        std::vector<double> r = residuals(theta);
        double cost = sumOfSquares(r);
        double damping = 1e-2;
        for (int iteration = 0; iteration < 50; ++iteration) {
            const auto jacobian = jacobianAt(theta, r);
            const auto normal = normalMatrix(jacobian);
            Params gradient{};
            for (size_t row = 0; row < r.size(); ++row) {
                for (size_t i = 0; i < parameterCount; ++i) {
                    gradient[i] += jacobian[row][i] * r[row];
                }
            }
            bool improved = false;
            Params next{};
            while (damping < 1e8) {
                auto damped = normal;
                for (size_t i = 0; i < parameterCount; ++i) {
                    damped[i][i] += damping * normal[i][i] + 1e-12;
                }
                const auto inv = inverse(damped);
                if (!inv) {
                    break;
                }
                for (size_t i = 0; i < parameterCount; ++i) {
                    next[i] = theta[i];
                    for (size_t j = 0; j < parameterCount; ++j) {
                        next[i] -= (*inv)[i][j] * gradient[j];
                    }
                }
                next = clamped(next);
                auto nextResiduals = residuals(next);
                const double nextCost = sumOfSquares(nextResiduals);
                if (nextCost < cost) {
                    improved = true;
                    damping = std::max(damping / 3, 1e-7);
                    r = std::move(nextResiduals);
                    break;
                }
                damping *= 4;
            }
            if (!improved) {
                break;
            }
            double largestStep = 0;
            for (size_t i = 0; i < parameterCount; ++i) {
                largestStep = std::max(largestStep, std::abs(next[i] - theta[i]) / differenceSteps[i]);
            }
            const double previousCost = cost;
            cost = sumOfSquares(r);
            theta = next;
            if (largestStep < 1e-3 || previousCost - cost < 1e-9 * previousCost) {
                break;
            }
        }
        fit.mean = theta;
        if (auto covariance = inverse(normalMatrix(jacobianAt(theta, r)))) {
            fit.covariance = *covariance;
            // A held parameter keeps what was known of it.
            for (size_t i = 0; i < parameterCount; ++i) {
                if (held_[i]) {
                    for (size_t j = 0; j < parameterCount; ++j) {
                        fit.covariance[i][j] = fit.covariance[j][i] = 0;
                    }
                    fit.covariance[i][i] = prior_.covariance[i][i];
                }
            }
        }
        return fit;
    }

    bool holds(size_t parameter) const { return held_[parameter]; }

    // State of charge at the latest reading under `theta`.
    double chargeNow(const Params& theta) const
    {
        const auto& drained = drainAt(theta[at::peukert]);
        return theta[at::startCharge] - drained.back() / std::exp(theta[at::logCharge]);
    }

private:
    static double sumOfSquares(const std::vector<double>& r)
    {
        double sum = 0;
        for (double x : r) {
            sum += x * x;
        }
        return sum;
    }

    std::vector<double> residuals(const Params& theta) const
    {
        std::vector<double> r;
        r.reserve(track_.windows.size() + parameterCount);
        const auto& drained = drainAt(theta[at::peukert]);
        const Battery b = Battery::of(theta);
        for (const auto& w : track_.windows) {
            double d = 0;
            for (size_t i : w.readings) {
                d += drained[i];
            }
            d /= static_cast<double>(w.readings.size());
            const double model = b.restCellVolts(theta[at::startCharge] - d / b.chargeSeconds) - b.sag * w.current;
            r.push_back((model - w.cellVolts) * weight_);
        }
        for (size_t i = 0; i < parameterCount; ++i) {
            double sum = 0;
            for (size_t j = 0; j < parameterCount; ++j) {
                sum += whiten_[i][j] * (theta[j] - prior_.mean[j]);
            }
            r.push_back(sum);
        }
        return r;
    }

    // JᵀJ, with a unit row and column for each held parameter so that it
    // does not move.
    Mat<parameterCount> normalMatrix(const std::vector<Params>& jacobian) const
    {
        Mat<parameterCount> normal{};
        for (const auto& row : jacobian) {
            for (size_t i = 0; i < parameterCount; ++i) {
                for (size_t j = 0; j < parameterCount; ++j) {
                    normal[i][j] += row[i] * row[j];
                }
            }
        }
        for (size_t i = 0; i < parameterCount; ++i) {
            if (held_[i]) {
                normal[i] = Params{};
                for (auto& row : normal) {
                    row[i] = 0;
                }
                normal[i][i] = 1;
            }
        }
        return normal;
    }

    // Held parameters have a zero column.
    std::vector<Params> jacobianAt(const Params& theta, const std::vector<double>& r) const
    {
        std::vector<Params> j(r.size());
        for (size_t p = 0; p < parameterCount; ++p) {
            if (held_[p]) {
                continue;
            }
            Params shifted = theta;
            shifted[p] += differenceSteps[p];
            const auto rs = residuals(shifted);
            for (size_t row = 0; row < r.size(); ++row) {
                j[row][p] = (rs[row] - r[row]) / differenceSteps[p];
            }
        }
        return j;
    }

    // The drain depends on the Peukert exponent alone, which every step of
    // the fit but one leaves where it was (and a held exponent never
    // moves): the last two are kept. The reference is valid until the
    // next call.
    const std::vector<double>& drainAt(double peukertExponent) const
    {
        for (const DrainAt& kept : drains_) {
            if (kept.valid && kept.peukertExponent == peukertExponent) {
                return kept.drain;
            }
        }
        DrainAt& slot = drains_[nextDrain_];
        nextDrain_ = (nextDrain_ + 1) % drains_.size();
        slot = {true, peukertExponent, track_.drain(peukertExponent)};
        return slot.drain;
    }

    struct DrainAt {
        bool valid = false;
        double peukertExponent = 0;
        std::vector<double> drain;
    };

    const Track& track_;
    const Prior prior_;
    mutable std::array<DrainAt, 2> drains_{};
    mutable size_t nextDrain_ = 0;
    Mat<parameterCount> whiten_{};
    double weight_ = 1;
    std::array<bool, parameterCount> held_{};
};

// The estimate at `theta`, and its range from the covariance through the
// runtime's sensitivity to each parameter. `runtimeAt(p, moved)` is the
// runtime at parameters `p`, where only parameter `moved` differs from
// `theta` (none: `moved` is parameterCount).
//
// The spread is taken on the logarithm of the runtime plus the time a
// small share of the charge lasts: far from empty that is a relative
// spread, as the charge and the exponent scale the whole runtime; near
// empty, where the runtime is the difference of two nearly equal charges,
// it becomes the time that share lasts, so the range stays open until the
// end instead of closing on zero.
template <class RuntimeAt>
RuntimeEstimate estimateAt(const Params& theta, const Mat<parameterCount>& covariance, double load, RuntimeAt runtimeAt,
                           RuntimeBasis basis)
{
    const double expected = runtimeAt(theta, parameterCount);
    const Battery b = Battery::of(theta);
    const double margin =
        chargeFloor * b.chargeSeconds / std::pow(relativeCurrent(std::max(load, 0.0), nominalCellVolts), b.peukert);
    Params sensitivity{};
    for (size_t i = 0; i < parameterCount; ++i) {
        Params shifted = theta;
        shifted[i] += differenceSteps[i];
        sensitivity[i] = (std::log(runtimeAt(shifted, i) + margin) - std::log(expected + margin)) / differenceSteps[i];
    }
    const double spread =
        std::sqrt(std::max(quadratic(sensitivity, covariance), 0.0) + runtimeModelSpread * runtimeModelSpread);
    return {std::max(0.0, (expected + margin) * std::exp(-rangeQuantile * spread) - margin), expected,
            std::min((expected + margin) * std::exp(rangeQuantile * spread) - margin, lookAheadSeconds), basis};
}

RuntimeEstimator::Belief drifted(RuntimeEstimator::Belief belief, std::optional<TimePoint> from, TimePoint to)
{
    if (!from || to <= *from) {
        return belief;
    }
    const double years = std::chrono::duration<double>(to - *from).count() / (365.25 * 86400);
    belief.covariance[at::logCharge][at::logCharge] += chargeDriftPerYear * chargeDriftPerYear * years;
    belief.covariance[at::sag][at::sag] += sagDriftPerYear * sagDriftPerYear * years;
    return belief;
}

RuntimeEstimator::Belief marginal(const Fit& fit)
{
    RuntimeEstimator::Belief b;
    for (size_t i = 0; i < batteryParameters; ++i) {
        b.mean[i] = fit.mean[i];
        for (size_t j = 0; j < batteryParameters; ++j) {
            b.covariance[i][j] = fit.covariance[i][j];
        }
    }
    return b;
}

// The charge, offset, sag and exponent given, the generic curve's shape.
RuntimeEstimator::Belief diagonal(std::array<double, 4> mean, std::array<double, 4> spread)
{
    RuntimeEstimator::Belief b;
    for (size_t i = 0; i < batteryParameters; ++i) {
        b.mean[i] = i < at::curve ? mean[i] : 0.0;
        const double s = i < at::curve ? spread[i] : curveSpread;
        b.covariance[i][i] = s * s;
    }
    return b;
}

RuntimeEstimator::Belief genericBelief()
{
    return diagonal({std::log(typicalChargeSeconds), 0.0, typicalSag, typicalPeukert},
                    {chargeSpread, offsetSpread, sagSpread, peukertSpread});
}

// The charge and Peukert exponent that give the user's two runtimes, with
// the generic curve and sag. None when the calibration cannot be used.
std::optional<RuntimeEstimator::Belief> calibratedBelief(const RuntimeCalibration& c)
{
    const double values[] = {c.firstLoadPercent, c.firstRuntimeSeconds, c.secondLoadPercent, c.secondRuntimeSeconds};
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v) && v > 0; })) {
        return std::nullopt;
    }
    const double load1 = c.firstLoadPercent / 100;
    const double load2 = c.secondLoadPercent / 100;
    // Runtime of a battery of one second of charge: runtimes scale with it.
    auto unitRuntime = [](double exponent, double load) {
        return runtimeSeconds({1.0, 0.0, typicalSag, exponent, {}}, 1.0, load);
    };
    double exponent = typicalPeukert;
    double exponentSpread = peukertSpread;
    if (std::abs(load1 - load2) >= stepChangeOfLoad) {
        // The ratio of the two runtimes moves monotonically with the
        // exponent: bisect, and stay at the end of the range it lies beyond.
        const double wanted = std::log(c.firstRuntimeSeconds / c.secondRuntimeSeconds);
        auto mismatch = [&](double k) { return std::log(unitRuntime(k, load1) / unitRuntime(k, load2)) - wanted; };
        double lo = lowerBounds[at::peukert];
        double hi = upperBounds[at::peukert];
        const bool rising = mismatch(hi) > mismatch(lo);
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            if ((mismatch(mid) < 0) == rising) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        exponent = (lo + hi) / 2;
        exponentSpread = calibratedPeukertSpread;
    }
    const double charge = std::sqrt(c.firstRuntimeSeconds / unitRuntime(exponent, load1) *
                                    (c.secondRuntimeSeconds / unitRuntime(exponent, load2)));
    return diagonal({std::log(charge), 0.0, typicalSag, exponent},
                    {calibratedChargeSpread, offsetSpread, sagSpread, exponentSpread});
}

}  // namespace

std::optional<RuntimeEstimator> RuntimeEstimator::learn(std::optional<double> ratedBatteryVoltage,
                                                         std::span<const Discharge> history,
                                                         std::optional<RuntimeCalibration> calibration)
{
    auto estimator = unlearned(ratedBatteryVoltage, calibration);
    if (estimator) {
        for (const auto& discharge : history) {
            estimator->learnFrom(discharge);
        }
    }
    return estimator;
}

std::optional<RuntimeEstimator> RuntimeEstimator::unlearned(std::optional<double> ratedBatteryVoltage,
                                                             std::optional<RuntimeCalibration> calibration)
{
    if (!ratedBatteryVoltage || !std::isfinite(*ratedBatteryVoltage) || !(*ratedBatteryVoltage > 0)) {
        return std::nullopt;
    }
    RuntimeEstimator estimator(*ratedBatteryVoltage / nominalCellVolts, genericBelief());
    if (calibration) {
        if (auto belief = calibratedBelief(*calibration)) {
            estimator.belief_ = *belief;
            estimator.basis_ = RuntimeBasis::calibrated;
        }
    }
    return estimator;
}

void RuntimeEstimator::learnFrom(const Discharge& discharge)
{
    if (!discharge.ended) {
        return;
    }
    const auto track = prepare(discharge, cells_);
    if (!track || track->windows.empty()) {
        return;
    }
    const Belief before = drifted(belief_, learnedAt_, discharge.start);
    const Prior prior = priorFor(before, discharge.restedSeconds);
    belief_ = marginal(Fitter(*track, prior).run());
    learnedAt_ = discharge.start;
    basis_ = RuntimeBasis::learned;

    // The capacity as this discharge alone measures it.
    Prior open = prior;
    for (size_t i = 0; i < parameterCount; ++i) {
        open.covariance[at::logCharge][i] = open.covariance[i][at::logCharge] = 0;
    }
    open.covariance[at::logCharge][at::logCharge] = unknownChargeSpread * unknownChargeSpread;
    const Fit alone = Fitter(*track, open).run();
    if (std::sqrt(alone.covariance[at::logCharge][at::logCharge]) <= measuredChargeSpread) {
        const double capacity = std::exp(alone.mean[at::logCharge]);
        const double first = capacities_.empty() ? capacity : capacities_.front().capacitySeconds;
        capacities_.push_back({discharge.start, capacity, capacity / first});
    }
}

namespace {

// A fingerprint of everything learning reads from a discharge.
uint64_t fingerprint(const Discharge& d)
{
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    auto mix = [&h](const auto& value) {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (unsigned char b : bytes) {
            h = (h ^ b) * 1099511628211ull;
        }
    };
    mix(static_cast<int>(d.kind));
    mix(d.start.time_since_epoch().count());
    mix(d.restedSeconds.has_value());
    mix(d.restedSeconds.value_or(0));
    mix(d.samples.size());
    for (const auto& sample : d.samples) {
        mix(sample.seconds);
        mix(sample.loadPercent.has_value());
        mix(sample.loadPercent.value_or(0));
        mix(sample.batteryVoltage.has_value());
        mix(sample.batteryVoltage.value_or(0));
    }
    return h;
}

}  // namespace

std::optional<RuntimeEstimator> RuntimeLearner::learn(std::optional<double> ratedBatteryVoltage,
                                                      std::span<const Discharge> history,
                                                      std::optional<RuntimeCalibration> calibration)
{
    std::vector<uint64_t> learned;
    learned.reserve(history.size());
    for (const auto& discharge : history) {
        if (discharge.ended) {
            learned.push_back(fingerprint(discharge));
        }
    }
    const bool continues = last_ && ratedBatteryVoltage == rated_ && calibration == calibration_ &&
                           learned.size() >= learned_.size() &&
                           std::equal(learned_.begin(), learned_.end(), learned.begin());
    std::optional<RuntimeEstimator> estimator =
        continues ? last_ : RuntimeEstimator::unlearned(ratedBatteryVoltage, calibration);
    if (estimator) {
        size_t skip = continues ? learned_.size() : 0;
        for (const auto& discharge : history) {
            if (!discharge.ended) {
                continue;
            }
            if (skip > 0) {
                --skip;
            } else {
                estimator->learnFrom(discharge);
            }
        }
    }
    rated_ = ratedBatteryVoltage;
    calibration_ = calibration;
    learned_ = std::move(learned);
    last_ = estimator;
    return estimator;
}

std::optional<RuntimeEstimate> RuntimeEstimator::remaining(const Discharge& underway) const
{
    const auto track = prepare(underway, cells_);
    if (!track) {
        return std::nullopt;
    }
    const Prior prior = priorFor(drifted(belief_, learnedAt_, underway.start), underway.restedSeconds);
    const Fitter fitter(*track, prior);
    const Fit fit = fitter.run();
    const double load = track->load.back();
    auto runtimeAt = [&](const Params& p, size_t moved) {
        if (moved < parameterCount && fitter.holds(moved)) {
            // What the readings say moves with a held parameter: fit again.
            Prior shifted = prior;
            shifted.mean[moved] = p[moved];
            const Fitter refitter(*track, shifted);
            const Fit refit = refitter.run();
            return runtimeSeconds(Battery::of(refit.mean), refitter.chargeNow(refit.mean), load);
        }
        return runtimeSeconds(Battery::of(p), fitter.chargeNow(p), load);
    };
    return estimateAt(fit.mean, fit.covariance, load, runtimeAt, basis_);
}

std::optional<RuntimeEstimate> RuntimeEstimator::fromFullCharge(std::optional<int> loadPercent,
                                                                std::optional<double> batteryVoltage, TimePoint now,
                                                                std::optional<double> restedSeconds) const
{
    if (!loadPercent || !batteryVoltage) {
        return std::nullopt;
    }
    const double cellVolts = *batteryVoltage / cells_;
    if (!(cellVolts >= plausibleLowCellVolts && cellVolts <= plausibleHighCellVolts)) {
        return std::nullopt;
    }
    const Prior prior = priorFor(drifted(belief_, learnedAt_, now), restedSeconds);
    const double load = std::max(*loadPercent, 0) / 100.0;
    return estimateAt(prior.mean, prior.covariance, load,
                      [&](const Params& p, size_t) { return runtimeSeconds(Battery::of(p), p[at::startCharge], load); },
                      basis_);
}

}  // namespace orvane::battery
