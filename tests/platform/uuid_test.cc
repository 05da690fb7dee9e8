// Copyright 2026 The Scriva Importer Authors.
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace scriva::platform {
namespace {

// Checks 1000 fresh values for layout: 36 characters, hyphens at 8, 13, 18 and 23, and only digits
// and upper-case A to F elsewhere, so lower-case output fails.
TEST(NewUuidString, IsFreshVersion4InUpperCaseForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = newUuidString();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      const char c = uuid[at];
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(c, '-') << uuid;
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;                                          // version 4: random
    // Only 8, 9, A or B pass at index 19.
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;  // RFC 4122 variant
    // The set catches any repeat among the 1000 values.
    EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
  }
}

}  // namespace
}  // namespace scriva::platform
