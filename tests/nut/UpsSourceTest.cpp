// The settings' NUT server fields as the settings page checks them, and the
// source the discovery follows.
#include "nut/UpsSource.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::nut;

namespace {

// A host may be a name or an IPv4 or IPv6 address, even one with a zone, but not a bracketed
// address. A port must lie from 1 to 65535. Each refusal names its NutServerFieldProblem, and
// describe() gives it non-empty text.
TEST(NutServerFields, AreCheckedBeforeTheyAreUsed)
{
    using P = NutServerFieldProblem;
    struct Case {
        const char* ups;
        const char* host;
        int64_t port;
        std::optional<P> problem;  // none: valid
    } cases[] = {
        {"ups", "nas.local", 3493, std::nullopt},
        {"myups_1.a-b", "192.168.1.20", 1, std::nullopt},
        {"ups", "fe80::1%eth0", 65535, std::nullopt},
        {"ups", "::1", 3493, std::nullopt},
        {"ups", "", 3493, P::hostMissing},
        {"ups", "nas local", 3493, P::hostInvalid},
        {"ups", "nas..local", 3493, P::hostInvalid},
        {"ups", "-nas", 3493, P::hostInvalid},
        {"ups", "nas.local;rm", 3493, P::hostInvalid},
        {"ups", "[::1]", 3493, P::hostInvalid},
        {"", "nas", 3493, P::upsMissing},
        {"my ups", "nas", 3493, P::upsInvalid},
        {"ups@nas", "nas", 3493, P::upsInvalid},
        {"ups\"x", "nas", 3493, P::upsInvalid},
        {"ups", "nas", 0, P::portInvalid},
        {"ups", "nas", 65536, P::portInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ups) + "@" + c.host + ":" + std::to_string(c.port));
        const auto server = nutServerFromFields(c.ups, c.host, c.port);
        if (c.problem) {
            ASSERT_FALSE(server.has_value());
            EXPECT_EQ(server.error(), *c.problem);
            EXPECT_STRNE(describe(server.error()), "");
        } else {
            ASSERT_TRUE(server.has_value());
            EXPECT_EQ(server->host, c.host);
            EXPECT_EQ(server->ups, c.ups);
            EXPECT_EQ(server->port, c.port);
        }
    }
}

TEST(UpsSourceOfSettings, UsbUnlessTheServerIsChosen)
{
    // The server fields are filled in while the source is still the default, to show they are
    // ignored until "nut" is chosen.
    store::AppSettings s;
    s.nutHost = "nas";
    s.nutUpsName = "ups";
    s.nutPassword = "pw";
    // The result holds either an error or an optional server; a value holding an empty optional
    // means USB.
    auto usb = [](const store::AppSettings& settings) {
        const auto chosen = nutSourceOf(settings);
        return chosen.has_value() && !chosen->has_value();
    };
    EXPECT_TRUE(usb(s));  // the default
    // A source other than "nut" is treated as USB.
    s.upsSource = "serial";  // a later version's choice reads as USB
    EXPECT_TRUE(usb(s));

    s.upsSource = "nut";
    auto chosen = nutSourceOf(s);
    ASSERT_TRUE(chosen && *chosen);
    // The port was never set, so 3493 comes from the settings' default.
    EXPECT_EQ((*chosen)->server, (NutServerAddress{"ups", "nas", 3493}));
    EXPECT_EQ((*chosen)->password, "");  // no user: no login, the password unused
    s.nutUser = "monitor";
    EXPECT_EQ(nutSourceOf(s).value()->password, "pw");

    // With "nut" chosen, a bad host turns the whole result into its field problem instead of a
    // server.
    s.nutHost = "bad host";
    EXPECT_EQ(nutSourceOf(s).error(), NutServerFieldProblem::hostInvalid);
}

}  // namespace
