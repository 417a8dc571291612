/*
 * Converts nlohmann::json values to bool, int64, double and string, throwing JsonTypeError with
 * the key on any mismatch, and reads a file into parsed JSON without exceptions, telling an absent
 * file from a damaged one.
 */
#include "store/JsonDecode.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace orvane::store::jsondecode {

bool asBool(const nlohmann::json& v, const char* key)
{
    if (!v.is_boolean()) {
        throw JsonTypeError{key};
    }
    return v.get<bool>();
}

int64_t asInt(const nlohmann::json& v, const char* key)
{
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<int64_t>();
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) {
            return static_cast<int64_t>(u);
        }
        throw JsonTypeError{key};
    }
    // A float is accepted only when whole and in range: 3.0 gives 3, 3.5 and 1e19 throw.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // -2^63 is exact in a double; 2^63 is not a valid int64.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<int64_t>(d);
        }
    }
    throw JsonTypeError{key};
}

double asReal(const nlohmann::json& v, const char* key)
{
    // Integers are accepted too and converted to double.
    if (!v.is_number()) {
        throw JsonTypeError{key};
    }
    return v.get<double>();
}

std::string asString(const nlohmann::json& v, const char* key)
{
    if (!v.is_string()) {
        throw JsonTypeError{key};
    }
    return v.get<std::string>();
}

std::expected<nlohmann::json, JsonReadFailure> readJsonFile(const std::filesystem::path& path)
{
    std::error_code ec;
    // The error_code form makes a failed status check count as absent instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::unexpected(JsonReadFailure::absent);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(JsonReadFailure::damaged);
    }
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(JsonReadFailure::damaged);
    }
    // With exceptions off a syntax error yields a discarded value; an empty file is not JSON and
    // reads as damaged.
    nlohmann::json j = nlohmann::json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        return std::unexpected(JsonReadFailure::damaged);
    }
    return j;
}

}  // namespace orvane::store::jsondecode
