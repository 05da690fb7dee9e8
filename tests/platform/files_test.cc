// Copyright 2026 The Scriva Importer Authors.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/scratch_dir.h"

namespace scriva::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = scratch_.path(); }

  static void writeText(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

  scriva::testing::ScratchDir scratch_{"scriva-files"};
  fs::path root_;
};

TEST(IsPlainPathComponent, AcceptsOnlyOneEntryName) {
  EXPECT_TRUE(isPlainPathComponent("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
  EXPECT_TRUE(isPlainPathComponent("..."));
  EXPECT_TRUE(isPlainPathComponent(".hidden"));
  EXPECT_TRUE(isPlainPathComponent(std::string(255, 'a')));
  EXPECT_FALSE(isPlainPathComponent(""));
  EXPECT_FALSE(isPlainPathComponent("."));
  EXPECT_FALSE(isPlainPathComponent(".."));
  EXPECT_FALSE(isPlainPathComponent("a/b"));
  EXPECT_FALSE(isPlainPathComponent("/"));
  EXPECT_FALSE(isPlainPathComponent("../x"));
  EXPECT_FALSE(isPlainPathComponent(std::string_view("a\0b", 3)));
  EXPECT_FALSE(isPlainPathComponent(std::string(256, 'a')));
}

TEST_F(FilesTest, CreateDirectoriesMakesMissingParentsPrivately) {
  const fs::path dir = root_ / "a" / "b" / "c";
  ASSERT_TRUE(createDirectories(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  struct stat st;
  ASSERT_EQ(::stat((root_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_TRUE(createDirectories(dir).ok()) << "an existing directory counts as success";
  EXPECT_TRUE(createDirectories(root_ / "a" / "b" / "c" / "").ok());
}

TEST_F(FilesTest, CreateDirectoriesFailsOnAFileInTheWay) {
  writeText(root_ / "file", "x");
  Status same = createDirectories(root_ / "file");
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().code, EEXIST);
  Status below = createDirectories(root_ / "file" / "sub" / "deeper");
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().code, ENOTDIR);
}

TEST_F(FilesTest, PathExistsSeesDanglingLinks) {
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_TRUE(pathExists(root_ / "dangling"));
  EXPECT_TRUE(pathExists(root_));
  EXPECT_FALSE(pathExists(root_ / "nowhere"));
  EXPECT_FALSE(pathExists(root_ / "nowhere" / "below"));
}

TEST_F(FilesTest, WritesNewFilesThatReadBackWhole) {
  std::string large(300 * 1024 + 7, '\0');  // mapped when read
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  for (const std::string& text : {std::string(), std::string("small record"), large}) {
    SCOPED_TRACE(text.size());
    const fs::path path = root_ / std::to_string(text.size());
    ASSERT_TRUE(writeNewFile(path, bytesOf(text)).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Result<std::unique_ptr<FileContents>> contents = readWholeFile(path);
    ASSERT_TRUE(contents.ok()) << contents.status();
    std::span<const std::uint8_t> bytes = (*contents)->bytes();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text);
  }
}

TEST_F(FilesTest, WriteNewFileNeverReplacesWhatExists) {
  writeText(root_ / "existing", "old");
  Status status = writeNewFile(root_ / "existing", bytesOf("new"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EEXIST);
  EXPECT_EQ(readText(root_ / "existing"), "old");

  // A link planted at the name is not followed to create its target.
  fs::create_symlink(root_ / "target", root_ / "link");
  EXPECT_FALSE(writeNewFile(root_ / "link", bytesOf("x")).ok());
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

TEST_F(FilesTest, WriteNewFileThroughAFileFailsAndLeavesNothing) {
  writeText(root_ / "file", "x");
  Status status = writeNewFile(root_ / "file" / "record", bytesOf("data"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ENOTDIR);
  EXPECT_NE(status.error().details.find("file/record"), std::string::npos) << status;
  EXPECT_EQ(readText(root_ / "file"), "x");
}

// A file-size limit makes the kernel accept part of the write and refuse the
// rest (EFBIG), as a disk that fills up part way would.
TEST_F(FilesTest, WriteNewFileRemovesThePartialFileWhenAWriteFails) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedAction;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  const fs::path path = root_ / "record";
  Status status = writeNewFile(path, std::vector<std::uint8_t>(100000, 0x5a));

  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EFBIG);
  EXPECT_FALSE(pathExists(path)) << "the truncated file was left behind";
}

TEST_F(FilesTest, ReadWholeFileRefusesWhatIsNotARegularFile) {
  writeText(root_ / "file", "x");
  fs::create_symlink(root_ / "file", root_ / "link");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int code;
  };
  const Case kCases[] = {
      {"missing", ENOENT},
      {"link", ELOOP},
      {"fifo", EINVAL},  // and does not wait for a writer
      {".", EISDIR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<FileContents>> contents = readWholeFile(root_ / c.name);
    ASSERT_FALSE(contents.ok());
    EXPECT_EQ(contents.error().code, c.code);
  }
}

TEST_F(FilesTest, RemoveFileRemovesLinksNotTheirTargets) {
  writeText(root_ / "file", "x");
  fs::create_symlink(root_ / "file", root_ / "link");
  ASSERT_TRUE(removeFile(root_ / "link").ok());
  EXPECT_TRUE(fs::exists(root_ / "file"));
  ASSERT_TRUE(removeFile(root_ / "file").ok());
  EXPECT_FALSE(pathExists(root_ / "file"));
  fs::create_directory(root_ / "empty");
  EXPECT_TRUE(removeFile(root_ / "empty").ok());
  Status missing = removeFile(root_ / "file");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(FilesTest, RemoveTreeRemovesEverythingInside) {
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  writeText(tree / "note", "n");
  writeText(tree / "a" / "b" / "resource", "r");
  fs::create_directory(tree / "empty");
  fs::create_symlink(root_ / "nowhere", tree / "a" / "dangling");
  ASSERT_TRUE(removeTree(tree).ok());
  EXPECT_FALSE(pathExists(tree));
  EXPECT_TRUE(fs::is_directory(root_));
}

TEST_F(FilesTest, RemoveTreeNeverFollowsALinkOutOfTheTree) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  writeText(outside / "precious", "keep me");
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "sub");
  fs::create_directory_symlink(outside, tree / "linked-dir");
  fs::create_directory_symlink(outside, tree / "sub" / "linked-dir");
  fs::create_symlink(outside / "precious", tree / "linked-file");

  ASSERT_TRUE(removeTree(tree).ok());
  EXPECT_FALSE(pathExists(tree));
  EXPECT_EQ(readText(outside / "precious"), "keep me");

  // A tree given as a link (with or without a trailing slash) goes as a link.
  fs::create_directory_symlink(outside, root_ / "tree-link");
  ASSERT_TRUE(removeTree(root_ / "tree-link/").ok());
  EXPECT_FALSE(pathExists(root_ / "tree-link"));
  EXPECT_EQ(readText(outside / "precious"), "keep me");
}

TEST_F(FilesTest, RemoveTreeReportsWhatItCannotRemove) {
  Status missing = removeTree(root_ / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);

  // Deeper than the walk descends: reported, not a crash, the rest removed.
  fs::path deep = root_ / "deep";
  fs::path at = deep;
  for (int i = 0; i < 140; ++i) at /= "d";
  fs::create_directories(at);
  writeText(deep / "beside", "x");
  Status tooDeep = removeTree(deep);
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_EQ(tooDeep.error().code, ELOOP);
  EXPECT_FALSE(pathExists(deep / "beside"));
}

}  // namespace
}  // namespace scriva::platform
