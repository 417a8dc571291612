#pragma once

#include <cstdint>
#include <initializer_list>

namespace orvane::protocol {

// The device commands the user (or a schedule) can start.
enum class DeviceOperation : uint8_t {
    quickTest,     // the 10-second self-test
    timedTest,     // a self-test of a number of minutes
    deepTest,      // a self-test until the battery is low
    cancelTest,
    toggleBeeper,
    outputOff,     // switch the output off, restoring it later
    outputOn,      // cancel a pending or active switch-off
};
inline constexpr int deviceOperationCount = 7;

// Which device operations a UPS source carries out. A UPS on the cable
// carries out all of them; a NUT server those whose instant commands it
// lists.
class DeviceOperations {
public:
    static constexpr uint32_t allBits = (1u << deviceOperationCount) - 1;

    static constexpr DeviceOperations all() { return DeviceOperations(allBits); }
    static constexpr DeviceOperations none() { return DeviceOperations(0); }
    static constexpr DeviceOperations of(std::initializer_list<DeviceOperation> operations)
    {
        uint32_t bits = 0;
        for (DeviceOperation op : operations) {
            bits |= bit(op);
        }
        return DeviceOperations(bits);
    }
    // None when `bits` names an operation this build does not know.
    static constexpr bool validBits(uint32_t bits) { return (bits & ~allBits) == 0; }
    static constexpr DeviceOperations fromBits(uint32_t bits) { return DeviceOperations(bits & allBits); }

    constexpr DeviceOperations() = default;
    constexpr bool offers(DeviceOperation op) const { return (bits_ & bit(op)) != 0; }
    constexpr void add(DeviceOperation op) { bits_ |= bit(op); }
    constexpr uint32_t bits() const { return bits_; }
    constexpr bool operator==(const DeviceOperations&) const = default;

private:
    constexpr explicit DeviceOperations(uint32_t bits) : bits_(bits) {}
    static constexpr uint32_t bit(DeviceOperation op) { return 1u << static_cast<uint32_t>(op); }

    uint32_t bits_ = allBits;
};

}  // namespace orvane::protocol
