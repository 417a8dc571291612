// The rating and identity inquiries asked once per connection.

#include "controller/UpsPollController.h"
#include "protocol/BatteryEstimate.h"
#include "protocol/MegatecCommands.h"
#include "protocol/Text.h"
#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"

namespace orvane::controller {

namespace {

// A reply that fails or does not parse is asked for again every 10 s until 60 s from the first
// attempt have passed.
constexpr auto ratingDeadline = std::chrono::seconds(60);
constexpr auto ratingRetryInterval = std::chrono::seconds(10);

}  // namespace

asio::awaitable<void> UpsPollController::queryUpsRatingAsync(CancelToken token)
{
    if (!transport_) {
        co_return;
    }
    const TransportPtr connection = transport_;
    // A rating the transport already holds is taken without sending any command, and its zero or
    // negative values count as unknown.
    if (auto reported = connection->reportedRating()) {
        ratingReceived(*reported, true);
        co_return;
    }
    const SteadyTimePoint deadline = clock_.steadyNow() + ratingDeadline;
    // The loop ends when the deadline passes, when the connection is replaced or when the token is
    // cancelled. The sleep at the end also takes the token, so a cancellation is seen at the next
    // check.
    while (clock_.steadyNow() < deadline && isCurrent(connection) && !token.cancelled()) {
        CommandResult reply =
            co_await sendCommandSpaced(connection, protocol::MegatecCommands::upsRatingInformation(), std::nullopt);
        if (reply) {
            // A reply that arrives after the connection was replaced is dropped, so it is never
            // stored as the new device's identity.
            if (!isCurrent(connection)) {
                co_return;
            }
            if (auto rating = protocol::UpsRating::parse(*reply)) {
                ratingReceived(*rating);
                co_return;
            }
        }
        // Both a failed command and an unparseable reply reach this pause.
        co_await clock_.sleep(ratingRetryInterval, token);
    }
}

void UpsPollController::ratingReceived(const protocol::UpsRating& rating, bool zeroIsUnknown)
{
    // Only a reported rating turns values of 0 or below into none. A parsed Megatec rating keeps 0
    // as a number.
    auto value = [zeroIsUnknown](double v) { return zeroIsUnknown && v <= 0 ? std::nullopt : std::optional(v); };
    DeviceIdentity& identity = current_.identity;
    identity.ratedVoltage = value(rating.ratedVoltage);
    identity.ratedCurrent = value(rating.ratedCurrent);
    identity.ratedBatteryVoltage = value(rating.ratedBatteryVoltage);
    identity.ratedFrequency = value(rating.ratedFrequency);
    // This uses the battery voltage set just above, so it must come after that line.
    identity.ratedBatteryVoltageMultiplier = protocol::ratedBatteryVoltageMultiplier(identity.ratedBatteryVoltage);
    learnDue_ = true;
    // This runs after the identity is filled in, so the derivation sees the new rating.
    deriveFromStatus();
    if (upsRatingUpdated_) {
        upsRatingUpdated_();
    }
}

asio::awaitable<void> UpsPollController::queryUpsInfoAsync()
{
    // queryUpsInfoInFlight_ stops a second inquiry while one waits on its command. The
    // server-reported path below never sets it because it does not suspend.
    if (!transport_ || queryUpsInfoInFlight_) {
        co_return;
    }
    const TransportPtr connection = transport_;
    if (auto reported = connection->reportedIdentity()) {
        current_.identity.upsCompany = reported->companyName;
        current_.identity.upsModel = reported->model;
        current_.identity.upsVersionText = reported->version;
        current_.identity.reportedByServer = true;
        if (upsInfoUpdated_) {
            upsInfoUpdated_();
        }
        co_return;
    }
    queryUpsInfoInFlight_ = true;
    CommandResult reply =
        co_await sendCommandSpaced(connection, protocol::MegatecCommands::upsInformation(), std::nullopt);
    // A failed command or a replaced connection leaves the identity untouched and notifies no one.
    if (reply && isCurrent(connection)) {
        const auto info = protocol::UpsInfo::parse(*reply);
        DeviceIdentity& identity = current_.identity;
        if (info.looksValid()) {
            identity.upsCompany = info.companyName;
            identity.upsModel = info.model;
            identity.upsVersionText = info.version;
        } else {
            // Not the fixed columns: show the reply's words as they came.
            std::string_view rest = *reply;
            // Leading '#' marks are dropped. The words that splitOnBlanks yields are then joined
            // by single spaces.
            while (!rest.empty() && rest.front() == '#') {
                rest.remove_prefix(1);
            }
            std::string words;
            for (std::string_view word : protocol::text::splitOnBlanks(rest)) {
                if (!words.empty()) {
                    words += ' ';
                }
                words += word;
            }
            // A reply with no words leaves the previous version text in place.
            if (!protocol::text::trimBlanksAndTabs(words).empty()) {
                identity.upsVersionText = words;
            }
        }
        if (upsInfoUpdated_) {
            upsInfoUpdated_();
        }
    }
    // This is cleared on every path past the flag being set, including a failed command.
    queryUpsInfoInFlight_ = false;
}

}  // namespace orvane::controller
