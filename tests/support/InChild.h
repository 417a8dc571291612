#pragma once

#include <csignal>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

// What the child process may not do, so that a test sees the failures a
// user meets: file permissions that count (the tests may run as root, for
// whom they do not), a disk that fills up.
struct ChildLimits {
    // When run as root, the child becomes the unprivileged user "nobody".
    bool withoutPrivileges = false;
    // Writes beyond this many bytes per file fail (EFBIG), as on a full disk.
    std::optional<rlim_t> fileSizeLimit;

    static ChildLimits unprivileged() { return {true, std::nullopt}; }
    static ChildLimits fileSizeAtMost(rlim_t bytes) { return {false, bytes}; }
};

// Runs `body` in a forked child under `limits` and returns the text it
// returned, or a text starting with "child failed" when it died. The body
// reports through its text only: assertions inside it would not reach the
// test. Fork only from a test that has started no threads of its own.
inline std::string inChild(const std::function<std::string()>& body, ChildLimits limits = {})
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "child failed: no pipe";
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return "child failed: no fork";
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        bool ready = true;
        if (limits.fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*limits.fileSizeLimit, *limits.fileSizeLimit};
            ready = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
        constexpr uid_t nobody = 65534;
        if (limits.withoutPrivileges && ::geteuid() == 0) {
            ready = ready && ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        }
        const std::string text = ready ? body() : "child failed: limits not applied";
        [[maybe_unused]] auto written = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);  // no test framework or leak report in the child
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        return "child failed: " + text;
    }
    return text;
}

}  // namespace orvane::test
