/*
 * Drives the UPS poll controller through days of virtual time against two simulated UPS faces, one
 * behind a HID bridge and one behind a string-descriptor bridge on a simulated libusb. Power
 * failures, link faults, self-tests, wall-clock jumps, mail-server modes and settings changes come
 * at random times from one seeded generator, so a seed replays a run. Soak::run advances the
 * harness a second at a time, starts and ends each incident, answers each shutdown warning after a
 * random wait and checks metric-row gaps every ten minutes. All the while it records what truly
 * happened: outages, windows when the UPS was disturbed, clock jumps, delay changes, warnings and
 * status changes. assess then holds the controller's warnings and history events against that
 * record and turns each mismatch into a report carrying the journal lines before it.
 */
#include "SoakRun.h"

#include "controller/DeviceDiscovery.h"
#include "controller/UpsPollController.h"
#include "controller/VirtualHarness.h"
#include "mail/EmailNotifier.h"
#include "mail/MailSender.h"
#include "platform/SystemPower.h"
#include "sim/MegatecUps.h"
#include "sim/SimHidBackend.h"
#include "sim/SimLibUsb.h"
#include "store/DataLogger.h"
#include "support/TempDir.h"
#include "transport/LibUsbNative.h"

#include <sqlite3.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstdio>
#include <limits>
#include <map>
#include <ostream>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the live heap is read from the sanitizer's own allocator; otherwise from
// glibc's mallinfo2.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace orvane::soak {

namespace {

using namespace orvane::controller;
using controller::testing::VirtualHarness;

// printf-style formatting into a string.
template <class... Args>
std::string text(const char* format, Args... args)
{
    // With a null buffer snprintf only measures: it returns the length the text needs, without its
    // terminator; a negative result from a format error gives an empty string.
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    // The string's buffer holds size() + 1 bytes, so passing size() + 1 lets snprintf write its
    // terminator there without cutting the text.
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

// Marks a time not reached: an outage still running, a battery-low flag never raised, a warning
// never answered, a perturbed window still open.
constexpr double inf = std::numeric_limits<double>::infinity();
// One poll: the 2 s pause plus the longest clean exchange (a HID reply ends
// with 0.9 s of silence).
constexpr double poll = 3.5;
// After a fault ends: the search every 3 s, the connect sequence and the
// first polls.
constexpr double recovery = 20;

// The heap in use by the whole process.
size_t heapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks is glibc's total of bytes in chunks currently allocated.
    return mallinfo2().uordblks;
#endif
}

// A mail server that accepts, refuses, or answers minutes late.
class SoakMailSender final : public mail::MailSender {
public:
    // up succeeds at once, down fails at once with a refused connection, slow holds the completion
    // until now + slowSeconds and then fails it as a timeout.
    enum class Mode { up, down, slow };

    // Each submission is counted; its content is not looked at.
    void deliver(mail::Submission, Completion done) override
    {
        ++submitted;
        switch (mode) {
        case Mode::up:
            done({});
            break;
        case Mode::down:
            done(std::unexpected(mail::EmailNotifierError::connectionFailed("Connection refused")));
            break;
        case Mode::slow:
            // Held in submission order; slowSeconds can change between submissions, so a later
            // entry can fall due before the front one and then waits behind it.
            held.push_back({now + slowSeconds, std::move(done)});
            break;
        }
    }
    // Called each simulated second after now is set; fires the front completions whose due time
    // has passed, each as a timeout, so a slow server never delivers.
    void release()
    {
        while (!held.empty() && held.front().due <= now) {
            auto done = std::move(held.front().done);
            held.pop_front();
            done(std::unexpected(mail::EmailNotifierError::timedOut()));
        }
    }

    struct Held {
        double due;
        Completion done;
    };
    Mode mode = Mode::up;
    // Set by the soak loop, not read from a clock; it stays 0 until the first simulated second has
    // passed.
    double now = 0;
    double slowSeconds = 120;
    std::deque<Held> held;
    int submitted = 0;
};

// Counts each power request and reports success without acting; isSimulated returns false.
class RecordingPower final : public platform::SystemPower {
public:
    platform::SystemPowerOutcome request(platform::SystemPowerAction) override
    {
        ++requests;
        return platform::SystemPowerResult{};
    }
    bool isSimulated() const override { return false; }
    int requests = 0;
};

// A span of steady seconds when the UPS link was disturbed; end stays inf while the fault lasts
// and later becomes its end plus recovery.
struct Window {
    double start;
    double end;
};

// One utility failure in steady seconds; end stays inf until endOutage, and delay is taken at the
// start, so a change during the failure sets delayChanged instead.
struct Outage {
    double start;
    double end = inf;
    double lowAt = inf;  // when the UPS raises its battery-low flag, if the failure lasts
    double delay;        // the shutdown delay in force at the start, seconds
    bool delayChanged = false;
    // Set by the status callback, once per outage, to the first snapshot that reports the failure.
    std::optional<double> firstFailSeen;  // first status showing the failure
};

// One shutdown warning from the controller; decidedAt is set when the simulated user answers or a
// withdrawal arrives.
struct Trigger {
    double at;
    std::string reason;
    double decidedAt = inf;  // the user's answer, or its withdrawal
};

// A status change the run caused, at the steady time it happened; assess looks for each one among
// the history's events.
struct Transition {
    double at;
    std::string message;  // the event text the history should hold
};

class Soak {
public:
    // Members are built in declaration order, so the harness exists before the UPSes and buses
    // that take its simClock, and mail_ before notifier_.
    Soak(const SoakOptions& options, std::ostream& log) : options_(options), log_(log), rng_(options.seed)
    {
        libusb_ = transport::LibUsbNative::load({sim::SimLibUsb::libraryPath()});
        // install is only tried once load has succeeded; if either fails, a failure at time 0 is
        // recorded and the run goes on with the HID face alone.
        if (libusb_ && sdBus_.install(sim::SimLibUsb::libraryPath())) {
            sdBus_.attachUps(upsSd_);
        } else {
            fail(0, "the simulated libusb did not load: only the HID face runs");
        }
        hidBus_.attachUps(upsHid_);
        // The string-descriptor UPS starts unplugged, so discovery finds only the HID face; it is
        // plugged in only when a cable fault comes back on the other face.
        upsSd_.unplug();
        discovery_ = std::make_unique<UsbDeviceDiscovery>(
            transport::UsbAccess{&hidBus_, libusb_.get(), &harness_.simClock});
        controller_ = std::make_unique<UpsPollController>(ControllerEnvironment{
            harness_.context.get_executor(), &harness_.clock, &harness_.worker, discovery_.get(), dir_.path(),
            nullptr, nullptr, &notifier_, &power_});
        // Each warning is stored with a decision to be made later; only the reason and the
        // decision callback are used.
        controller_->setAutoShutdownTriggered(
            [this](const std::string& reason, bool, int64_t, UpsPollController::ShutdownDecision decision) {
                triggered(reason, std::move(decision));
            });
        // Marks every pending decision withdrawn and stamps its warning as decided now; decide
        // still removes each at its due time without calling it, stamping decidedAt again.
        controller_->setAutoShutdownWithdrawn([this] {
            note("warning withdrawn");
            for (auto& d : decisions_) {
                d.withdrawn = true;
                triggers_[d.trigger].decidedAt = now();
            }
        });
        // Only the first status showing the failure during an open outage is kept; later ones
        // leave firstFailSeen alone.
        controller_->setStatusUpdated([this](const MonitorSnapshot& s) {
            if (s.status && s.status->utilityFailImmediate && !outages_.empty() && outages_.back().end == inf &&
                !outages_.back().firstFailSeen) {
                outages_.back().firstFailSeen = now();
            }
        });
        // Notices are switched on with a host and addresses filled in, so warnings go through
        // notifier_ to mail_.
        controller_->updateSettings([](store::AppSettings& s) {
            s.emailNotificationsEnabled = true;
            s.smtpHost = "127.0.0.1";
            s.smtpUsername = "monitor@example.com";
            s.emailToAddress = "admin@example.com";
        });
        // delays_ starts with the delay in force at time 0, so minDelay always finds a front
        // entry.
        delays_.push_back({0, controller_->settings().shutdownDelayMinutes * 60});
    }
    // The explicit reset destroys the controller before any member; it points at the harness,
    // discovery, notifier and power object.
    ~Soak() { controller_.reset(); }

    SoakResult run();

private:
    // A pending answer to a warning: due in steady seconds, proceed picked by a coin toss, trigger
    // the warning's index in triggers_.
    struct Decision {
        double due;
        UpsPollController::ShutdownDecision decide;
        bool proceed;
        size_t trigger;
        bool withdrawn = false;
    };
    enum class Comm { unplug, silent, garbage, truncated, split, stale, noAck };

    double now() { return harness_.elapsed(); }
    double exponential(double mean) { return std::exponential_distribution<double>(1.0 / mean)(rng_); }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int uniformInt(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    // The UPS the controller currently reaches; the faces swap only when a cable fault ends.
    sim::MegatecUps& active() { return hidActive_ ? upsHid_ : upsSd_; }
    sim::MegatecUps& inactive() { return hidActive_ ? upsSd_ : upsHid_; }
    void note(std::string what) { journal_.push_back({now(), std::move(what)}); }
    void fail(double at, std::string what) { failures_.push_back({at, std::move(what)}); }

    // Half the warnings are answered with proceed, half with cancel, each 2 to 30 s after it
    // arrived.
    void triggered(const std::string& reason, UpsPollController::ShutdownDecision decide)
    {
        triggers_.push_back({now(), reason});
        const bool proceed = uniform(0, 1) < 0.5;
        decisions_.push_back({now() + uniform(2, 30), std::move(decide), proceed, triggers_.size() - 1});
        note("warning: " + reason + (proceed ? " (will proceed)" : " (will cancel)"));
    }

    void startOutage(double length);
    void endOutage();
    void startComm();
    void endComm();
    void startSelfTest();
    void jumpWallClock();
    void changeMail();
    void changeSettings();
    void checkMetrics(double from, double to);
    void decide();

    // True when no perturbed window overlaps the open span (a, b); a window still open overlaps
    // everything after its start. For example window [100, 150] overlaps (140, 200), since 100 <
    // 200 and 150 > 140.
    bool clean(double a, double b) const
    {
        return std::none_of(perturbed_.begin(), perturbed_.end(),
                            [&](const Window& w) { return w.start < b && w.end > a; });
    }
    // Both ends are inclusive.
    bool wallJumpWithin(double a, double b) const
    {
        return std::any_of(jumps_.begin(), jumps_.end(), [&](const auto& j) { return j.first >= a && j.first <= b; });
    }
    // Wall-clock seconds since the origin at steady time `t`.
    double wall(double t) const
    {
        // jumps_ holds running totals in time order, so the last entry at or before t is the whole
        // offset. Jumps of +600 at 100 and -200 at 500 are stored as (100, 600), (500, 400);
        // wall(300) is 900 and wall(600) is 1000.
        double jumped = 0;
        for (const auto& [at, total] : jumps_) {
            if (at <= t) {
                jumped = total;
            }
        }
        return t + jumped;
    }
    // Seconds from the clock's origin to the timestamp, the same scale wall() returns.
    double wallOf(TimePoint tp) const { return secondsBetween(harness_.clock.origin(), tp); }
    // The least delay in force at any moment of [a, b]: the one last set at or before a, and each
    // set after a up to b. With (0, 300), (1000, 60), (2000, 1800), minDelay(1500, 2500) is 60.
    double minDelay(double a, double b) const
    {
        double least = inf;
        double current = delays_.front().second;
        for (const auto& [at, delay] : delays_) {
            if (at <= a) {
                current = delay;
            } else if (at <= b) {
                least = std::min(least, delay);
            }
        }
        return std::min(least, current);
    }

    void assess(SoakResult& result);

    SoakOptions options_;
    std::ostream& log_;
    std::mt19937_64 rng_;

    orvane::test::TempDir dir_;
    VirtualHarness harness_;
    sim::MegatecUps upsHid_{harness_.simClock};
    sim::MegatecUps upsSd_{harness_.simClock};
    sim::SimHidBackend hidBus_{harness_.simClock};
    sim::SimLibUsb sdBus_{harness_.simClock};
    std::unique_ptr<transport::LibUsbNative> libusb_;
    std::unique_ptr<UsbDeviceDiscovery> discovery_;
    std::shared_ptr<SoakMailSender> mail_ = std::make_shared<SoakMailSender>();
    mail::EmailNotifier notifier_{mail_};
    RecordingPower power_;
    std::unique_ptr<UpsPollController> controller_;

    // Picks the face active() returns; starts on HID since the other UPS is unplugged.
    bool hidActive_ = true;
    std::optional<Comm> comm_;
    double commEndsAt_ = inf;
    // The end of the running self-test plus 10 s; 0 once the run loop has synced the charge after
    // it.
    double selfTestUntil_ = 0;
    int faults_ = 0;
    std::vector<Outage> outages_;
    std::vector<Window> perturbed_;
    std::vector<std::pair<double, double>> jumps_;   // steady time, total jump after it
    std::vector<std::pair<double, double>> delays_;  // steady time, delay in seconds from then
    std::vector<Trigger> triggers_;
    std::vector<Decision> decisions_;
    std::vector<Transition> transitions_;
    std::vector<std::pair<double, std::string>> journal_;
    std::vector<std::pair<double, std::string>> failures_;
    int metricGaps_ = 0;
};

// Both UPSes lose power, so a face swap during the failure keeps the same truth; the length is
// only logged, since run schedules the end.
void Soak::startOutage(double length)
{
    ++faults_;
    const double t = now();
    upsHid_.setUtilityPower(false);
    upsSd_.setUtilityPower(false);
    // The delay is captured now; a later change marks the outage and takes it out of the check for
    // a due warning.
    outages_.push_back({.start = t, .delay = controller_->settings().shutdownDelayMinutes * 60, .firstFailSeen = {}});
    // The event text the history should hold for the failure's start.
    transitions_.push_back({t, "市電中斷"});
    note(text("utility power off for %.0f s", length));
}

void Soak::endOutage()
{
    Outage& o = outages_.back();
    o.end = now();
    upsHid_.setUtilityPower(true);
    upsSd_.setUtilityPower(true);
    // The battery-low change counts only if the flag rose, as seen by the run loop, before power
    // returned.
    if (o.lowAt < o.end) {
        transitions_.push_back({o.lowAt, "電池低電量"});
    }
    transitions_.push_back({o.end, "市電恢復"});
    note("utility power back");
}

// Each fault opens a perturbed window that stays open until endComm.
void Soak::startComm()
{
    ++faults_;
    const double t = now();
    static constexpr Comm kinds[] = {Comm::unplug, Comm::silent, Comm::garbage, Comm::truncated,
                                     Comm::split,  Comm::stale,  Comm::noAck};
    Comm kind = kinds[uniformInt(0, std::size(kinds) - 1)];
    // Split replies are a delivery fault of the HID bus, so on the string-descriptor face noAck is
    // used instead.
    if (kind == Comm::split && !hidActive_) {
        kind = Comm::noAck;
    }
    // The active UPS's faults are copied, changed and set back below; unplug and split set the
    // copy back unchanged.
    auto faults = active().faults();
    double length = 0;
    switch (kind) {
    case Comm::unplug:
        length = uniform(5, 180);
        active().unplug();
        note(text("cable out for %.0f s", length));
        break;
    case Comm::silent:
        length = uniform(5, 90);
        faults.silent = true;
        note(text("UPS silent for %.0f s", length));
        break;
    case Comm::garbage:
        length = uniform(5, 60);
        faults.garbage = uniformInt(0, 1) ? std::string("\x01\xfe#@!\r") : std::string("(((( 12\xff");
        note(text("garbage replies for %.0f s", length));
        break;
    case Comm::truncated:
        length = uniform(5, 40);
        faults.truncateTo = static_cast<size_t>(uniformInt(1, 30));
        note(text("replies cut to %zu bytes for %.0f s", *faults.truncateTo, length));
        break;
    case Comm::split: {
        length = uniform(30, 300);
        sim::SimHidDeliveryFaults delivery;
        delivery.pauseAfterReports = uniformInt(1, 5);
        delivery.pause = std::chrono::milliseconds(uniformInt(300, 2500));
        hidBus_.setDeliveryFaults(delivery);
        note(text("replies split after %d reports for %.0f s", delivery.pauseAfterReports, length));
        break;
    }
    case Comm::stale:
        length = 10;
        faults.staleBytesBeforeNextReply = uniformInt(0, 1) ? "0 00001001\r" : "1.0 50.0 27.0 30.0 01000001\r";
        note("stale bytes before the next reply");
        break;
    case Comm::noAck:
        faults.noAckQueries = uniformInt(3, 40);
        // One poll per unanswered query plus 10 s: 10 queries give 10 × 3.5 + 10 = 45 s.
        length = faults.noAckQueries * poll + 10;
        note(text("%d queries answered No Ack", faults.noAckQueries));
        break;
    }
    active().setFaults(faults);
    comm_ = kind;
    commEndsAt_ = t + length;
    perturbed_.push_back({t, inf});
}

// Clears the active UPS's faults and the bus delivery faults whatever kind ran; the faces swap
// only afterwards.
void Soak::endComm()
{
    active().setFaults({});
    hidBus_.setDeliveryFaults({});
    if (*comm_ == Comm::unplug) {
        // When libusb is loaded, 35% of cable faults come back on the other face; the charge is
        // copied first so the battery seen stays the same.
        if (libusb_ && uniform(0, 1) < 0.35) {
            // The other face: the same UPS model behind the other USB bridge.
            inactive().setStateOfCharge(active().state().stateOfCharge);
            hidActive_ = !hidActive_;
            note(std::string("cable back, on the ") + (hidActive_ ? "HID" : "string-descriptor") + " face");
        } else {
            note("cable back");
        }
        active().replug();
    }
    comm_.reset();
    commEndsAt_ = inf;
    // The window closes recovery seconds after the fault, covering the search and reconnect.
    perturbed_.back().end = now() + recovery;
}

// Three in ten tests run a minute, the rest 10 s; the command is spawned on the harness context
// and runs as the harness runs.
void Soak::startSelfTest()
{
    ++faults_;
    const bool minute = uniform(0, 1) < 0.3;
    const double length = minute ? 60 : 10;
    if (minute) {
        asio::co_spawn(harness_.context, controller_->triggerSelfTestMinutesAsync(1), asio::detached);
    } else {
        asio::co_spawn(harness_.context, controller_->triggerSelfTest10SecondsAsync(), asio::detached);
    }
    // A 10 s test sets selfTestUntil_ to now + 20 and keeps the window open until now + 40.
    selfTestUntil_ = now() + length + 10;
    // The test command waits out its unanswered reply between two polls.
    perturbed_.push_back({now(), selfTestUntil_ + recovery});
    note(text("self-test of %.0f s", length));
}

void Soak::jumpWallClock()
{
    ++faults_;
    const double sign = uniform(0, 1) < 0.5 ? -1 : 1;
    // Jumps go either way by 60 s to 3 h.
    const double by = sign * uniform(60, 3 * 3600);
    harness_.clock.setWallClockBy(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(by)));
    // Stores the running total: jumps of +600 then -200 are kept as 600 and 400.
    jumps_.push_back({now(), (jumps_.empty() ? 0 : jumps_.back().second) + by});
    note(text("wall clock set by %+.0f s", by));
}

void Soak::changeMail()
{
    ++faults_;
    static constexpr SoakMailSender::Mode modes[] = {SoakMailSender::Mode::up, SoakMailSender::Mode::down,
                                                    SoakMailSender::Mode::slow};
    mail_->mode = modes[uniformInt(0, 2)];
    // Drawn on every change, though only slow mode uses it.
    mail_->slowSeconds = uniform(30, 600);
    note(text("mail server %s", mail_->mode == SoakMailSender::Mode::up     ? "up"
                                       : mail_->mode == SoakMailSender::Mode::down ? "down"
                                                                                   : "slow"));
}

void Soak::changeSettings()
{
    ++faults_;
    // Each of the four changes has equal chance.
    switch (uniformInt(0, 3)) {
    case 0: {
        static constexpr double minutes[] = {0.5, 1, 3, 5, 10, 30, 60};
        const double m = minutes[uniformInt(0, std::size(minutes) - 1)];
        controller_->updateSettings([m](store::AppSettings& s) { s.shutdownDelayMinutes = m; });
        delays_.push_back({now(), m * 60});
        // A delay change during an open failure takes that failure out of the due-warning check.
        if (!outages_.empty() && outages_.back().end == inf) {
            outages_.back().delayChanged = true;
        }
        note(text("shutdown delay set to %g min", m));
        break;
    }
    case 1:
        controller_->updateSettings([](store::AppSettings& s) { s.shutdownActionIsHibernate = !s.shutdownActionIsHibernate; });
        note("shutdown action switched");
        break;
    case 2:
        controller_->updateSettings([](store::AppSettings& s) { s.emailNotificationsEnabled = !s.emailNotificationsEnabled; });
        note("e-mail notices switched");
        break;
    default:
        controller_->updateSettings([this](store::AppSettings& s) { s.shutdownGraceSeconds = uniformInt(10, 120); });
        note("grace period changed");
        break;
    }
}

// Each decision that has fallen due is made unless withdrawn, its warning is stamped decided now,
// and it is removed; later ones wait.
void Soak::decide()
{
    const double t = now();
    for (auto it = decisions_.begin(); it != decisions_.end();) {
        if (it->due > t) {
            ++it;
            continue;
        }
        if (!it->withdrawn) {
            it->decide(it->proceed);
        }
        triggers_[it->trigger].decidedAt = t;
        it = decisions_.erase(it);
    }
}

// Metric rows between steady times `from` and `to`: while the UPS was
// reachable and untroubled, rows are never more than two polls apart.
void Soak::checkMetrics(double from, double to)
{
    // A jump inside the span leaves rows before and after it on different wall scales, so the span
    // is not checked.
    if (wallJumpWithin(from, to)) {
        return;
    }
    // With no jump inside, this offset holds over the whole span: with shift 600, steady 1000 to
    // 1600 is queried as wall 1600 to 2200.
    const double shift = wall(to) - to;
    auto* logger = controller_->dataLogger();
    if (logger == nullptr) {
        fail(to, "no history");
        return;
    }
    const auto origin = harness_.clock.origin();
    auto at = [&](double s) {
        return origin + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(s + shift));
    };
    auto rows = logger->queryMetrics(at(from), at(to));
    if (!rows) {
        fail(to, "metric rows could not be read");
        return;
    }
    std::vector<double> times;
    times.reserve(rows->size());
    for (const auto& r : *rows) {
        times.push_back(wallOf(r.timestamp) - shift);
    }
    std::sort(times.begin(), times.end());
    // from and to bound the list, so a gap at either edge counts; no rows at all gives one 600 s
    // gap.
    times.insert(times.begin(), from);
    times.push_back(to);
    for (size_t i = 1; i < times.size(); ++i) {
        const double a = times[i - 1];
        const double b = times[i];
        // A gap counts only when longer than two polls (7 s), clear of every perturbed window from
        // recovery before its start, and after the run's first recovery seconds.
        if (b - a > 2 * poll && clean(a - recovery, b) && a > recovery) {
            ++metricGaps_;
            fail(b, text("no metric row for %.1f s while connected", b - a));
        }
    }
}

SoakResult Soak::run()
{
    const double end = options_.days * 86400;
    // Half way: the heap grows while the history's page caches fill and the
    // learned battery model gathers its discharges, most of a day; measured
    // from earlier (a seventh of a one-day run) that warm-up read as a leak.
    // What grows in the second half goes on growing.
    const double baselineAt = end / 2;
    // Exponential waits with these means: outages every 2 h, link faults every 20 min, self-tests
    // and settings every 6 h, jumps every 12 h, mail changes every 8 h.
    double nextOutage = exponential(2 * 3600);
    double outageEndsAt = inf;
    double nextComm = exponential(20 * 60);
    double nextSelfTest = exponential(6 * 3600);
    double nextJump = exponential(12 * 3600);
    double nextMail = exponential(8 * 3600);
    double nextSettings = exponential(6 * 3600);
    double nextMetricCheck = 600;
    double nextDay = 86400;
    size_t baseline = 0;

    // Each pass advances one second; mail release and decisions come first, then each schedule is
    // checked in turn, so incidents start and end at one-second resolution.
    for (double t = 0; t < end;) {
        harness_.runFor(std::chrono::seconds(1));
        t = now();
        mail_->now = t;
        mail_->release();
        decide();

        // The flag is taken only during a running outage and only the first time it is seen.
        if (outageEndsAt != inf && outages_.back().lowAt == inf && active().state().batteryLow) {
            outages_.back().lowAt = t;
            note("battery low");
        }
        if (t >= outageEndsAt) {
            endOutage();
            outageEndsAt = inf;
            // The next failure comes at least 60 s after power returns.
            nextOutage = t + 60 + exponential(2 * 3600);
        } else if (t >= nextOutage && outageEndsAt == inf) {
            if (t < selfTestUntil_) {
                // A failure due during a self-test is put off until a second after the test.
                nextOutage = selfTestUntil_ + 1;
            } else {
                const double kind = uniform(0, 1);
                // Half the failures last 1 to 20 s, three in ten 1 to 15 min, the rest 15 min to 3
                // h.
                const double length = kind < 0.5   ? uniform(1, 20)
                                      : kind < 0.8 ? uniform(60, 15 * 60)
                                                   : uniform(15 * 60, 3 * 3600);
                startOutage(length);
                outageEndsAt = t + length;
            }
        }
        if (t >= commEndsAt_) {
            endComm();
            nextComm = t + exponential(20 * 60);
        } else if (t >= nextComm && !comm_) {
            startComm();
        }
        if (t >= nextSelfTest) {
            // A self-test only starts with power present, no link fault and no test running;
            // otherwise this one is skipped, and the next is drawn either way.
            if (outageEndsAt == inf && !comm_ && t > selfTestUntil_) {
                startSelfTest();
            }
            nextSelfTest = t + exponential(6 * 3600);
        } else if (t >= selfTestUntil_ && selfTestUntil_ > 0) {
            // The test drained only the UPS behind the active face.
            inactive().setStateOfCharge(active().state().stateOfCharge);
            selfTestUntil_ = 0;
        }
        if (t >= nextJump) {
            jumpWallClock();
            nextJump = t + exponential(12 * 3600);
        }
        if (t >= nextMail) {
            changeMail();
            nextMail = t + exponential(8 * 3600);
        }
        if (t >= nextSettings) {
            changeSettings();
            nextSettings = t + exponential(6 * 3600);
        }
        if (t >= nextMetricCheck) {
            // Checks the 600 s span ending 10 s before the check: at 1200 it covers 590 to 1190.
            checkMetrics(nextMetricCheck - 610, nextMetricCheck - 10);
            nextMetricCheck += 600;
        }
        // A baseline of 0 means none taken yet; it is read once, half way through.
        if (baseline == 0 && t >= baselineAt) {
            baseline = heapBytes();
        }
        if (t >= nextDay) {
            log_ << text("day %.0f: faults %d, warnings %zu, heap %zu kB (SQLite %lld kB)\n", nextDay / 86400,
                         faults_, triggers_.size(), heapBytes() / 1024,
                         static_cast<long long>(sqlite3_memory_used() / 1024));
            nextDay += 86400;
        }
    }
    // Open incidents are closed so their transitions and windows are final before assess.
    if (outageEndsAt != inf) {
        endOutage();
    }
    if (comm_) {
        endComm();
    }
    const size_t last = heapBytes();

    SoakResult result;
    result.days = options_.days;
    result.faults = faults_;
    result.metricGaps = metricGaps_;
    // Growth from the half-way reading to the end: 40 MB then 42 MB gives 5%.
    result.memoryGrowthPercent = baseline > 0 ? (static_cast<double>(last) - baseline) * 100.0 / baseline : 0;
    assess(result);
    return result;
}

void Soak::assess(SoakResult& result)
{
    const double end = now();
    result.triggersSeen = static_cast<int>(triggers_.size());

    // The warnings that answered a failure expecting one.
    std::vector<bool> answersExpected(triggers_.size(), false);

    // Warnings due: a failure that outlasts the delay, or the battery-low
    // flag during a failure, with the UPS reachable all along, the previous
    // incident over and its warning answered.
    for (size_t i = 0; i < outages_.size(); ++i) {
        const Outage& o = outages_[i];
        // A failure longer than a poll plus a second, with the UPS untroubled from three polls
        // before it, must show in a status within one poll of its start.
        if (clean(o.start - 3 * poll, std::min(o.end, end)) && o.end - o.start > poll + 1 &&
            (!o.firstFailSeen || *o.firstFailSeen > o.start + poll)) {
            ++result.statusesLate;
            fail(o.start, "the first poll after the failure did not show it");
        }
        if (o.delayChanged) {
            continue;
        }
        // A failure no status showed is taken as seen one poll after it began.
        const double seenAt = o.firstFailSeen.value_or(o.start + poll);
        // Deadline: the delay after the failure was seen, or the battery-low flag if earlier, plus
        // a poll. Seen at start + 2 with delay 300 gives start + 305.5; low at start + 100 gives
        // start + 103.5.
        const double deadline = std::min(seenAt + o.delay, o.lowAt) + poll;
        // The previous failure must have ended more than three polls before this one began.
        const bool rearmed = i == 0 || outages_[i - 1].end < o.start - 3 * poll;
        // Every earlier warning must have been decided at least a poll before this failure
        // started.
        const bool answered = std::all_of(triggers_.begin(), triggers_.end(), [&](const Trigger& tr) {
            return tr.at > o.start || tr.decidedAt < o.start - poll;
        });
        if (o.end < deadline || deadline > end || !rearmed || !answered || !clean(o.start - 3 * poll, deadline)) {
            continue;
        }
        ++result.triggersExpected;
        // The first warning from the failure's start through the deadline answers it.
        const auto seen = std::find_if(triggers_.begin(), triggers_.end(),
                                       [&](const Trigger& tr) { return tr.at >= o.start && tr.at <= deadline; });
        if (seen != triggers_.end()) {
            answersExpected[static_cast<size_t>(seen - triggers_.begin())] = true;
        } else {
            ++result.triggersMissed;
            fail(deadline, text("no warning %.1f s after the failure began (delay %.0f s, battery low "
                                       "after %.0f s)",
                                       deadline - o.start, o.delay, o.lowAt - o.start));
        }
    }

    // Warnings not due: with utility power present, before the delay, or a
    // second one in the same failure, all while the UPS answered.
    std::map<size_t, int> perOutage;
    auto& kinds = result.seenWarnings;
    for (size_t k = 0; k < triggers_.size(); ++k) {
        const Trigger& tr = triggers_[k];
        const double t = tr.at;
        // The first outage whose span, stretched a poll and a second past its end, holds the
        // warning.
        auto covering = std::find_if(outages_.begin(), outages_.end(),
                                     [&](const Outage& o) { return o.start <= t && t <= o.end + poll + 1; });
        if (covering == outages_.end()) {
            // Lost contact on battery may warn after the power came back.
            const bool contactLost = !clean(t - minDelay(0, t) - 120, t);
            if (!contactLost) {
                ++result.triggersSpurious;
                fail(t, "warning with utility power present: " + tr.reason);
            } else {
                ++kinds.contactLost;
            }
            continue;
        }
        // The failure as the controller may see it: failures a poll apart
        // or joined by trouble are one.
        size_t first = static_cast<size_t>(covering - outages_.begin());
        // Walks back over failures less than two polls apart or joined by trouble, so the warning
        // is judged from the merged failure's start.
        while (first > 0 && (outages_[first].start - outages_[first - 1].end < 2 * poll ||
                             !clean(outages_[first - 1].end, outages_[first].start))) {
            --first;
        }
        const double since = outages_[first].start;
        const bool untroubled = clean(since - 3 * poll, t);
        if (!untroubled) {
            // Warnings amid trouble are never spurious; one that answered a due failure still
            // counts as expected.
            ++(answersExpected[k] ? kinds.expected : kinds.troubled);
            continue;
        }
        // The flag is sampled every second: it rose up to a second earlier.
        const bool low = covering->lowAt - 1 <= t;
        // Counts warnings per merged failure, keyed by its first outage.
        const bool again = ++perOutage[first] > 1;
        // The 1e-3 s tolerance keeps a warning right at the delay from counting as early.
        if (!low && t - since < minDelay(since, t) - 1e-3) {
            ++result.triggersSpurious;
            fail(t, text("warning %.1f s into a failure, before the delay of %.0f s: %s", t - since,
                                minDelay(since, t), tr.reason.c_str()));
        } else if (again) {
            ++result.triggersSpurious;
            fail(t, "a second warning in the same failure: " + tr.reason);
        } else if (answersExpected[k]) {
            ++kinds.expected;
        } else {
            ++kinds.unexpected;
        }
    }

    // Every status change once in the history: each one that the polls
    // could see (the state held a poll or more either side, the UPS
    // reachable, the wall clock left alone) is there within one poll.
    std::vector<std::pair<double, std::string>> events;
    if (auto* logger = controller_->dataLogger()) {
        // All history events, up to ten million, are read; only the status-change category is
        // kept.
        auto rows = logger->queryEvents(TimePoint{}, TimePoint::max(), 10'000'000);
        if (rows) {
            for (const auto& r : *rows) {
                if (r.category == "狀態變化") {
                    events.push_back({wallOf(r.timestamp), r.message});
                }
            }
        }
    }
    std::vector<bool> matched(events.size(), false);
    // Seeded with the three texts the run drives, so the duplicate check below counts only these.
    std::map<std::string, int> truthCount{{"市電中斷", 0}, {"市電恢復", 0}, {"電池低電量", 0}};
    std::map<std::string, int> eventCount;
    for (const auto& e : events) {
        ++eventCount[e.second];
    }
    // Battery-low transitions are added when power returns with an earlier time, so the list is
    // sorted before neighbours are compared.
    std::sort(transitions_.begin(), transitions_.end(),
              [](const Transition& a, const Transition& b) { return a.at < b.at; });
    for (size_t i = 0; i < transitions_.size(); ++i) {
        const auto& tr = transitions_[i];
        ++truthCount[tr.message];
        const double before = i > 0 ? transitions_[i - 1].at : -inf;
        const double after = i + 1 < transitions_.size() ? transitions_[i + 1].at : inf;
        // A change is checked only when it is at least two polls from its neighbours, with no
        // trouble or jump within three polls either side, and three polls before the run's end.
        if (tr.at - before < 2 * poll || after - tr.at < 2 * poll || !clean(tr.at - 3 * poll, tr.at + 3 * poll) ||
            wallJumpWithin(tr.at - 3 * poll, tr.at + 3 * poll) || tr.at + 3 * poll > end) {
            continue;
        }
        ++result.eventsExpected;
        const double w = wall(tr.at);
        bool found = false;
        for (size_t k = 0; k < events.size() && !found; ++k) {
            // An event matches from a second before to a poll after the change's wall time; each
            // event answers at most one change.
            if (!matched[k] && events[k].second == tr.message && events[k].first >= w - 1 &&
                events[k].first <= w + poll) {
                matched[k] = true;
                found = true;
            }
        }
        if (!found) {
            ++result.eventsLost;
            fail(tr.at, "no history event \"" + tr.message + "\"");
        }
    }
    for (const auto& [message, count] : eventCount) {
        // Only the changes the run drives are counted.
        if (truthCount.contains(message) && count > truthCount[message]) {
            result.eventsDuplicated += count - truthCount[message];
            fail(end, text("%d events \"%s\" for %d changes", count, message.c_str(), truthCount[message]));
        }
    }

    // Reports come out in time order, ties by text.
    std::sort(failures_.begin(), failures_.end());
    for (const auto& [at, what] : failures_) {
        std::string report = text("seed %llu at %.1f s (day %.2f): %s", static_cast<unsigned long long>(options_.seed), at, at / 86400, what.c_str());
        for (const auto& [when, line] : journal_) {
            // Each report carries the journal lines from 900 s before the failure to 5 s after.
            if (when >= at - 900 && when <= at + 5) {
                report += text("\n    %10.1f s  %s", when, line.c_str());
            }
        }
        result.failures.push_back(std::move(report));
    }
}

}  // namespace

// The line soak_bench prints last, with the memory growth measured from the half-way heap reading.
std::string SoakResult::summaryLine() const
{
    return text("days %g, faults %d, triggers expected %d seen %d spurious %d missed %d, events lost %d, "
                       "metric gaps %d, memory growth in the second half %.1f%%",
                       days, faults, triggersExpected, triggersSeen, triggersSpurious, triggersMissed, eventsLost,
                       metricGaps, memoryGrowthPercent);
}

// One Soak per call, seeded from the options, so a given seed and length replay the same run.
SoakResult runSoak(const SoakOptions& options, std::ostream& log)
{
    Soak soak(options, log);
    return soak.run();
}

}  // namespace orvane::soak
