/*
 * Turns control-channel messages into bytes and back. encodeFrame puts a four-byte big-endian
 * length before encodeBody's output, which is a kind byte followed by either the snapshot's own
 * encoding or compact JSON. FrameReader does the reverse over a stream: it reads the length, waits
 * for the whole body, and hands it to decodeBody, which checks the kind byte against
 * requiredFields and the JSON type of each required field. Once the reader has returned an error
 * it returns nothing more. helloMessage, greetingOf and checkHello build and read the hello that
 * opens each connection.
 */
#include "channel/ChannelMessage.h"

#include <vector>
#include <utility>

namespace orvane::channel {

namespace {

enum class FieldType { text, boolean, integer, unsignedInteger };

struct Field {
    const char* name;
    FieldType type;
};

// The checks follow nlohmann::json's number categories. A parsed non-negative integer is unsigned,
// and is_number_integer is also true for it, while a negative one is integer only. So "id": -1
// fails unsignedInteger, "version": 1 passes integer, and 1.0 passes neither.
bool hasType(const nlohmann::json& value, FieldType type)
{
    switch (type) {
    case FieldType::text: return value.is_string();
    case FieldType::boolean: return value.is_boolean();
    case FieldType::integer: return value.is_number_integer();
    case FieldType::unsignedInteger: return value.is_number_unsigned();
    }
    return false;
}

// The fields each kind must carry; others are allowed and ignored, so that
// a later version of the same protocol may add some.
std::optional<std::vector<Field>> requiredFields(Kind kind)
{
    using enum FieldType;
    // No value for a kind that names no enumerator is how decodeBody detects an unknown kind;
    // snapshot's list is empty because its body is not JSON.
    switch (kind) {
    case Kind::hello: return std::vector<Field>{{"protocol", text}, {"version", integer}};
    case Kind::refusal: return std::vector<Field>{{"reason", text}};
    case Kind::snapshot: return std::vector<Field>{};
    case Kind::notice: return std::vector<Field>{{"what", text}, {"text", text}};
    case Kind::event: return std::vector<Field>{{"category", text}, {"message", text}, {"time", integer}};
    case Kind::request: return std::vector<Field>{{"id", unsignedInteger}, {"op", text}};
    case Kind::reply: return std::vector<Field>{{"id", unsignedInteger}, {"ok", boolean}};
    case Kind::shutdownWarning:
        return std::vector<Field>{{"id", unsignedInteger},
                                  {"reason", text},
                                  {"hibernate", boolean},
                                  {"graceSeconds", integer},
                                  {"deadline", integer}};
    case Kind::shutdownDecision: return std::vector<Field>{{"id", unsignedInteger}, {"proceed", boolean}};
    case Kind::shutdownClosed: return std::vector<Field>{{"id", unsignedInteger}, {"outcome", text}};
    }
    return std::nullopt;
}

// Shorthand for the failure paths in this file; detail defaults to empty, which description then
// leaves out.
ChannelError error(ChannelError::Type type, std::string detail = {})
{
    return ChannelError{type, std::move(detail)};
}

}  // namespace

std::string ChannelError::description() const
{
    std::string text;
    switch (type) {
    case Type::oversized: text = "message too long"; break;
    case Type::unknownKind: text = "unknown message kind"; break;
    case Type::badBody: text = "malformed message"; break;
    case Type::notHello: text = "not a hello of this channel"; break;
    case Type::otherVersion: text = "another version of the channel"; break;
    }
    // Example: badBody with detail "id" gives "malformed message (id)"; without a detail just
    // "malformed message".
    return detail.empty() ? text : text + " (" + detail + ")";
}

Message helloMessage(std::optional<bool> mayChange, std::string_view history)
{
    Message m{Kind::hello};
    // mayChange and history are added only when given, so the client's hello carries just protocol
    // and version.
    m.body = {{"protocol", protocolName}, {"version", protocolVersion}};
    if (mayChange) {
        m.body["mayChange"] = *mayChange;
    }
    if (!history.empty()) {
        m.body["history"] = history;
    }
    return m;
}

Greeting greetingOf(const Message& hello)
{
    Greeting greeting;
    const auto& body = hello.body;
    if (const auto it = body.find("mayChange"); it != body.end() && it->is_boolean()) {
        greeting.mayChange = it->get<bool>();
    }
    // Only an absolute path is a place to read: anything else is not the
    // service's file and is ignored.
    if (const auto it = body.find("history"); it != body.end() && it->is_string()) {
        std::string path = it->get<std::string>();
        if (!path.empty() && path.front() == '/') {
            greeting.history = std::move(path);
        }
    }
    return greeting;
}

Message refusalMessage(std::string_view reason)
{
    Message m{Kind::refusal};
    m.body = {{"reason", reason}};
    return m;
}

Message snapshotMessage(const controller::MonitorSnapshot& snapshot)
{
    Message m{Kind::snapshot};
    m.snapshot = snapshot;
    return m;
}

std::string encodeBody(const Message& message)
{
    // The kind's wire number is the first byte: a snapshot body starts with byte 3.
    std::string out(1, static_cast<char>(message.kind));
    if (message.kind == Kind::snapshot) {
        out += controller::SnapshotEncoding::encode(message.snapshot);
    } else {
        // Texts that are not UTF-8 are replaced rather than refused: a
        // device's odd byte must not stop the channel.
        out += message.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out;
}

std::expected<Message, ChannelError> decodeBody(std::string_view body)
{
    // An empty frame names no kind, so it is reported as unknownKind with the detail "empty".
    if (body.empty()) {
        return std::unexpected(error(ChannelError::Type::unknownKind, "empty"));
    }
    // Any byte is cast to Kind, and requiredFields rejects those that name no enumerator. Example:
    // byte 0 or 11 gives unknownKind with the detail "0" or "11".
    const auto kind = static_cast<Kind>(static_cast<uint8_t>(body[0]));
    const auto fields = requiredFields(kind);
    if (!fields) {
        return std::unexpected(error(ChannelError::Type::unknownKind, std::to_string(static_cast<uint8_t>(body[0]))));
    }
    body.remove_prefix(1);
    Message message{kind};
    if (kind == Kind::snapshot) {
        auto snapshot = controller::SnapshotEncoding::decode(body);
        if (!snapshot) {
            return std::unexpected(error(ChannelError::Type::badBody, snapshot.error().description()));
        }
        message.snapshot = std::move(*snapshot);
        return message;
    }
    // Parsed without exceptions: a parse failure yields a discarded value, and valid JSON that is
    // not an object, such as an array, is rejected as well.
    message.body = nlohmann::json::parse(body, nullptr, false);
    if (message.body.is_discarded() || !message.body.is_object()) {
        return std::unexpected(error(ChannelError::Type::badBody, "not a JSON object"));
    }
    // Only presence and type are checked, so extra fields pass; the detail names the first
    // required field that is missing or mistyped.
    for (const Field& field : *fields) {
        const auto found = message.body.find(field.name);
        if (found == message.body.end() || !hasType(*found, field.type)) {
            return std::unexpected(error(ChannelError::Type::badBody, field.name));
        }
    }
    return message;
}

std::string encodeFrame(const Message& message)
{
    const std::string body = encodeBody(message);
    // The length counts the body only, not the four length bytes. Example: a 300-byte body gives
    // the prefix 00 00 01 2C.
    const auto size = static_cast<uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    for (int shift : {24, 16, 8, 0}) {
        frame.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    frame += body;
    return frame;
}

std::expected<void, ChannelError> checkHello(const Message& message)
{
    // A wrong kind and a wrong protocol name both give notHello; only a hello of this protocol
    // gets to the version check.
    if (message.kind != Kind::hello || message.body.value("protocol", std::string()) != protocolName) {
        return std::unexpected(error(ChannelError::Type::notHello));
    }
    // A mismatch carries the received version as detail, e.g. version 2 gives "another version of
    // the channel (2)".
    const int version = message.body.value("version", 0);
    if (version != protocolVersion) {
        return std::unexpected(error(ChannelError::Type::otherVersion, std::to_string(version)));
    }
    return {};
}

void FrameReader::append(std::string_view bytes)
{
    // After a failure the buffer stays empty and further bytes are discarded.
    if (failed_) {
        return;
    }
    // When every buffered byte has been consumed, the buffer is emptied instead of growing;
    // otherwise consumed bytes wait for next() to trim them.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::expected<Message, ChannelError>> FrameReader::next()
{
    // Fewer than four unread bytes cannot hold a length yet.
    if (failed_ || buffer_.size() - start_ < 4) {
        return std::nullopt;
    }
    uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        size = (size << 8) | static_cast<uint8_t>(buffer_[start_ + i]);
    }
    // Checked before the body arrives, so an oversized frame fails as soon as its length is read,
    // and its buffered bytes are dropped.
    if (size > limit_) {
        failed_ = true;
        buffer_.clear();
        return std::unexpected(error(ChannelError::Type::oversized, std::to_string(size) + " bytes"));
    }
    // The body is incomplete; start_ stays put, so the same length is read again on the next call.
    if (buffer_.size() - start_ - 4 < size) {
        return std::nullopt;
    }
    auto message = decodeBody(std::string_view(buffer_).substr(start_ + 4, size));
    // start_ moves past the frame whether or not its body decoded.
    start_ += 4 + size;
    // The consumed bytes go once they are half the buffer: copying stays
    // linear however the stream is cut.
    if (start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // A body that fails to decode also stops the reader; the error itself is still returned this
    // once.
    if (!message) {
        failed_ = true;
        buffer_.clear();
        start_ = 0;
    }
    return message;
}

}  // namespace orvane::channel
