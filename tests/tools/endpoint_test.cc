// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/scratch_dir.h"

namespace scriva::cli {
namespace {

namespace fs = std::filesystem;

// Checks privateEndpoint against a scratch base folder: it must create, or reuse, a per-user
// folder with mode 0700 and return the socket path inside it. It must refuse a folder that is open
// to others, a symlink, or a plain file at that place.
class PrivateEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = scratch_.path();
    folder_ = base_ / ("scriva-importer-" + std::to_string(::geteuid()));
  }

  testing::ScratchDir scratch_{"endpoint_test"};
  fs::path base_;
  fs::path folder_;
};

TEST_F(PrivateEndpointTest, MakesAFolderOnlyItsUserMayEnter) {
  Result<fs::path> endpoint = privateEndpoint(base_);
  ASSERT_TRUE(endpoint.ok()) << endpoint.error();
  EXPECT_EQ(*endpoint, folder_ / "importer.sock");
  struct stat status {};
  ASSERT_EQ(::lstat(folder_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // An existing private folder is used again.
  EXPECT_TRUE(privateEndpoint(base_).ok());
}

TEST_F(PrivateEndpointTest, RefusesAFolderOthersCouldControl) {
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms(0777), fs::perm_options::replace);
  EXPECT_FALSE(privateEndpoint(base_).ok());

  fs::remove(folder_);
  fs::create_directory(base_ / "elsewhere");
  // A symlink to a folder the test itself owns is still refused, so the check looks at the link,
  // not at where it points.
  fs::create_directory_symlink(base_ / "elsewhere", folder_);
  EXPECT_FALSE(privateEndpoint(base_).ok());

  fs::remove(folder_);
  std::ofstream(folder_.string()) << "not a folder";
  EXPECT_FALSE(privateEndpoint(base_).ok());
}

}  // namespace
}  // namespace scriva::cli
