// Copyright 2026 The Scriva Importer Authors.
#include "platform/byte_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace scriva::platform {
namespace {

TEST(FileStyleByteCount, FormatsTableOfCounts) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case kCases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1023, "1 KB"},
      {1049, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},  // half to even
      {2500, "2 KB"},
      {2501, "3 KB"},
      {11999, "12 KB"},
      {999499, "999 KB"},
      {999999, "1,000 KB"},  // unit chosen before rounding
      {1000000, "1 MB"},
      {1048576, "1 MB"},  // 1 MiB, the unit of the attachment limit
      {1048577, "1 MB"},
      {1050000, "1 MB"},  // 1.05 to even
      {1100000, "1.1 MB"},
      {1150000, "1.2 MB"},
      {12345678, "12.3 MB"},
      {123456789, "123.5 MB"},
      {209715200, "209.7 MB"},  // the default limit of 200 MiB
      {999900000, "999.9 MB"},
      {999999999, "1,000 MB"},
      {1000000000, "1 GB"},
      {1050000000, "1.05 GB"},
      {1234567898, "1.23 GB"},
      {2350000000, "2.35 GB"},
      {2500000000, "2.5 GB"},
      {12345678987, "12.35 GB"},
      {5500000000000, "5.5 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {-1, "-1 byte"},
      {-2, "-2 bytes"},
      {-1023, "-1 KB"},
      {-1234567898, "-1.23 GB"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
  };
  for (const Case& c : kCases) {
    // Names the failing row's byte count, which the EXPECT_EQ message alone would not show.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(fileStyleByteCount(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace scriva::platform
