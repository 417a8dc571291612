// Every screen in every language keeps every text whole: the guard for the
// layouts of all later screens.

#include "app/screens/FitCheck.h"
#include "app/screens/ScreenTour.h"
#include "drawing/DrawnText.h"
#include "pages/CurrentStatusPageView.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowView.h"
#include "support/TempDir.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

namespace orvane::test {
namespace {

using l10n::AppLanguage;

// One ScreenTour is shared by every test in the suite: it is built once in SetUpTestSuite and
// deleted in TearDownTestSuite. A test therefore inherits the state the previous one left, which
// is why HeaderInEveryState puts the sample status back at its end.
class ScreenFit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory is created first because ScreenTour points the data directory there and
        // writes the sample history into it.
        dir_ = new TempDir();
        tour_ = new ScreenTour(dir_->path());
    }
    static void TearDownTestSuite()
    {
        // The tour is deleted before the directory its data lives in.
        delete tour_;
        delete dir_;
    }
    static TempDir* dir_;
    static ScreenTour* tour_;
};

TempDir* ScreenFit::dir_ = nullptr;
ScreenTour* ScreenFit::tour_ = nullptr;

// Label for failure messages only. Any language other than zh and en prints as "es".
const char* name(AppLanguage language) { return language == AppLanguage::zh ? "zh" : language == AppLanguage::en ? "en" : "es"; }

// Checks every language against every screen id. It measures whatever show returns, the dialog if
// there is one or else the window. EXPECT lets one run report every failing screen.
TEST_F(ScreenFit, EveryScreenInEveryLanguage)
{
    for (AppLanguage language : l10n::allLanguages()) {
        for (const QString& id : ScreenTour::screenIds()) {
            QWidget* shown = tour_->show(id, language);
            const QStringList problems = fitProblems(shown);
            EXPECT_TRUE(problems.isEmpty()) << id.toStdString() << " [" << name(language) << "]\n  "
                                            << problems.join("\n  ").toStdString();
        }
    }
}

// The status flags take fewer columns rather than shorten a translation:
// at the window's width every flag reads whole in every language.
TEST_F(ScreenFit, StatusFlagsReadWhole)
{
    for (AppLanguage language : l10n::allLanguages()) {
        tour_->show("current-status", language);
        // Null if the selected page is not a CurrentStatusPageView, which stops this test through
        // ASSERT.
        auto* page = qobject_cast<app::CurrentStatusPageView*>(tour_->window().view().pageContent());
        ASSERT_NE(page, nullptr);
        // Badges 0 to 7. Only the first drawn text of each is checked.
        for (int i = 0; i < 8; ++i) {
            const auto* badge = dynamic_cast<const app::DrawsText*>(page->badge(i));
            ASSERT_NE(badge, nullptr);
            const app::DrawnText drawn = badge->drawnTexts().front();
            // A non-empty elidedFrom means the shown text was shortened from it. The message
            // prints both texts.
            EXPECT_TRUE(drawn.elidedFrom.isEmpty())
                << name(language) << ": \"" << drawn.text.toStdString() << "\" for \""
                << drawn.elidedFrom.toStdString() << "\"";
        }
    }
}

// The hero card in each of its states, with the longest texts of each. On
// battery its title stands whole beside the widest runtime estimate.
TEST_F(ScreenFit, HeaderInEveryState)
{
    using protocol::UpsConnectionState;
    // One header state: a connection state and an edit to a fresh sample status. runtime, when
    // set, replaces the port's estimate for that state only.
    struct State {
        const char* name;
        UpsConnectionState connection;
        std::function<void(protocol::UpsStatus&)> change;
        std::optional<battery::RuntimeEstimate> runtime = {};
    };
    // Each figure is minutes times 60; for example, 14 * 60 gives 840.
    const battery::RuntimeEstimate wide{14 * 60, 29 * 60, 57 * 60, battery::RuntimeBasis::generic};
    const State states[] = {
        {"output off", UpsConnectionState::connected, [](auto& s) { s.outputVoltage = 0.0; }},
        {"fault", UpsConnectionState::connected, [](auto& s) { s.upsFailed = true; }},
        {"battery low", UpsConnectionState::connected, [](auto& s) { s.batteryLow = s.utilityFailImmediate = true; }},
        {"on battery", UpsConnectionState::connected, [](auto& s) { s.utilityFailImmediate = true; }},
        {"on battery, a wide estimate", UpsConnectionState::connected, [](auto& s) { s.utilityFailImmediate = true; },
         wide},
        {"battery low, a wide estimate", UpsConnectionState::connected,
         [](auto& s) { s.batteryLow = s.utilityFailImmediate = true; }, wide},
        {"self-test", UpsConnectionState::connected, [](auto& s) { s.testInProgress = true; }},
        {"utility power", UpsConnectionState::connected, [](auto&) {}},
        {"regulating", UpsConnectionState::connected, [](auto& s) { s.bypassActive = true; }},
        {"connecting", UpsConnectionState::connecting, [](auto&) {}},
        {"not connected", UpsConnectionState::disconnected, [](auto&) {}},
    };
    for (AppLanguage language : l10n::allLanguages()) {
        QWidget* window = tour_->show("basic-info", language);
        // Saved so states without their own runtime use the tour's estimate. It is restored after
        // each language.
        const auto sampleRuntime = tour_->port().remainingRuntime;
        for (const State& state : states) {
            protocol::UpsStatus status = sampleStatus();
            state.change(status);
            // The estimate reaches the header only when utilityFailImmediate is set, and both
            // states with the wide estimate set it.
            tour_->port().remainingRuntime = state.runtime ? state.runtime : sampleRuntime;
            tour_->port().reportConnection(state.connection, "Cypress USB-to-Serial (VID_0665&PID_5161)");
            tour_->port().reportStatus(status);
            // Lets the reported connection and status reach the header before it is measured.
            tour_->settle();
            QWidget* header = window->findChild<QWidget*>("header");
            ASSERT_NE(header, nullptr);
            const QStringList problems = fitProblems(header);
            EXPECT_TRUE(problems.isEmpty()) << state.name << " [" << name(language) << "]\n  "
                                            << problems.join("\n  ").toStdString();
            // The state's title is never the part that gives way.
            const auto* hero = dynamic_cast<const app::DrawsText*>(header->findChild<QWidget*>("heroCard"));
            ASSERT_NE(hero, nullptr);
            const QString title = tour_->window().view().currentHeroState().title;
            const auto drawn = hero->drawnTexts();
            // Passes only if one drawn text equals the whole title. A shortened title matches no
            // entry.
            EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const app::DrawnText& d) { return d.text == title; }))
                << state.name << " [" << name(language) << "]: \"" << title.toStdString() << "\" is shortened";
        }
        tour_->port().remainingRuntime = sampleRuntime;
    }
    // Leaves the port connected with the plain sample status, so later tests in the suite start
    // from the usual state.
    tour_->port().reportConnection(protocol::UpsConnectionState::connected, "Cypress USB-to-Serial (VID_0665&PID_5161)");
    tour_->port().reportStatus(sampleStatus());
    tour_->settle();
}

}  // namespace
}  // namespace orvane::test
