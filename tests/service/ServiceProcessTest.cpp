// The service process itself, started as an administrator would start it
// (`--simulate`, its own data folder and control socket), on the days that
// go wrong: a signal from the service manager, a data folder that cannot be
// written, a local user who floods the control channel.
#include "channel/ChannelMessage.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::testing::ChildProcess;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using orvane::test::readText;

// A client socket of the control channel, blocking with a read limit; -1
// when nothing answers at `path`.
int connectTo(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Whether a desktop that connects now is greeted and sent a snapshot of a
// connected UPS.
bool aDesktopSeesTheUps(const std::filesystem::path& socket)
{
    const int fd = connectTo(socket);
    if (fd < 0) {
        return false;
    }
    const std::string hello = channel::encodeFrame(channel::helloMessage());
    bool seen = ::write(fd, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size());
    channel::FrameReader reader;
    bool connected = false;
    char buffer[8192];
    for (int reads = 0; seen && !connected && reads < 50;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        reader.append({buffer, static_cast<size_t>(n)});
        while (auto message = reader.next()) {
            if (!*message) {
                seen = false;
                break;
            }
            connected = connected || ((*message)->kind == channel::Kind::snapshot &&
                                      (*message)->snapshot.connectionState == protocol::UpsConnectionState::connected);
        }
        ++reads;
    }
    ::close(fd);
    return seen && connected;
}

// The service with `--simulate` on a data folder and socket of the test's,
// its standard error in a file; `wrapper` goes before the program (a
// resource limit, a mount namespace).
struct Service {
    orvane::test::TempDir dir;
    std::filesystem::path data = dir / "data";
    std::filesystem::path socket = dir / "control.sock";
    std::filesystem::path log = dir / "service.log";
    std::unique_ptr<ChildProcess> process;

    void start(const std::string& wrapper = "", const std::string& prepare = "")
    {
        const std::string command = prepare + " exec " + wrapper + " '" + ORVANE_UPSD_PATH + "' --simulate --data-dir '" +
                                    data.string() + "' --control-socket '" + socket.string() + "' 2>>'" +
                                    log.string() + "'";
        process = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
    }
    std::size_t logLines() const
    {
        const std::string text = readText(log);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

// SIGHUP reads the settings again, as NUT's daemons do; it never stops the
// service (an exit with status 0 is not restarted by the service manager).
TEST(ServiceProcess, SighupReadsTheSettingsAgainAndKeepsRunning)
{
    Service service;
    service.start();
    ASSERT_TRUE(waitFor([&] { return aDesktopSeesTheUps(service.socket); })) << readText(service.log);
    std::ofstream(service.data / "settings.json") << R"({"LoadWarningPercent": 61})";
    ::kill(service.process->pid(), SIGHUP);
    EXPECT_TRUE(waitFor([&] { return readText(service.log).find("SIGHUP: the settings") != std::string::npos; }))
        << readText(service.log);
    EXPECT_TRUE(service.process->running());
    EXPECT_TRUE(aDesktopSeesTheUps(service.socket));
    // Read and kept: written back whole, with the value given.
    EXPECT_NE(readText(service.data / "settings.json").find("\"LoadWarningPercent\": 61"), std::string::npos);
    const int status = service.process->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A data folder on a file system mounted read-only: the service starts all
// the same, watches the UPS and says loudly that nothing can be saved.
TEST(ServiceProcess, AReadOnlyDataFolderStillProtectsTheMachine)
{
    if (::geteuid() != 0 || orvane::testing::runShell("unshare --mount true 2>/dev/null") != 0) {
        GTEST_SKIP() << "a read-only mount needs root and unshare (util-linux)";
    }
    Service service;
    const std::filesystem::path mount = service.dir / "ro";
    std::filesystem::create_directories(mount);
    service.data = mount / "data";
    // A private mount namespace: the mount goes with the service.
    service.start("unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs \"$0\" && mkdir \"$0/data\" && "
                  "mount -o remount,ro \"$0\" && exec \"$@\"' '" +
                  mount.string() + "'");
    ASSERT_TRUE(waitFor([&] { return aDesktopSeesTheUps(service.socket); })) << readText(service.log);
    EXPECT_TRUE(service.process->running());
    EXPECT_NE(readText(service.log).find("cannot be written"), std::string::npos) << readText(service.log);
}

// A local user who may watch opens connection after connection and leaves
// frames unfinished: the service neither spins nor floods its log nor grows,
// and a desktop gets in once the flood is gone.
TEST(ServiceProcess, AFloodOfClientsCannotHoldTheService)
{
    Service service;
    // Few descriptors, so that the flood reaches the limit.
    service.start("prlimit --nofile=40:40 --");
    ASSERT_TRUE(waitFor([&] { return aDesktopSeesTheUps(service.socket); })) << readText(service.log);
    const auto residentKb = [&] {
        std::ifstream status("/proc/" + std::to_string(service.process->pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) {
                return std::stol(line.substr(6));
            }
        }
        return 0L;
    };
    // The shell has become the service by now (exec).
    const long before = residentKb();
    const std::size_t linesBefore = service.logLines();

    std::vector<int> flood;
    std::string announced(4, '\0');
    announced[1] = '\x10';  // a frame of 1 MB, and then all of it but a byte
    const std::string body(128 * 1024, 'x');
    for (int i = 0; i < 300; ++i) {
        const int fd = connectTo(service.socket);
        if (fd < 0) {
            continue;
        }
        flood.push_back(fd);
        ::send(fd, announced.data(), announced.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::send(fd, body.data(), body.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(service.process->running());
    EXPECT_LT(service.logLines() - linesBefore, 20u) << readText(service.log);
    EXPECT_LT(residentKb() - before, 16 * 1024) << "kB grown";
    for (const int fd : flood) {
        ::close(fd);
    }
    EXPECT_TRUE(waitFor([&] { return aDesktopSeesTheUps(service.socket); }, 10s)) << readText(service.log);
    EXPECT_LT(service.logLines() - linesBefore, 20u) << readText(service.log);
}

}  // namespace
