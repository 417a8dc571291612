#pragma once

#include "controller/MonitorSnapshot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::channel {

// The channel's name and version as each end's hello states them. Two ends
// of different versions do not talk: the service refuses the client.
inline constexpr std::string_view protocolName = "orvane-control";
inline constexpr int protocolVersion = 1;

// The largest message either end accepts; a longer frame ends the
// connection without its bytes being read.
inline constexpr std::size_t maxMessageBytes = 1024 * 1024;

// What a message is, its first byte. The numbers are the wire's; never
// reuse one.
enum class Kind : uint8_t {
    // {"protocol", "version"}; the service's adds "mayChange" and, when it
    // keeps a history, "history": the absolute path of its database, which
    // its clients read beside it. Both optional: a client that does not know
    // a field ignores it, so neither changes the version.
    hello = 1,
    // {"reason"}: why the service will not serve this client; it closes next.
    refusal = 2,
    // The snapshot of one poll, in its own byte form.
    snapshot = 3,
    // {"what", "text", "state"?}: a callback of the monitor other than the
    // snapshot (see NoticeWhat).
    notice = 4,
    // {"category", "message", "time"}: an event as it was written.
    event = 5,
    // {"id", "op", ...}: the client asks; answered by a reply of its id.
    request = 6,
    // {"id", "ok", "reason"?, ...}.
    reply = 7,
    // {"id", "reason", "hibernate", "graceSeconds", "deadline"}: the
    // automatic shutdown's warning; the deadline in milliseconds since 1970.
    shutdownWarning = 8,
    // {"id", "proceed"}: a client's decision on the warning `id`.
    shutdownDecision = 9,
    // {"id", "outcome"}: the warning `id` is decided or withdrawn; every
    // client closes it.
    shutdownClosed = 10,
};

// One message: the snapshot for `snapshot`, the JSON object for the rest.
struct Message {
    Message() = default;
    explicit Message(Kind k) : kind(k) {}

    Kind kind = Kind::hello;
    controller::MonitorSnapshot snapshot;
    nlohmann::json body = nlohmann::json::object();

    bool operator==(const Message&) const = default;
};

// Why bytes are not a message, or why a peer is not served.
struct ChannelError {
    enum class Type {
        // The length says more than maxMessageBytes.
        oversized,
        // An empty frame, or a first byte that names no kind.
        unknownKind,
        // The body does not decode as its kind, or lacks a field.
        badBody,
        // The first message is not a hello of this protocol.
        notHello,
        // A hello of another version.
        otherVersion,
    };
    Type type = Type::badBody;
    std::string detail;

    // For the log, not for the user.
    std::string description() const;
};

// The text the service sends, and the application shows, when the two are
// of different versions (a translation key).
inline constexpr std::string_view otherVersionReason = "監控服務的版本與本程式不符,無法連線";
// The service's refusals of a user, by what the user may not do.
inline constexpr std::string_view watchRefusedReason = "此使用者沒有查看監控服務的權限";
inline constexpr std::string_view changeRefusedReason = "此使用者沒有變更監控服務的權限";

// What the service's hello tells its client.
struct Greeting {
    bool mayChange = false;
    // Empty when the service keeps no history, or named none.
    std::string history;
};
Greeting greetingOf(const Message& hello);

// Messages built with their required fields.
Message helloMessage(std::optional<bool> mayChange = std::nullopt, std::string_view history = {});
Message refusalMessage(std::string_view reason);
Message snapshotMessage(const controller::MonitorSnapshot& snapshot);

// The body of one frame: the kind's byte, then its payload.
std::string encodeBody(const Message& message);
// Any bytes are safe to give it.
std::expected<Message, ChannelError> decodeBody(std::string_view body);
// A frame: the body's length in four big-endian bytes, then the body.
std::string encodeFrame(const Message& message);

// Whether `message` is a hello this end can talk to.
std::expected<void, ChannelError> checkHello(const Message& message);

// Cuts a byte stream into messages. After an error the stream is not
// read further: the connection is to be closed.
class FrameReader {
public:
    // The longest frame body taken; a longer one is an error as soon as its
    // length is read. At most maxMessageBytes.
    void setLimit(std::size_t bytes) { limit_ = std::min(bytes, maxMessageBytes); }
    void append(std::string_view bytes);
    // The next message, an error, or nothing until more bytes arrive.
    std::optional<std::expected<Message, ChannelError>> next();
    // Part of a frame has come and the rest has not.
    bool midFrame() const { return !failed_ && buffer_.size() > start_; }

private:
    std::size_t limit_ = maxMessageBytes;
    std::string buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};

}  // namespace orvane::channel
