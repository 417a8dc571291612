/*
 * Installs a recorder on each of a UpsPollController's five callbacks and appends one Entry per
 * call, stamped with what now() returns at that moment, so tests can pick out entries by the start
 * of their text. The controller keeps copies of record, which holds this, so the recorder must
 * outlive every call to those callbacks.
 */
#pragma once

#include "controller/UpsPollController.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::controller::testing {

// Everything a controller reports, as text with its virtual time:
// "state connecting 連線中...", "message ...", "status", "info", "rating".
class RecordedCallbacks {
public:
    struct Entry {
        double at;
        std::string what;
    };

    template <class Now>
    void install(UpsPollController& controller, Now now)
    {
        auto record = [this, now](std::string what) { entries.push_back({now(), std::move(what)}); };
        controller.setConnectionStateChanged([record](protocol::UpsConnectionState s, const std::string& label) {
            // Any state other than connected or connecting is recorded as disconnected.
            const char* name = s == protocol::UpsConnectionState::connected    ? "connected"
                               : s == protocol::UpsConnectionState::connecting ? "connecting"
                                                                               : "disconnected";
            record(std::string("state ") + name + " " + label);
        });
        controller.setMessageChanged([record](const std::string& text) { record("message " + text); });
        controller.setStatusUpdated([record](const MonitorSnapshot&) { record("status"); });
        controller.setUpsInfoUpdated([record] { record("info"); });
        controller.setUpsRatingUpdated([record] { record("rating"); });
    }

    std::vector<Entry> matching(std::string_view prefix) const
    {
        std::vector<Entry> out;
        for (const auto& e : entries) {
            // A plain prefix match: "state" picks every state change, and an empty prefix picks
            // all entries.
            if (e.what.starts_with(prefix)) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<std::string> texts(std::string_view prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : matching(prefix)) {
            out.push_back(e.what);
        }
        return out;
    }

    std::vector<Entry> entries;
};

}  // namespace orvane::controller::testing
