#pragma once

#include "net/LocalServerGuard.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::channel {

using net::PeerCredentials;
using net::peerCredentialsOf;

// What a client may do: watching is everything read-only; changing covers
// settings, schedules, device control and the shutdown decision.
struct Rights {
    bool watch = false;
    bool change = false;

    bool operator==(const Rights&) const = default;
};

using AccessCheck = std::function<Rights(const PeerCredentials&)>;

// The rule of a service's channel. A per-user service serves its own user
// only, with every right. A system service lets root and its own user do
// everything, the members of `watchGroup` watch, and the members of
// `adminGroup` change as well.
struct AccessRule {
    uid_t serviceUid = 0;
    bool perUser = false;
    std::optional<gid_t> watchGroup;
    std::optional<gid_t> adminGroup;
    // The groups a user belongs to (primary and supplementary); the
    // system's group database unless replaced.
    std::function<std::vector<gid_t>(uid_t uid, gid_t primary)> groupsOf;

    Rights rightsOf(const PeerCredentials& peer) const;
};

// The system's answer: the groups of the user `uid`, with `primary`.
std::vector<gid_t> systemGroupsOf(uid_t uid, gid_t primary);
// The group called `name`; none when there is no such group.
std::optional<gid_t> groupNamed(const std::string& name);

}  // namespace orvane::channel
