/*
 * Works out what a local client may do from its kernel-given uid and gid. The service's own user,
 * and root for a system service, get both rights, and a per-user service refuses everyone else. A
 * system service grants rights by membership in the watch and admin groups, read from the system's
 * user and group databases unless a replacement lookup is given.
 */
#include "channel/PeerAccess.h"

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace orvane::channel {

Rights AccessRule::rightsOf(const PeerCredentials& peer) const
{
    if (peer.uid == serviceUid || (!perUser && peer.uid == 0)) {
        return {true, true};
    }
    if (perUser) {
        return {};
    }
    const std::vector<gid_t> groups = groupsOf ? groupsOf(peer.uid, peer.gid) : systemGroupsOf(peer.uid, peer.gid);
    auto member = [&](std::optional<gid_t> group) {
        // An unset group admits no one; the peer's own gid counts even when the looked-up list
        // lacks it.
        return group && (peer.gid == *group || std::ranges::find(groups, *group) != groups.end());
    };
    const bool admin = member(adminGroup);
    // Admin membership implies watching.
    return {admin || member(watchGroup), admin};
}

std::vector<gid_t> systemGroupsOf(uid_t uid, gid_t primary)
{
    std::vector<gid_t> groups{primary};
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return groups;
    }
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.assign(static_cast<size_t>(count), 0);
        int n = count;
        if (::getgrouplist(found->pw_name, primary, groups.data(), &n) >= 0) {
            groups.resize(static_cast<size_t>(n));
            return groups;
        }
        // getgrouplist fails when the array is too small and sets n to the size it needs; the
        // array grows to that or to double, so the tries are 64, 128, 256 and 512 at least.
        count = std::max(n, count * 2);
    }
    // Four failed tries leave only the primary group known.
    return {primary};
}

std::optional<gid_t> groupNamed(const std::string& name)
{
    std::vector<char> buffer(16 * 1024);
    group entry{};
    group* found = nullptr;
    if (name.empty() || ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

}  // namespace orvane::channel
