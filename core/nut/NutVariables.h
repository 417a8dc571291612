#pragma once

#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"
#include "protocol/UpsStatus.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the monitor knows of its UPS, in NUT's variable names, so that NUT's
// upsd can publish it and NUT's clients read it as they read any MegaTec
// UPS. Pure.
namespace orvane::nut {

using Variables = std::map<std::string, std::string>;

struct UpsFacts {
    std::optional<protocol::UpsStatus> status;
    std::optional<protocol::UpsInfo> identity;
    std::optional<protocol::UpsRating> rating;
    std::optional<double> batteryChargePercent;
    std::optional<double> runtimeSeconds;
    // The monitor has decided to shut down and tells the machines that
    // follow this UPS to go first.
    bool forcedShutdown = false;
    std::string driverName;
    std::string driverVersion;
};

// The `ups.status` words, composed as NUT's MegaTec drivers compose them:
// OL or OB, LB, TRIM / BYPASS / BOOST (told apart by output against input
// voltage), CAL, OFF (output below 5 V), FSD, with ALARM in
// front while the UPS reports a fault.
std::string composeStatus(const protocol::UpsStatus& status, bool forcedShutdown);

// Every variable the facts give; what is unknown is left out, never
// invented.
Variables composeVariables(const UpsFacts& facts);

// The instant commands this driver carries out, in NUT's names.
const std::vector<std::string>& instantCommandNames();

}  // namespace orvane::nut
