/*
 * Encodes a monitor snapshot as a compact byte string and decodes it back: three mark bytes, a
 * version byte, then the fields in one fixed order, written by Writer and read by Reader. Integers
 * are little-endian and doubles travel as their bit patterns. Texts are a four-byte length and
 * then the bytes, optionals are a flag and then the value, and groups of bools are packed into one
 * byte through member-pointer tables. Fields added by later versions are appended at the end, so
 * older snapshots decode by skipping those blocks and leaving the newer fields at their defaults.
 */
#include "controller/MonitorSnapshot.h"

#include <bit>
#include <cstring>
#include <limits>

namespace orvane::controller {

namespace {

// Every snapshot opens with these bytes; decode rejects input that does not start with them.
constexpr char mark[] = {'O', 'M', 'S'};

// Appends fields to a byte string in the order encode calls it; writing never fails.
class Writer {
public:
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            // The lowest byte goes first. For example, 0x0102 is written as 02 01 followed by six
            // zero bytes.
            u8(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    // Written through the unsigned value in two's complement, so −1 becomes eight 0xFF bytes.
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    // The raw bit pattern is stored, so NaN and negative zero come back unchanged.
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void text(std::string_view v)
    {
        const auto length = static_cast<uint32_t>(v.size());
        for (int i = 0; i < 4; ++i) {
            u8(static_cast<uint8_t>(length >> (8 * i)));
        }
        // No terminator follows the bytes, and an empty text is just four zero length bytes.
        out_.append(v.data(), length);
    }
    // Takes a Writer member-function pointer, so one helper writes an optional double, integer or
    // flag: a presence byte, then the value only when present.
    template <class T, class Put>
    void optional(const std::optional<T>& v, Put put)
    {
        flag(v.has_value());
        if (v) {
            (this->*put)(*v);
        }
    }
    // Moves the buffer out, so it is called once, after the last field.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads the fields back; the first failure sticks and every later read
// gives zero values, so the caller checks once at the end.
class Reader {
public:
    // Holds only a view, so the bytes must outlive the reader.
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    uint8_t u8()
    {
        // A failed take leaves the position unmoved and yields zero.
        if (!take(1)) {
            return 0;
        }
        return static_cast<uint8_t>(in_[at_ - 1]);
    }
    uint64_t u64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            // Mirrors Writer::u64, rebuilding the value from the lowest byte up.
            v |= static_cast<uint64_t>(u8()) << (8 * i);
        }
        return v;
    }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64() { return std::bit_cast<double>(u64()); }
    bool flag()
    {
        const uint8_t v = u8();
        // Only 0 and 1 are valid. Any other byte marks badValue but still returns a bool; for
        // example, 2 returns false.
        if (v > 1) {
            fail(SnapshotDecodeError::Kind::badValue);
        }
        return v == 1;
    }
    std::string text()
    {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= static_cast<uint32_t>(u8()) << (8 * i);
        }
        // take checks the length against the remaining bytes before anything is copied, so a huge
        // length in a short input fails as truncated instead of reading past the end.
        if (!take(length)) {
            return {};
        }
        // take has already moved the position past the text, so the text starts length bytes back.
        return std::string(in_.substr(at_ - length, length));
    }
    template <class T>
    std::optional<T> optional(T (Reader::*get)())
    {
        // A bad presence byte fails the decode and also yields no value for this field.
        if (!flag()) {
            return std::nullopt;
        }
        return (this->*get)();
    }
    // An enumeration with `count` values.
    template <class E>
    E choice(uint8_t count)
    {
        // Valid values run from 0 to count−1. With a count of 3, a byte of 3 marks badValue and
        // returns the enumeration's zero value.
        const uint8_t v = u8();
        if (v >= count) {
            fail(SnapshotDecodeError::Kind::badValue);
            return E{};
        }
        return static_cast<E>(v);
    }

    void fail(SnapshotDecodeError::Kind kind)
    {
        // Only the first failure is kept, so the reported kind names where decoding first went
        // wrong. Version is always 0 here.
        if (!error_) {
            error_ = SnapshotDecodeError{kind, 0};
        }
    }
    bool atEnd() const { return at_ == in_.size(); }
    const std::optional<SnapshotDecodeError>& error() const { return error_; }

private:
    bool take(size_t n)
    {
        // Once anything has failed, every later take fails too, so reads return zeros and the
        // position stops. The subtraction cannot wrap, because the position never passes the size.
        if (error_ || in_.size() - at_ < n) {
            fail(SnapshotDecodeError::Kind::truncated);
            return false;
        }
        at_ += n;
        return true;
    }

    std::string_view in_;
    size_t at_ = 0;
    std::optional<SnapshotDecodeError> error_;
};

// The status's eight flags, first bit first.
constexpr bool protocol::UpsStatus::*statusFlags[] = {
    &protocol::UpsStatus::utilityFailImmediate, &protocol::UpsStatus::batteryLow,
    &protocol::UpsStatus::bypassActive,         &protocol::UpsStatus::upsFailed,
    &protocol::UpsStatus::upsTypeStandby,       &protocol::UpsStatus::testInProgress,
    &protocol::UpsStatus::shutdownActive,       &protocol::UpsStatus::beeperOn,
};
// Bit i of the packed byte is member i, in both this table and the status table above. The order
// is therefore part of the stored format, and reordering changes what existing bytes mean. Six
// warning flags leave the top two bits unused.
constexpr bool ThresholdWarningState::*warningFlags[] = {
    &ThresholdWarningState::loadHigh,          &ThresholdWarningState::temperatureHigh,
    &ThresholdWarningState::inputVoltageHigh,  &ThresholdWarningState::outputVoltageHigh,
    &ThresholdWarningState::frequencyHigh,     &ThresholdWarningState::batteryCapacityLow,
};

template <class T, size_t N>
uint8_t packFlags(const T& value, bool T::* const (&flags)[N])
{
    uint8_t bits = 0;
    for (size_t i = 0; i < N; ++i) {
        // For example, a status with only batteryLow (index 1) and beeperOn (index 7) set packs to
        // 2 + 128 = 0x82.
        bits |= static_cast<uint8_t>((value.*flags[i] ? 1u : 0u) << i);
    }
    return bits;
}

template <class T, size_t N>
void unpackFlags(uint8_t bits, T& value, bool T::* const (&flags)[N], Reader& in)
{
    // Any bit at position N or above marks badValue; for the six warning flags a byte of 0x40
    // fails. With eight status flags no byte can fail. The known bits are unpacked either way.
    if (bits >> N) {
        in.fail(SnapshotDecodeError::Kind::badValue);
    }
    for (size_t i = 0; i < N; ++i) {
        value.*flags[i] = (bits >> i) & 1u;
    }
}

// The order of these fields must match readStatus field for field.
void writeStatus(Writer& out, const protocol::UpsStatus& s)
{
    out.optional(s.inputVoltage, &Writer::f64);
    out.optional(s.inputFaultVoltage, &Writer::f64);
    out.optional(s.outputVoltage, &Writer::f64);
    out.optional(s.outputCurrentPercent, &Writer::i64);
    out.optional(s.inputFrequency, &Writer::f64);
    out.optional(s.batteryVoltage, &Writer::f64);
    out.optional(s.temperature, &Writer::f64);
    out.u8(packFlags(s, statusFlags));
    out.text(s.rawResponse);
}

protocol::UpsStatus readStatus(Reader& in)
{
    protocol::UpsStatus s;
    s.inputVoltage = in.optional(&Reader::f64);
    s.inputFaultVoltage = in.optional(&Reader::f64);
    s.outputVoltage = in.optional(&Reader::f64);
    s.outputCurrentPercent = in.optional(&Reader::i64);
    s.inputFrequency = in.optional(&Reader::f64);
    s.batteryVoltage = in.optional(&Reader::f64);
    s.temperature = in.optional(&Reader::f64);
    unpackFlags(in.u8(), s, statusFlags, in);
    s.rawResponse = in.text();
    return s;
}

// A runtime estimate, or none: a flag, then its range and basis.
void writeRuntime(Writer& out, const std::optional<battery::RuntimeEstimate>& runtime)
{
    // The basis is stored as its underlying byte, and readRuntime accepts only 0 to 2.
    out.flag(runtime.has_value());
    if (runtime) {
        out.f64(runtime->lowerSeconds);
        out.f64(runtime->expectedSeconds);
        out.f64(runtime->upperSeconds);
        out.u8(static_cast<uint8_t>(runtime->basis));
    }
}

std::optional<battery::RuntimeEstimate> readRuntime(Reader& in)
{
    if (!in.flag()) {
        return std::nullopt;
    }
    battery::RuntimeEstimate r;
    r.lowerSeconds = in.f64();
    r.expectedSeconds = in.f64();
    r.upperSeconds = in.f64();
    // A basis byte of 3 or more fails as badValue.
    r.basis = in.choice<battery::RuntimeBasis>(3);
    return r;
}

int64_t nanosecondsOf(std::chrono::system_clock::time_point t)
{
    // A signed 64-bit nanosecond count since the system clock's epoch, so times before the epoch
    // are stored as negatives.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point timeOf(int64_t nanoseconds)
{
    using Wall = std::chrono::system_clock;
    // Converting to the system clock's own tick truncates toward zero wherever that tick is
    // coarser than a nanosecond.
    return Wall::time_point(std::chrono::duration_cast<Wall::duration>(std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

std::string SnapshotDecodeError::description() const
{
    switch (kind) {
    case Kind::notASnapshot:
        return "not a monitor snapshot";
    case Kind::otherVersion:
        // Only this kind uses the version field, which holds the version byte that was refused.
        return "monitor snapshot of version " + std::to_string(version) + ", this program reads versions " +
               std::to_string(SnapshotEncoding::oldestReadable) + " to " + std::to_string(SnapshotEncoding::version);
    case Kind::truncated:
        return "monitor snapshot cut short";
    case Kind::badValue:
        return "monitor snapshot with a value out of range";
    case Kind::extraBytes:
        return "monitor snapshot followed by extra bytes";
    }
    // Reached only for a kind value outside the named enumerators.
    return "not a monitor snapshot";
}

namespace SnapshotEncoding {

// The order of calls here is the format itself: decode must read in exactly this order, and new
// fields go only after the last block.
std::string encode(const MonitorSnapshot& s)
{
    Writer out;
    for (char c : mark) {
        out.u8(static_cast<uint8_t>(c));
    }
    // The current version is always written, so encode only ever produces the newest layout.
    out.u8(version);
    out.u64(s.sequence);
    out.i64(nanosecondsOf(s.time));
    // Stored as one byte; decode accepts three values.
    out.u8(static_cast<uint8_t>(s.connectionState));
    out.text(s.connectionLabel);
    out.text(s.message);
    out.flag(s.status.has_value());
    if (s.status) {
        writeStatus(out, *s.status);
    }
    // The warnings always take one byte, even when none are set.
    out.u8(packFlags(s.warnings, warningFlags));
    out.optional(s.beeperOn, &Writer::flag);
    out.flag(s.outputOff);
    out.text(s.identity.upsModel);
    out.text(s.identity.upsVersionText);
    out.optional(s.identity.ratedVoltage, &Writer::f64);
    out.optional(s.identity.ratedCurrent, &Writer::f64);
    out.optional(s.identity.ratedBatteryVoltage, &Writer::f64);
    out.optional(s.identity.ratedFrequency, &Writer::f64);
    // The multiplier is always written as a plain double, with no presence flag.
    out.f64(s.identity.ratedBatteryVoltageMultiplier);
    out.optional(s.batteryPercent, &Writer::f64);
    // The phase is one byte, limited to three values when read.
    out.u8(static_cast<uint8_t>(s.shutdownWarning.phase));
    out.u64(s.shutdownWarning.serial);
    out.text(s.shutdownWarning.reason);
    out.flag(s.shutdownWarning.hibernate);
    out.i64(s.shutdownWarning.graceSeconds);
    // Version 2.
    writeRuntime(out, s.remainingRuntime);
    out.flag(s.batteryHealth.has_value());
    // The health block follows its presence flag only when a value exists, mirroring the optional
    // helper.
    if (const auto& h = s.batteryHealth) {
        out.f64(h->fractionOfFirst);
        out.i64(nanosecondsOf(h->firstMeasuredAt));
        out.i64(nanosecondsOf(h->latestMeasuredAt));
        out.i64(h->measurements);
    }
    // Version 3.
    out.text(s.identity.upsCompany);
    // Version 4.
    out.optional(s.reportedBatteryPercent, &Writer::f64);
    out.optional(s.reportedRuntimeSeconds, &Writer::f64);
    // The operation mask is widened to 64 bits in the stream; decode refuses anything above 32
    // bits.
    out.u64(s.operations.bits());
    // Version 5.
    writeRuntime(out, s.runtimeOnMains);
    out.flag(s.identity.reportedByServer);
    return out.take();
}

std::expected<MonitorSnapshot, SnapshotDecodeError> decode(std::string_view bytes)
{
    // The mark and the version byte are both required, so shorter or differently marked input is
    // notASnapshot rather than truncated.
    if (bytes.size() < sizeof mark + 1 || std::memcmp(bytes.data(), mark, sizeof mark) != 0) {
        return std::unexpected(SnapshotDecodeError{SnapshotDecodeError::Kind::notASnapshot, 0});
    }
    const auto v = static_cast<uint8_t>(bytes[sizeof mark]);
    // A version outside oldestReadable..version is refused before any field is read.
    if (v < oldestReadable || v > version) {
        return std::unexpected(SnapshotDecodeError{SnapshotDecodeError::Kind::otherVersion, v});
    }
    // Reading starts after the mark and the version byte.
    Reader in(bytes.substr(sizeof mark + 1));
    MonitorSnapshot s;
    s.sequence = in.u64();
    s.time = timeOf(in.i64());
    s.connectionState = in.choice<protocol::UpsConnectionState>(3);
    s.connectionLabel = in.text();
    s.message = in.text();
    if (in.flag()) {
        s.status = readStatus(in);
    }
    unpackFlags(in.u8(), s.warnings, warningFlags, in);
    s.beeperOn = in.optional(&Reader::flag);
    s.outputOff = in.flag();
    s.identity.upsModel = in.text();
    s.identity.upsVersionText = in.text();
    s.identity.ratedVoltage = in.optional(&Reader::f64);
    s.identity.ratedCurrent = in.optional(&Reader::f64);
    s.identity.ratedBatteryVoltage = in.optional(&Reader::f64);
    s.identity.ratedFrequency = in.optional(&Reader::f64);
    s.identity.ratedBatteryVoltageMultiplier = in.f64();
    s.batteryPercent = in.optional(&Reader::f64);
    s.shutdownWarning.phase = in.choice<ShutdownWarningState::Phase>(3);
    s.shutdownWarning.serial = in.u64();
    s.shutdownWarning.reason = in.text();
    s.shutdownWarning.hibernate = in.flag();
    s.shutdownWarning.graceSeconds = in.i64();
    // Each later block is read only when the stored version includes it. For example, a version-3
    // snapshot skips the version-4 and version-5 blocks, so reportedBatteryPercent, operations and
    // runtimeOnMains keep their defaults.
    if (v >= 2) {
        s.remainingRuntime = readRuntime(in);
        if (in.flag()) {
            BatteryHealth h;
            h.fractionOfFirst = in.f64();
            h.firstMeasuredAt = timeOf(in.i64());
            h.latestMeasuredAt = timeOf(in.i64());
            h.measurements = in.i64();
            s.batteryHealth = h;
        }
    }
    if (v >= 3) {
        s.identity.upsCompany = in.text();
    }
    if (v >= 4) {
        s.reportedBatteryPercent = in.optional(&Reader::f64);
        s.reportedRuntimeSeconds = in.optional(&Reader::f64);
        const uint64_t bits = in.u64();
        // The mask must fit in 32 bits and pass validBits, otherwise it is badValue. The cast
        // still runs, but the sticky error means the snapshot is never returned.
        if (!protocol::DeviceOperations::validBits(static_cast<uint32_t>(bits)) || bits > UINT32_MAX) {
            in.fail(SnapshotDecodeError::Kind::badValue);
        }
        s.operations = protocol::DeviceOperations::fromBits(static_cast<uint32_t>(bits));
    }
    if (v >= 5) {
        s.runtimeOnMains = readRuntime(in);
        s.identity.reportedByServer = in.flag();
    }
    // The sticky error is checked before leftover bytes, so cut-short input reports truncated
    // rather than extraBytes.
    if (in.error()) {
        return std::unexpected(*in.error());
    }
    // Every byte must be used. Bytes left after the last field of the stored version are refused,
    // even when all the fields decoded.
    if (!in.atEnd()) {
        return std::unexpected(SnapshotDecodeError{SnapshotDecodeError::Kind::extraBytes, 0});
    }
    return s;
}

}  // namespace SnapshotEncoding

}  // namespace orvane::controller
