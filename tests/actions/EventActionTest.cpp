// The actions' shape in the settings file: what is accepted, what is
// refused and why, and that what is written reads back the same.

#include "actions/EventAction.h"

#include <gtest/gtest.h>

using namespace orvane::actions;
using Kind = EventActionError::Kind;

namespace {

// nlohmann::json::parse throws on malformed text instead of returning a null value, so a typo in a
// case's JSON aborts the test before the decoder is reached.
nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

// Three entries cover both kinds of target: a program with its own limit; a web request with a
// text body and three events; and a request with headers and a secret header name but no time
// limit.
TEST(EventActions, TheDocumentedExampleReadsAndWritesBack)
{
    const auto decoded = decodeEventActions(parse(R"([
      {"Name": "stop VMs", "Events": ["shutdownProceeding"], "Run": ["/usr/local/bin/stop-vms", "--all"], "TimeLimitSeconds": 120},
      {"Name": "phone", "Events": ["utilityFailure", "utilityRestored", "batteryLow"], "Post": "https://ntfy.example/ups", "Body": "text", "TimeLimitSeconds": 15},
      {"Name": "hook", "Events": ["contactLost"], "Post": "http://127.0.0.1:8080/x", "Headers": {"X-Room": "B2"}, "SecretHeader": "Authorization"}
    ])"));
    // On failure, logText() is printed so the refusal reason shows in the test output.
    ASSERT_TRUE(decoded) << decoded.error().logText();
    ASSERT_EQ(decoded->size(), 3u);
    // Entries come back in the order they were listed.
    const EventAction& vms = (*decoded)[0];
    EXPECT_EQ(vms.run, (std::vector<std::string>{"/usr/local/bin/stop-vms", "--all"}));
    EXPECT_EQ(vms.events, std::vector{ActionEvent::shutdownProceeding});
    EXPECT_EQ(vms.timeLimitSeconds, 120);
    const EventAction& phone = (*decoded)[1];
    // An entry with Post and no Run is a web request, not a program.
    EXPECT_FALSE(phone.isProgram());
    EXPECT_EQ(phone.body, RequestBody::text);
    // answers() tests membership in the entry's own event list, so an event the entry does not
    // list is not answered.
    EXPECT_TRUE(phone.answers(ActionEvent::batteryLow));
    EXPECT_FALSE(phone.answers(ActionEvent::shutdownProceeding));
    const EventAction& hook = (*decoded)[2];
    // The hook gave no TimeLimitSeconds, so the class default fills in.
    EXPECT_EQ(hook.timeLimitSeconds, EventAction::defaultTimeLimitSeconds);
    // The Headers object becomes an ordered vector of name and value pairs.
    EXPECT_EQ(hook.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Room", "B2"}}));
    EXPECT_EQ(hook.secretHeader, "Authorization");

    // The round trip goes from encoded JSON to text and back to a decode. Comparing whole vectors
    // means that any field the encoder drops, or writes under another key, makes them differ.
    const auto again = decodeEventActions(nlohmann::json::parse(encodeEventActions(*decoded).dump()));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *decoded);
}

// eventKey and eventFromKey must invert each other over every event in allActionEvents.
TEST(EventActions, EveryEventKeyNamesItsEvent)
{
    for (ActionEvent e : allActionEvents) {
        EXPECT_EQ(eventFromKey(eventKey(e)), e) << eventKey(e);
    }
    // Key lookup is case-sensitive: the capitalised form of a real key is refused.
    EXPECT_EQ(eventFromKey("UtilityFailure"), std::nullopt);
}

TEST(EventActions, RefusedWithTheirReason)
{
    // Each case fixes the error kind and its detail. The detail carries the offending value where
    // there is one (event key, program, address, body, header name, or limit as text) and is empty
    // otherwise.
    const struct {
        const char* name;
        const char* json;
        Kind kind;
        // A std::string, so an empty detail compares by value against the error's field.
        std::string detail;
    } cases[] = {
        {"not a list", R"({"Name": "x"})", Kind::notAList, ""},
        {"not an object", R"(["x"])", Kind::notAList, ""},
        {"no name", R"([{"Events": ["batteryLow"], "Run": ["/bin/true"]}])", Kind::noName, ""},
        {"name of another type", R"([{"Name": 3, "Events": ["batteryLow"], "Run": ["/bin/true"]}])", Kind::wrongType, ""},
        {"same name twice",
         R"([{"Name": "a", "Events": ["batteryLow"], "Run": ["/bin/true"]}, {"Name": "a", "Events": ["batteryLow"], "Run": ["/bin/true"]}])",
         Kind::sameName, ""},
        {"no events", R"([{"Name": "a", "Events": [], "Run": ["/bin/true"]}])", Kind::noEvents, ""},
        {"events missing", R"([{"Name": "a", "Run": ["/bin/true"]}])", Kind::noEvents, ""},
        {"unknown event", R"([{"Name": "a", "Events": ["powerOut"], "Run": ["/bin/true"]}])", Kind::unknownEvent,
         "powerOut"},
        {"neither run nor post", R"([{"Name": "a", "Events": ["batteryLow"]}])", Kind::noTarget, ""},
        {"both run and post",
         R"([{"Name": "a", "Events": ["batteryLow"], "Run": ["/bin/true"], "Post": "https://x.example/"}])",
         Kind::noTarget, ""},
        {"empty program", R"([{"Name": "a", "Events": ["batteryLow"], "Run": []}])", Kind::badProgram, ""},
        {"relative program", R"([{"Name": "a", "Events": ["batteryLow"], "Run": ["stop-vms"]}])", Kind::badProgram,
         "stop-vms"},
        {"a command line as one text", R"([{"Name": "a", "Events": ["batteryLow"], "Run": "/bin/true"}])",
         Kind::wrongType, ""},
        {"plain http beyond this computer", R"([{"Name": "a", "Events": ["batteryLow"], "Post": "http://ntfy.example/ups"}])",
         Kind::badAddress, "http://ntfy.example/ups"},
        {"another scheme", R"([{"Name": "a", "Events": ["batteryLow"], "Post": "ftp://x.example/"}])", Kind::badAddress,
         "ftp://x.example/"},
        {"user information in the address",
         R"([{"Name": "a", "Events": ["batteryLow"], "Post": "https://me:pw@x.example/"}])", Kind::badAddress,
         "https://me:pw@x.example/"},
        {"unknown body", R"([{"Name": "a", "Events": ["batteryLow"], "Post": "https://x.example/", "Body": "xml"}])",
         Kind::badBody, "xml"},
        {"a header that starts another",
         R"([{"Name": "a", "Events": ["batteryLow"], "Post": "https://x.example/", "Headers": {"X-A": "1\r\nX-B: 2"}}])",
         Kind::badHeader, "X-A"},
        {"a header name with a blank",
         R"([{"Name": "a", "Events": ["batteryLow"], "Post": "https://x.example/", "Headers": {"X A": "1"}}])",
         Kind::badHeader, "X A"},
        {"no time at all", R"([{"Name": "a", "Events": ["batteryLow"], "Run": ["/bin/true"], "TimeLimitSeconds": 0}])",
         Kind::badTimeLimit, "0"},
        {"more than a minute", R"([{"Name": "a", "Events": ["batteryLow"], "Run": ["/bin/true"], "TimeLimitSeconds": 61}])",
         Kind::badTimeLimit, "61"},
        {"more than ten minutes before the shutdown",
         R"([{"Name": "a", "Events": ["shutdownProceeding"], "Run": ["/bin/true"], "TimeLimitSeconds": 601}])",
         Kind::badTimeLimit, "601"},
        {"a fraction of a second",
         R"([{"Name": "a", "Events": ["batteryLow"], "Run": ["/bin/true"], "TimeLimitSeconds": 1.5}])", Kind::wrongType,
         ""},
    };
    // Each case is traced so a failure names it. A list element that is not an object gets
    // notAList, like a top-level object does. A whole command line given as one string is a
    // wrongType, not a badProgram. A header value holding CR LF is reported by its header name.
    // Limits depend on the event: 61 is refused for batteryLow, while 120 was accepted for
    // shutdownProceeding in the first test and only 601 is refused there. A fractional limit is a
    // type error, not a range error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeEventActions(parse(c.json));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_EQ(decoded.error().detail, c.detail);
        // Every refusal, whatever its kind, must produce some log text.
        EXPECT_FALSE(decoded.error().logText().empty());
    }
}

TEST(EventActions, WhichAddressesAreAccepted)
{
    // Plain http passes only for loopback hosts (IPv4, localhost, bracketed IPv6) unless
    // allowPlainHttp is set. A host that merely begins with loopback digits and continues into
    // another domain is refused. A space in the path and an empty address are both refused.
    const struct {
        const char* url;
        bool allowPlainHttp;
        bool accepted;
    } cases[] = {
        {"https://ntfy.example/ups", false, true},
        {"http://127.0.0.1:8080/hook", false, true},
        {"http://localhost/hook", false, true},
        {"http://[::1]:9000/", false, true},
        {"http://192.168.1.5/hook", false, false},
        {"http://192.168.1.5/hook", true, true},
        {"http://127.0.0.1.evil.example/", false, false},
        {"https://x.example/a b", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceptableAddress(c.url, c.allowPlainHttp), c.accepted) << c.url;
    }
}

}  // namespace
