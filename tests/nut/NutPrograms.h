#pragma once

// Helpers for the tests that run Debian's real NUT programs on loopback.
#include "support/ChildProcess.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::test {

inline unsigned short freeLoopbackPort()
{
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// NUT refuses configuration others can read.
inline void writePrivate(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Runs a NUT client to its end and returns what it printed on either
// stream.
inline std::string runToEnd(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& word : argv) {
        command += "'" + word + "' ";
    }
    orvane::testing::ChildProcess client({"/bin/sh", "-c", command + "2>&1"});
    client.closeStdin();
    std::string printed;
    while (auto line = client.readLine(std::chrono::seconds(10))) {
        printed += *line + "\n";
    }
    return printed;
}

}  // namespace orvane::test
