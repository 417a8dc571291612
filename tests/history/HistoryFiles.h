#pragma once

#include "store/DataLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace orvane::test {

inline store::TimePoint utc(std::chrono::year_month_day day, int hour, int minute, int second = 0, int ms = 0)
{
    using namespace std::chrono;
    return store::TimePoint{sys_days{day} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{ms}};
}

// The history file opened as the program opens it, its upkeep run in the
// caller's thread; null (and a failed expectation) if it cannot be opened.
inline std::unique_ptr<store::DataLogger> openLogger(const std::filesystem::path& db)
{
    auto logger = store::DataLogger::open(db, {.upkeepInBackground = false});
    EXPECT_TRUE(logger) << (logger ? "" : logger.error().description());
    return logger ? std::move(*logger) : nullptr;
}

}  // namespace orvane::test
