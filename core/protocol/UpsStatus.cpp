/*
 * Parses a status inquiry reply into a UpsStatus and renders one as text. The whole reply fails
 * only when it is empty, has other than eight blank-separated fields, or its flag field has other
 * than eight characters; a single number field that does not parse is just left absent. Error
 * descriptions and the status text are in Chinese for the interface.
 */
#include "protocol/UpsStatus.h"

#include "protocol/Text.h"

namespace orvane::protocol {

namespace {

std::optional<double> parseNullableDouble(std::string_view s)
{
    // A '@' anywhere marks the field unavailable; text that is not a whole number also ends up
    // absent, through parseWholeDouble.
    if (s.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    return text::parseWholeDouble(s);
}

std::optional<int64_t> parseNullableInt(std::string_view s)
{
    if (s.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    return text::parseWholeInt(s);
}

template <class T>
std::string numberOrAt(const std::optional<T>& v)
{
    // Absent values print as "@", doubles through formatShortest (230 becomes "230.0"), integers
    // through to_string.
    if (!v) {
        return "@";
    }
    if constexpr (std::is_same_v<T, double>) {
        return text::formatShortest(*v);
    } else {
        return std::to_string(*v);
    }
}

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string UpsStatus::ParseError::description() const
{
    switch (kind) {
    case Kind::unexpectedFieldCount:
        return "預期 " + std::to_string(expected) + " 個欄位,實際收到 " + std::to_string(actual) + " 個。原始內容: \""
               + text + "\"";
    case Kind::badFlagsLength:
        return "狀態旗標長度應為 " + std::to_string(expected) + ",實際為 " + std::to_string(actual) + ": \"" + text
               + "\"";
    case Kind::empty:
        return "回應內容為空";
    }
    // Reached only for a kind value outside the enumeration.
    return "回應內容為空";
}

std::expected<UpsStatus, UpsStatus::ParseError> UpsStatus::parse(std::string_view raw)
{
    // Trimmed first so a trailing CR or newline neither counts as text nor joins the last field.
    std::string_view body = text::trimWhitespaceAndNewlines(raw);
    if (body.empty()) {
        return std::unexpected(ParseError::emptyReply());
    }
    // Every leading '(' goes, so "(230.0 ..." and "230.0 ..." parse alike.
    while (!body.empty() && body.front() == '(') {
        body.remove_prefix(1);
    }
    auto pieces = text::splitOnBlanks(body);
    if (pieces.size() != 8) {
        return std::unexpected(
            ParseError::unexpectedFieldCount(8, static_cast<int64_t>(pieces.size()), std::string(raw)));
    }

    UpsStatus s;
    s.inputVoltage = parseNullableDouble(pieces[0]);
    s.inputFaultVoltage = parseNullableDouble(pieces[1]);
    s.outputVoltage = parseNullableDouble(pieces[2]);
    s.outputCurrentPercent = parseNullableInt(pieces[3]);
    s.inputFrequency = parseNullableDouble(pieces[4]);
    s.batteryVoltage = parseNullableDouble(pieces[5]);
    s.temperature = parseNullableDouble(pieces[6]);

    // Counted as characters, so a multi-byte character is one flag.
    auto flags = text::characters(pieces[7]);
    if (flags.size() != 8) {
        return std::unexpected(
            ParseError::badFlagsLength(8, static_cast<int64_t>(flags.size()), std::string(pieces[7])));
    }
    // Listed in the order of the flag characters, left to right.
    bool* targets[8] = {&s.utilityFailImmediate, &s.batteryLow,    &s.bypassActive,   &s.upsFailed,
                        &s.upsTypeStandby,       &s.testInProgress, &s.shutdownActive, &s.beeperOn};
    // A flag is true only when it is exactly "1"; "0" or anything else is false.
    for (size_t i = 0; i < 8; ++i) {
        *targets[i] = flags[i] == "1";
    }
    // Set only on success; an error carries the raw text instead.
    s.rawResponse = std::string(raw);
    return s;
}

double UpsStatus::displayTemperature(std::optional<double> temperature)
{
    double v = temperature.value_or(temperatureDisplayFloorCelsius);
    // 18.5 and an absent value both show as 25; 30.2 shows as 30.2.
    return v <= temperatureDisplayFloorCelsius ? temperatureDisplayFloorCelsius : v;
}

std::string UpsStatus::description() const
{
    std::string out;
    out += "輸入=" + numberOrAt(inputVoltage);
    out += "V 輸出=" + numberOrAt(outputVoltage);
    out += "V 負載=" + numberOrAt(outputCurrentPercent) + "% ";
    out += "頻率=" + numberOrAt(inputFrequency);
    out += "Hz 電池=" + numberOrAt(batteryVoltage);
    out += "V 溫度=" + numberOrAt(temperature) + "°C ";
    out += std::string("[市電中斷=") + boolText(utilityFailImmediate);
    out += std::string(" 電池低=") + boolText(batteryLow) + " ";
    // Shown as on-line when the standby flag is clear; the fault voltage and the bypass, test,
    // shutdown and beeper flags are not shown.
    out += std::string("在線式=") + boolText(!upsTypeStandby);
    out += std::string(" 故障=") + boolText(upsFailed) + "]";
    return out;
}

}  // namespace orvane::protocol
