// Copyright 2026 The Scriva Importer Authors.
#include "platform/status.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace scriva {
namespace {

// fromErrno takes the description from the errno and puts the path under NSFilePath. An empty
// fourth field leaves UserInfo out.
TEST(Error, FullDescriptionNamesDomainCodeAndDetails) {
  Error error = Error::fromErrno(ENOENT, "/tmp/x");
  EXPECT_EQ(error.fullDescription(),
            "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\" "
            "UserInfo={NSFilePath=/tmp/x}");
  Error bare{"D", 7, "Broken", ""};
  EXPECT_EQ(bare.fullDescription(), "Error Domain=D Code=7 \"Broken\"");
}

// A Result built from an Error is not ok, and its status is not ok either.
TEST(Result, HoldsValueOrError) {
  Result<int> good = 3;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = Error{"D", 1, "no", ""};
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, 1);
  EXPECT_FALSE(bad.status().ok());
}

}  // namespace
}  // namespace scriva
