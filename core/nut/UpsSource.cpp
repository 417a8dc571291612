/*
 * Validates the NUT server fields of the settings and turns them into client options. The
 * discovery class then searches through either a NUT server or the wrapped USB discovery.
 * useSource and overrideForSession set the chosen server under the mutex, and connectToKnownDevice
 * copies it under that mutex before connecting. Once an override is set, useSource no longer
 * changes the source. Questions about presence and HID identity always go to the USB discovery.
 */
#include "nut/UpsSource.h"

#include "nut/NutServerSource.h"

#include <algorithm>
#include <cctype>

namespace orvane::nut {

namespace {

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool isHostName(std::string_view host)
{
    if (host.size() > 253 || host.front() == '.') {
        return false;
    }
    size_t start = 0;
    while (start < host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos) {
            end = host.size();
        }
        const std::string_view label = host.substr(start, end - start);
        if (label.empty() && end != host.size()) {
            return false;  // ".." inside the name
        }
        if (label.size() > 63 || (!label.empty() && (label.front() == '-' || label.back() == '-'))) {
            return false;
        }
        if (!std::all_of(label.begin(), label.end(), [](char c) { return isAsciiAlnum(c) || c == '-'; })) {
            return false;
        }
        // Steps past the dot. A trailing dot, as in "ups.local.", ends the loop here and is
        // accepted, while "a..b" was refused above.
        start = end + 1;
    }
    return true;
}

// The characters of an IPv6 address, with an optional zone after "%".
bool isIpv6Address(std::string_view host)
{
    // Checks only which characters appear, not the groups. "fe80::1%eth0" splits into the address
    // "fe80::1" and the zone "eth0". A "%" with nothing after it gives an empty zone, which fails.
    const size_t zone = host.find('%');
    const std::string_view address = host.substr(0, zone);
    if (address.find(':') == std::string_view::npos || address.size() < 2) {
        return false;
    }
    const bool addressOk = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
    });
    if (zone == std::string_view::npos) {
        return addressOk;
    }
    const std::string_view name = host.substr(zone + 1);
    return addressOk && !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

// Accepts an empty name; nutServerFromFields reports an empty name as upsMissing before it calls
// this.
bool isUpsName(std::string_view ups)
{
    return std::all_of(ups.begin(), ups.end(), [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-' || c == '.'; });
}

}  // namespace

const char* describe(NutServerFieldProblem problem)
{
    switch (problem) {
    case NutServerFieldProblem::hostMissing: return "請填寫 NUT 伺服器的主機名稱或 IP 位址。";
    case NutServerFieldProblem::hostInvalid:
        return "主機名稱只能包含英文字母、數字、連字號與句點,或是一個 IP 位址。";
    case NutServerFieldProblem::upsMissing: return "請填寫 UPS 在 NUT 伺服器上的名稱。";
    case NutServerFieldProblem::upsInvalid: return "UPS 名稱只能包含英文字母、數字、底線、連字號與句點。";
    case NutServerFieldProblem::portInvalid: return "連接埠須為 1 到 65535。";
    }
    return "";
}

// Checks the host, then the UPS name, then the port, and reports only the first problem it finds.
std::expected<NutServerAddress, NutServerFieldProblem> nutServerFromFields(std::string_view ups, std::string_view host,
                                                                           int64_t port)
{
    if (host.empty()) {
        return std::unexpected(NutServerFieldProblem::hostMissing);
    }
    if (!isHostName(host) && !isIpv6Address(host)) {
        return std::unexpected(NutServerFieldProblem::hostInvalid);
    }
    if (ups.empty()) {
        return std::unexpected(NutServerFieldProblem::upsMissing);
    }
    if (!isUpsName(ups)) {
        return std::unexpected(NutServerFieldProblem::upsInvalid);
    }
    // The range check makes the uint16_t cast below exact: 70000 stops here as portInvalid instead
    // of wrapping.
    if (port < 1 || port > 65535) {
        return std::unexpected(NutServerFieldProblem::portInvalid);
    }
    return NutServerAddress{std::string(ups), std::string(host), static_cast<uint16_t>(port)};
}

std::expected<std::optional<NutClientOptions>, NutServerFieldProblem> nutSourceOf(const store::AppSettings& settings)
{
    if (!settings.usesNutServer()) {
        return std::optional<NutClientOptions>();
    }
    auto server = nutServerFromFields(settings.nutUpsName, settings.nutHost, settings.nutPort);
    if (!server) {
        return std::unexpected(server.error());
    }
    NutClientOptions options;
    options.server = std::move(*server);
    options.user = settings.nutUser;
    // A password given without a user name is dropped.
    options.password = settings.nutUser.empty() ? std::string() : settings.nutPassword;
    return std::optional(std::move(options));
}

UpsSourceDiscovery::UpsSourceDiscovery(std::unique_ptr<controller::DeviceDiscovery> usb) : usb_(std::move(usb)) {}

void UpsSourceDiscovery::overrideForSession(NutClientOptions server)
{
    std::lock_guard lock(mutex_);
    overridden_ = true;
    server_ = std::move(server);
}

bool UpsSourceDiscovery::useSource(const store::AppSettings& settings)
{
    auto chosen = nutSourceOf(settings);
    std::lock_guard lock(mutex_);
    // An override pins the session's server. Invalid fields, which come back as an error from
    // nutSourceOf, leave the current source as it is.
    if (overridden_ || !chosen) {
        return false;
    }
    // Two empty options are equal (both mean the USB bus), and one empty with one set differ. Two
    // set options compare server, user and password, so a change of password alone counts as a new
    // source.
    auto same = [](const std::optional<NutClientOptions>& a, const std::optional<NutClientOptions>& b) {
        if (!a || !b) {
            return a.has_value() == b.has_value();
        }
        return a->server == b->server && a->user == b->user && a->password == b->password;
    };
    if (same(server_, *chosen)) {
        return false;
    }
    server_ = std::move(*chosen);
    return true;
}

std::expected<transport::DeviceConnection, transport::TransportError> UpsSourceDiscovery::connectToKnownDevice(
    const std::optional<std::string>& preferredKind, std::optional<int64_t> preferredVendorId,
    std::optional<int64_t> preferredProductId)
{
    // Copies the server under the lock and connects only after the lock is released, so a slow
    // connection to a NUT server does not hold the mutex that useSource and overrideForSession
    // take.
    std::optional<NutClientOptions> server;
    {
        std::lock_guard lock(mutex_);
        server = server_;
    }
    if (server) {
        return NutServerDiscovery(std::move(*server)).connectToKnownDevice(preferredKind, preferredVendorId,
                                                                          preferredProductId);
    }
    return usb_->connectToKnownDevice(preferredKind, preferredVendorId, preferredProductId);
}

// The USB discovery knows its own transports and counts any other as present.
std::optional<controller::DeviceDiscovery::HidIdentity> UpsSourceDiscovery::hidIdentity(
    const transport::UpsTransport& transport)
{
    return usb_->hidIdentity(transport);
}

bool UpsSourceDiscovery::isDevicePresent(const transport::UpsTransport& transport)
{
    return usb_->isDevicePresent(transport);
}

}  // namespace orvane::nut
