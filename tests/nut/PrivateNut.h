#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::test {

// Debian's NUT daemons (nut-server) run from a private configuration and
// state folder, upsd listening on a free loopback port, so that tests talk
// to the real programs without touching the machine's own NUT.
class PrivateNut {
public:
    static constexpr const char* upsdProgram = "/lib/nut/upsd";
    static bool installed() { return ::access(upsdProgram, X_OK) == 0; }

    PrivateNut()
    {
        std::filesystem::create_directories(conf);
        std::filesystem::create_directories(state);
        std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    }

    // A configuration file; NUT refuses one that others can read.
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(conf / name) << text;
        ::chmod((conf / name).c_str(), 0600);
    }
    // upsd, with ups.conf and upsd.users already written.
    void startUpsd()
    {
        write("upsd.conf", "LISTEN 127.0.0.1 " + std::to_string(port) + "\n");
        upsd.emplace(std::vector<std::string>{upsdProgram, "-F", "-u", "root"}, environment());
    }
    // One of NUT's drivers in the foreground, for the ups.conf section `ups`.
    void startDriver(const std::string& program, const std::string& ups)
    {
        drivers.push_back(std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"/lib/nut/" + program, "-F", "-u", "root", "-a", ups}, environment()));
    }
    std::vector<std::string> environment() const
    {
        return {"NUT_CONFPATH=" + conf.string(), "NUT_STATEPATH=" + state.string(),
                "NUT_ALTPIDPATH=" + state.string()};
    }
    // How NUT's clients name a UPS of this upsd.
    std::string target(const std::string& ups) const { return ups + "@127.0.0.1:" + std::to_string(port); }

    static unsigned short freeLoopbackPort()
    {
        asio::io_context context;
        asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
        return probe.local_endpoint().port();
    }

    TempDir dir;
    std::filesystem::path conf = dir / "conf";
    std::filesystem::path state = dir / "state";
    unsigned short port = freeLoopbackPort();
    std::optional<testing::ChildProcess> upsd;
    // Declared after upsd, so they stop before it.
    std::vector<std::unique_ptr<testing::ChildProcess>> drivers;
};

// Runs one of NUT's client programs to its end and returns what it printed
// on either stream.
inline std::string runNutClient(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& word : argv) {
        command += "'" + word + "' ";
    }
    testing::ChildProcess client({"/bin/sh", "-c", command + "2>&1"});
    client.closeStdin();
    std::string printed;
    while (auto line = client.readLine(std::chrono::seconds(10))) {
        printed += *line + "\n";
    }
    return printed;
}

}  // namespace orvane::test
