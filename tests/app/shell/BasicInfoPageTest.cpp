/*
 * Checks the sections that basicInfoSections builds for the basic info page, and the rows that
 * BasicInfoPageView shows. The function takes an edition, the identity values, the software
 * version string and, optionally, battery facts. It returns four sections, which the tests read by
 * index: identity (0), rated values (1), battery (2) and software version (3). The first tests
 * call it directly, with the interface language set on the shared Loc. The last test wires a
 * FakeMonitorPort through AppViewModel into the page and sends reports from another thread, so
 * each expectation there follows a fromController call that has already settled the event queue.
 */
#include "pages/BasicInfoPageView.h"

#include "FakeMonitorPort.h"
#include "l10n/Loc.h"
#include "shell/AppViewModel.h"


#include "QtPrint.h"

#include <gtest/gtest.h>

using orvane::app::basicInfoSections;
using orvane::app::BasicInfoRow;
using orvane::app::IdentityValues;
using orvane::brand::AppBrand;

TEST(BasicInfoPage, IdentityRowsPerEdition)
{
    // The expected labels and titles are the Chinese ones, so the language is pinned first. Loc is
    // shared, and an earlier test may have left another language set.
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
    const QString maker = QString::fromUtf8("UPS 製造商");
    const QString model = QString::fromUtf8("UPS 型號");
    const QString firmware = QString::fromUtf8("UPS 版本");
    struct Case {
        AppBrand brand;
        std::vector<BasicInfoRow> rows;
    };
    // These are each edition's identity rows for empty IdentityValues: absent values read "--",
    // while the maker text comes from the edition itself. Rows are compared as whole vectors, so
    // the count and the order per edition both matter.
    const Case cases[] = {
        {AppBrand::orvane, {{maker, "ORVANE POWER"}, {model, "--"}, {firmware, "--"}}},
        // Manufacturer hidden and no model field: the firmware row only.
        {AppBrand::brimvolt, {{firmware, "--"}}},
        {AppBrand::kelmar, {{maker, "Kelmar (Dunmere)"}, {firmware, "--"}}},
        {AppBrand::palvex, {{maker, "Palvex Power"}, {firmware, "--"}}},
    };
    for (const auto& c : cases) {
        // Puts the edition's raw value in any failure message, since every case runs the same
        // assertions.
        SCOPED_TRACE(std::string(c.brand.rawValue()));
        auto sections = basicInfoSections(c.brand, IdentityValues{}, "1.0");
        // ASSERT stops the case before the indexing below could read past a shorter vector.
        ASSERT_EQ(sections.size(), 4u);
        EXPECT_EQ(sections[0].title, QString::fromUtf8("UPS 基本資訊"));
        EXPECT_EQ(sections[0].rows, c.rows);
        // The last section holds only the version string passed in, the same for every edition.
        EXPECT_EQ(sections[3].rows, (std::vector<BasicInfoRow>{{QString::fromUtf8("軟體版本"), "1.0"}}));
    }

    // An identity reply that failed the validity test: no model, the words as the version.
    IdentityValues invalid;
    // Only the version text is set: the model still reads "--", the text appears verbatim as the
    // firmware value, and the maker still comes from the edition.
    invalid.upsVersionText = "#ABC 123";
    EXPECT_EQ(basicInfoSections(AppBrand::orvane, invalid, "1.0")[0].rows,
              (std::vector<BasicInfoRow>{{maker, "ORVANE POWER"}, {model, "--"}, {firmware, "#ABC 123"}}));

    // A UPS read through a NUT server: the maker the server names, in every
    // edition (also where the edition shows none).
    IdentityValues served;
    served.upsCompany = "ACME";
    served.upsModel = "Line 1500";
    // With reportedByServer set, upsCompany fills the maker row. These editions' rows have no
    // model row, so the model set above never appears.
    served.reportedByServer = true;
    EXPECT_EQ(basicInfoSections(AppBrand::kelmar, served, "1.0")[0].rows,
              (std::vector<BasicInfoRow>{{maker, "ACME"}, {firmware, "--"}}));
    // The edition whose table has no maker row gains one when the server names the maker.
    EXPECT_EQ(basicInfoSections(AppBrand::brimvolt, served, "1.0")[0].rows,
              (std::vector<BasicInfoRow>{{maker, "ACME"}, {firmware, "--"}}));
}

TEST(BasicInfoPage, RatedValuesAreFormattedWithOneDecimal)
{
    IdentityValues v;
    v.upsVersionText = "VER 2.1";
    v.ratedVoltage = 220;
    v.ratedCurrent = 2.5;
    v.ratedBatteryVoltage = 24;
    v.ratedFrequency = 50;
    // The 24 still shows as "24.0 Vdc": the value is shown as given.
    v.ratedBatteryVoltageMultiplier = 2.0;  // not applied to the shown value
    auto sections = basicInfoSections(AppBrand::orvane, v, "1.0");
    // The firmware row is the last identity row for this edition.
    EXPECT_EQ(sections[0].rows.back().value, "VER 2.1");
    std::vector<QString> values;
    for (const auto& r : sections[1].rows) {
        values.push_back(r.value);
    }
    // Every rated value gets one decimal and its unit, even a whole number: 220 becomes "220.0
    // Vac" and 2.5 stays "2.5 A".
    EXPECT_EQ(values, (std::vector<QString>{"220.0 Vac", "2.5 A", "24.0 Vdc", "50.0 Hz"}));

    // With braced-empty IdentityValues, every rated row falls back to "--".
    auto empty = basicInfoSections(AppBrand::orvane, {}, "1.0");
    for (const auto& r : empty[1].rows) {
        EXPECT_EQ(r.value, "--");
    }
}

// The battery section: the runtime on battery and the wear, "--" while
// unknown, in the interface language.
TEST(BasicInfoPage, BatterySectionShowsRuntimeAndHealth)
{
    using orvane::l10n::AppLanguage;
    struct Case {
        AppLanguage language;
        orvane::app::BatteryFacts facts;
        QString runtime;
        QString health;
    };
    // RuntimeEstimate is in seconds: 11.2, 14.4 and 16.1 minutes. The middle figure rounds to 14,
    // and the range widens outward to 11 and 17.
    const orvane::battery::RuntimeEstimate estimate{11.2 * 60, 14.4 * 60, 16.1 * 60};
    // The first field, 0.724, appears as 72% in the health text.
    const orvane::controller::BatteryHealth health{0.724, {}, {}, 3};
    // Empty facts give "--" in both rows. A missing health alone gives "--" only in the health
    // row, while the runtime is still shown.
    const Case cases[] = {
        {AppLanguage::zh, {}, "--", "--"},
        {AppLanguage::zh, {estimate, health}, QString::fromUtf8("約 14 分鐘(11–17)"),
         QString::fromUtf8("保有首次量測容量的 72%")},
        {AppLanguage::en, {estimate, health}, QString::fromUtf8("about 14 min (11–17)"),
         "holds 72% of its first measured capacity"},
        {AppLanguage::es, {estimate, std::nullopt}, QString::fromUtf8("unos 14 min (11–17)"), "--"},
    };
    for (const auto& c : cases) {
        // The language is set per case because the section texts are produced when the sections
        // are built.
        orvane::l10n::Loc::shared().setLanguage(c.language);
        const auto sections = basicInfoSections(AppBrand::orvane, {}, "1.0", c.facts);
        ASSERT_EQ(sections.size(), 4u);
        ASSERT_EQ(sections[2].rows.size(), 2u);
        EXPECT_EQ(sections[2].rows[0].value, c.runtime);
        EXPECT_EQ(sections[2].rows[1].value, c.health);
    }
    // Restores Chinese for the tests that follow, which share Loc.
    orvane::l10n::Loc::shared().setLanguage(AppLanguage::zh);
}

TEST(BasicInfoPage, PageFillsInWhenTheIdentityArrivesAndEmptiesOnDisconnect)
{
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
    orvane::test::FakeMonitorPort port;
    // The fake's identity is set before any report, so the page must not show it until the rating
    // update arrives.
    port.identity.upsVersionText = "V2.10";
    port.identity.ratedVoltage = 220;
    orvane::app::AppViewModel vm(port);
    orvane::app::BasicInfoPageView page(vm);
    // Straight after construction, the rated voltage still reads "--".
    EXPECT_EQ(page.shownSections()[1].rows[0].value, "--");

    // fromController runs the installed callback on another thread, then processes events, so the
    // page has refreshed before the next check.
    orvane::test::FakeMonitorPort::fromController([&] { port.upsRatingUpdated(); });
    EXPECT_EQ(page.shownSections()[1].rows[0].value, "220.0 Vac");
    EXPECT_EQ(page.shownSections()[0].rows.back().value, "V2.10");

    // A disconnect empties both the rated values and the identity rows back to "--".
    orvane::test::FakeMonitorPort::fromController(
        [&] { port.connectionStateChanged(orvane::protocol::UpsConnectionState::disconnected, "已斷線"); });
    EXPECT_EQ(page.shownSections()[1].rows[0].value, "--");
    EXPECT_EQ(page.shownSections()[0].rows.back().value, "--");
}
