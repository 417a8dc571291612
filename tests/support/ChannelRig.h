#pragma once

#include "channel/ChannelServer.h"
#include "support/TempDir.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// A channel server on a socket of a fresh folder, run on the test's thread
// by `runUntil`; what it hears is kept.
struct ChannelRig {
    TempDir dir;
    asio::io_context io;
    std::shared_ptr<channel::ChannelServer> server;
    std::vector<std::pair<channel::ChannelServer::ClientInfo, channel::Message>> received;
    std::vector<uint64_t> gone;
    std::function<channel::Rights(const channel::PeerCredentials&)> access = [](const channel::PeerCredentials&) {
        return channel::Rights{true, false};
    };

    channel::ChannelServer::Limits limits;

    std::filesystem::path socket() const { return dir.path() / "control.sock"; }

    // Serves at `socket()`, in place of a server closed before.
    void listen()
    {
        auto listening = channel::ChannelServer::listen(
            io.get_executor(), socket(), 0660, [this](const channel::PeerCredentials& p) { return access(p); },
            [this](const channel::ChannelServer::ClientInfo& c, const channel::Message& m) {
                received.emplace_back(c, m);
            },
            [this](const channel::ChannelServer::ClientInfo& c) { gone.push_back(c.id); }, [](const std::string&) {},
            limits);
        ASSERT_TRUE(listening.has_value()) << listening.error().message();
        server = *listening;
    }

    // Runs the server until `done` holds (which other threads may make
    // true as well) or `limit` has passed; whether it held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            io.run_for(std::chrono::milliseconds(5));
            io.restart();
        }
        return true;
    }
};

}  // namespace orvane::test
