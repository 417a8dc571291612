#pragma once

#include "store/DamagedFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// Typed reads of JSON values for the settings and schedules decoders.
// A value of the wrong type throws JsonTypeError; callers turn that into
// "the whole file falls back to its defaults".
namespace orvane::store::jsondecode {

struct JsonTypeError {
    std::string key;
};

bool asBool(const nlohmann::json& v, const char* key);
// A JSON number with an integral value that fits a signed 64-bit integer.
int64_t asInt(const nlohmann::json& v, const char* key);
double asReal(const nlohmann::json& v, const char* key);
std::string asString(const nlohmann::json& v, const char* key);

// The member `key` of `obj`, or no value when it is missing or JSON null.
inline const nlohmann::json* member(const nlohmann::json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Why a JSON file gave no content: `absent` when nothing is there to read
// (no file, or something other than a file, such as a folder), `damaged`
// when a file is there but cannot be read or is not JSON.
enum class JsonReadFailure { absent, damaged };

// The parsed content of the JSON file at `path` (symbolic links followed).
std::expected<nlohmann::json, JsonReadFailure> readJsonFile(const std::filesystem::path& path);

// The file at `path` read and decoded by `decode` (JSON → optional T); a
// default T when it is absent, and also when it is damaged or does not
// decode, which the outcome then tells.
template <class T, class Decode>
LoadOutcome<T> loadJsonFile(const std::filesystem::path& path, Decode decode)
{
    auto j = readJsonFile(path);
    if (!j) {
        return {T(), j.error() == JsonReadFailure::damaged};
    }
    if (std::optional<T> decoded = decode(*j)) {
        return {std::move(*decoded), false};
    }
    return {T(), true};
}

}  // namespace orvane::store::jsondecode
