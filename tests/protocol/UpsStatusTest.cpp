#include "protocol/UpsStatus.h"
#include <gtest/gtest.h>
TEST(X, Y) { EXPECT_TRUE(orvane::protocol::UpsStatus::parse("(230.0 230.0 230.0 025 50.0 27.0 30.0 00001001\r").has_value()); }
