// Copyright 2026 The Scriva Importer Authors.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/scratch_dir.h"

namespace scriva::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // root_ copies the path of scratch_, a fresh scratch directory for each test, so every path a
  // test builds lies beneath it and nothing carries over between tests.
  void SetUp() override { root_ = scratch_.path(); }

  static void writeText(const fs::path& path, std::string_view text) {
    // The temporary ofstream is destroyed at the end of this full expression, which flushes and
    // closes it, so the file is complete before the next line reads or links to it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads every byte up to end of file. If the file cannot be opened, the stream buffer yields
    // end of file at once and the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::uint8_t> bytesOf(std::string_view text) {
    // Copies the characters one for one into the byte vector that the write functions take.
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

  scriva::testing::ScratchDir scratch_{"scriva-files"};
  fs::path root_;
};

// A plain component must be nonempty, must not be "." or "..", and must contain no '/' or NUL. It
// may be at most 255 bytes: 255 passes and 256 fails. Other dot-only names such as "..." and
// leading-dot names are ordinary entries.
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
  // The explicit length of 3 keeps the embedded NUL; built from the bare literal, the view would
  // stop at "a" and the name would pass.
  EXPECT_FALSE(isPlainPathComponent(std::string_view("a\0b", 3)));
  EXPECT_FALSE(isPlainPathComponent(std::string(256, 'a')));
}

TEST_F(FilesTest, CreateDirectoriesMakesMissingParentsPrivately) {
  const fs::path dir = root_ / "a" / "b" / "c";
  ASSERT_TRUE(createDirectories(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  struct stat st;
  // The check uses the intermediate directory "a", not the leaf, so the mode rule must hold for
  // each parent that the call creates, not just the last one.
  ASSERT_EQ(::stat((root_ / "a").c_str(), &st), 0);
  // Masking with 077 keeps only the group and other bits, which must all be clear.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_TRUE(createDirectories(dir).ok()) << "an existing directory counts as success";
  // Appending an empty component adds a trailing separator ("a/b/c/"). It must still name the same
  // existing directory and succeed.
  EXPECT_TRUE(createDirectories(root_ / "a" / "b" / "c" / "").ok());
}

TEST_F(FilesTest, CreateDirectoriesFailsOnAFileInTheWay) {
  writeText(root_ / "file", "x");
  // A regular file at the exact path gives EEXIST. A file in a parent position gives ENOTDIR, the
  // errno that a path walk through a non-directory produces.
  Status same = createDirectories(root_ / "file");
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().code, EEXIST);
  Status below = createDirectories(root_ / "file" / "sub" / "deeper");
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().code, ENOTDIR);
}

TEST_F(FilesTest, PathExistsSeesDanglingLinks) {
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  // pathExists looks at the link itself, as lstat would, so a link whose target is missing still
  // counts as existing.
  EXPECT_TRUE(pathExists(root_ / "dangling"));
  EXPECT_TRUE(pathExists(root_));
  EXPECT_FALSE(pathExists(root_ / "nowhere"));
  EXPECT_FALSE(pathExists(root_ / "nowhere" / "below"));
}

TEST_F(FilesTest, WritesNewFilesThatReadBackWhole) {
  // 300 KiB plus 7 bytes gives an odd length, so the size is not a whole number of pages.
  std::string large(300 * 1024 + 7, '\0');  // mapped when read
  // The pattern is i * 7919 mod 251, so neighbouring bytes differ and a shifted or repeated block
  // shows. For example, i = 1 gives 138 and i = 2 gives 25.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  // Covers an empty file, a short one and the large one. Each is named after its size, so the
  // three cannot collide.
  for (const std::string& text : {std::string(), std::string("small record"), large}) {
    SCOPED_TRACE(text.size());
    const fs::path path = root_ / std::to_string(text.size());
    ASSERT_TRUE(writeFile(path, bytesOf(text)).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With default options the new file gets mode 0600, readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Result<std::unique_ptr<FileContents>> contents = readWholeFile(path);
    ASSERT_TRUE(contents.ok()) << contents.status();
    std::span<const std::uint8_t> bytes = (*contents)->bytes();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text);
  }
}

TEST_F(FilesTest, WriteFileNeverReplacesWhatExists) {
  writeText(root_ / "existing", "old");
  Status status = writeFile(root_ / "existing", bytesOf("new"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EEXIST);
  // The old contents are intact, so the refused write did not truncate the file before failing.
  EXPECT_EQ(readText(root_ / "existing"), "old");

  // A link planted at the name is not followed to create its target.
  fs::create_symlink(root_ / "target", root_ / "link");
  EXPECT_FALSE(writeFile(root_ / "link", bytesOf("x")).ok());
  // The target is still absent, so the write neither created anything through the link nor left a
  // file behind.
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

TEST_F(FilesTest, WriteFileThroughAFileFailsAndLeavesNothing) {
  writeText(root_ / "file", "x");
  Status status = writeFile(root_ / "file" / "record", bytesOf("data"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ENOTDIR);
  // The details must carry the full attempted path, not just the leaf, so the caller can tell
  // which write failed.
  EXPECT_NE(status.error().details.find("file/record"), std::string::npos) << status;
  EXPECT_EQ(readText(root_ / "file"), "x");
}

// A file-size limit makes the kernel accept part of the write and refuse the
// rest (EFBIG), as a disk that fills up part way would.
TEST_F(FilesTest, WriteFileRemovesThePartialFileWhenAWriteFails) {
  struct rlimit saved;
  // Saves the current limit and the SIGXFSZ disposition so that both can be put back afterwards.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedAction;
  // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the write instead fails with EFBIG.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, to 4096 bytes, so the 100000-byte write gets through its first
  // 4096 bytes and then fails.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  const fs::path path = root_ / "record";
  Status status = writeFile(path, std::vector<std::uint8_t>(100000, 0x5a));

  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);
  // The limit and the handler were restored before any ASSERT. A failing ASSERT returns early, and
  // it must not leave the process with the small limit.
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EFBIG);
  // A file holding just the first 4096 bytes must not remain under the name.
  EXPECT_FALSE(pathExists(path)) << "the truncated file was left behind";
}

// readWholeFile takes only a regular file named directly. A final symbolic link is refused with
// ELOOP rather than followed, a FIFO gives EINVAL, a directory gives EISDIR and a missing name
// gives ENOENT.
TEST_F(FilesTest, ReadWholeFileRefusesWhatIsNotARegularFile) {
  writeText(root_ / "file", "x");
  fs::create_symlink(root_ / "file", root_ / "link");
  // Opening a FIFO for reading without O_NONBLOCK blocks until a writer appears, so this case
  // would hang the test if the open waited.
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

// Unlike readWholeFile, this opener follows a final link: "link" opens and reads 'x'. It still
// refuses a FIFO or a directory without blocking.
TEST_F(FilesTest, OpenRegularFileForReadingOpensOnlyRegularFilesAndNeverWaits) {
  writeText(root_ / "file", "x");
  fs::create_symlink(root_ / "file", root_ / "link");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int code;  // 0: opens
  };
  const Case kCases[] = {
      {"file", 0}, {"link", 0}, {"missing", ENOENT}, {"fifo", EINVAL}, {".", EISDIR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<UniqueFd> file = openRegularFileForReading(root_ / c.name);
    if (c.code != 0) {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error();
    // The returned descriptor must have O_NONBLOCK clear, so later reads wait for data the usual
    // way and do not fail with EAGAIN.
    EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0) << "reads must block as usual";
    char byte = 0;
    EXPECT_EQ(::read(file->get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
  }
}

// removeFile unlinks the name it is given. For a link, the link goes and its target stays. It also
// removes an empty directory, and on a missing name it reports ENOENT.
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

// The tree holds nested directories, files, an empty directory and a dangling link. All of it
// goes, while root_, the parent, survives.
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

// Links at the top and one level down point at a directory and a file outside the tree. Removal
// must unlink these links and never descend into or delete their targets.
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
  // A trailing slash would normally make path resolution go through the link. Here the link itself
  // must be removed and the directory it points at left whole.
  ASSERT_TRUE(removeTree(root_ / "tree-link/").ok());
  EXPECT_FALSE(pathExists(root_ / "tree-link"));
  EXPECT_EQ(readText(outside / "precious"), "keep me");
  // So does a link to an empty directory, and an empty directory itself
  // (removed in one call) goes.
  fs::create_directory(root_ / "empty");
  fs::create_directory_symlink(root_ / "empty", root_ / "empty-link");
  // A link to an empty directory is removed as a link; the empty directory it points at remains.
  ASSERT_TRUE(removeTree(root_ / "empty-link").ok());
  EXPECT_FALSE(pathExists(root_ / "empty-link"));
  EXPECT_TRUE(fs::is_directory(root_ / "empty"));
  // An empty directory given directly is removed by the same call.
  ASSERT_TRUE(removeTree(root_ / "empty").ok());
  EXPECT_FALSE(pathExists(root_ / "empty"));
}

TEST_F(FilesTest, RemoveTreeReportsWhatItCannotRemove) {
  Status missing = removeTree(root_ / "missing");
  ASSERT_FALSE(missing.ok());
  // A missing tree is an error, ENOENT, not a silent success.
  EXPECT_EQ(missing.error().code, ENOENT);

  // Deeper than the walk descends: reported, not a crash, the rest removed.
  fs::path deep = root_ / "deep";
  fs::path at = deep;
  // Builds a chain of 140 nested directories named "d", deeper than the walk descends.
  for (int i = 0; i < 140; ++i) at /= "d";
  fs::create_directories(at);
  writeText(deep / "beside", "x");
  Status tooDeep = removeTree(deep);
  ASSERT_FALSE(tooDeep.ok());
  // The depth error is reported as ELOOP, yet the shallow file beside the chain is still removed.
  EXPECT_EQ(tooDeep.error().code, ELOOP);
  EXPECT_FALSE(pathExists(deep / "beside"));
}

TEST_F(FilesTest, WriteFileTreatsWhatExistsAsItsOptionsSay) {
  using Existing = WriteOptions::Existing;
  struct Case {
    const char* name;
    Existing existing;
    int code;              // 0: written
    const char* atName;    // what the name then holds
    const char* atTarget;  // what the link's target then holds
  };
  // With kFail the link is left alone. With kReplace the link is swapped for a new file and its
  // target is untouched. With kOverwrite the write goes through the link into the target.
  const Case kCases[] = {
      {"fail", Existing::kFail, EEXIST, "", "target"},
      {"replace", Existing::kReplace, 0, "new", "target"},   // the link goes, its target stays
      {"overwrite", Existing::kOverwrite, 0, "new", "new"},  // a path the user named: followed
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_ / c.name;
    fs::create_directory(dir);
    writeText(dir / "target", "target");
    fs::create_symlink(dir / "target", dir / "link");
    // The brace list sets the Existing policy and then the mode, here 0640, for the file being
    // written.
    Status status = writeFile(dir / "link", bytesOf("new"), {c.existing, 0640});
    EXPECT_EQ(status.ok() ? 0 : status.error().code, c.code) << status;
    // An empty atName means the name is still the link, so reading through it yields the target's
    // text.
    EXPECT_EQ(readText(dir / "link"), c.atName == std::string_view("") ? "target" : c.atName);
    EXPECT_EQ(readText(dir / "target"), c.atTarget);
  }
  // A replaced file takes the mode asked for.
  struct stat st;
  // lstat reports on the name itself, so this shows the link was replaced by a regular file and
  // not written through.
  ASSERT_EQ(::lstat((root_ / "replace" / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------------------
// Beneath, with openat2 and with the walk that stands in for it.

class BeneathTest : public FilesTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter selects the resolution: false runs on openat2 and true forces the walk. Each
  // test therefore checks both paths against the same expectations.
  void SetUp() override {
    FilesTest::SetUp();
    Beneath::TEST_setWalkOnly(GetParam());
    // root_/docs is the directory; root_/outside is what links point at.
    fs::create_directories(root_ / "docs" / "Import" / "id");
    // "inside" and "outside" differ in text and length, 6 and 7 bytes, so a read that escaped
    // would show.
    writeText(root_ / "docs" / "Import" / "id" / "record", "inside");
    fs::create_directories(root_ / "outside" / "id");
    writeText(root_ / "outside" / "id" / "record", "outside");
    writeText(root_ / "outside" / "victim", "victim");
  }
  void TearDown() override {
    // Resets to openat2 so tests that run after this fixture are not left on the walk.
    Beneath::TEST_setWalkOnly(false);
    FilesTest::TearDown();
  }

  // Every entry below root_/outside with its contents ("/" for a directory).
  std::map<std::string, std::string> outside() const {
    return scriva::testing::entriesBelow(root_, root_ / "outside");
  }

  Beneath docs() {
    // EXPECT is used here, not ASSERT, because ASSERT may only be used in a function returning
    // void.
    Result<Beneath> opened = Beneath::open(root_ / "docs");
    EXPECT_TRUE(opened.ok()) << opened.status();
    return std::move(*opened);
  }
};

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names the two instances "Openat2" and "Walk" in the test output.
                           return info.param ? "Walk" : "Openat2";
                         });

TEST_P(BeneathTest, WorksBeneathTheDirectory) {
  Beneath beneath = docs();
  EXPECT_TRUE(beneath.exists("Import/id/record"));
  EXPECT_FALSE(beneath.exists("Import/id/none"));
  Result<std::unique_ptr<FileContents>> read = beneath.readWholeFile("Import/id/record");
  ASSERT_TRUE(read.ok()) << read.status();
  // 6 bytes is "inside", so the read stayed beneath docs.
  EXPECT_EQ((*read)->bytes().size(), 6u);
  ASSERT_TRUE(beneath.makeDirectories("Import/new/deeper").ok());
  ASSERT_TRUE(beneath.makeDirectories("Import/new").ok()) << "an existing one counts as made";
  ASSERT_TRUE(beneath.writeFile("Import/new/file", bytesOf("x")).ok());
  EXPECT_EQ(readText(root_ / "docs" / "Import" / "new" / "file"), "x");

  Result<Beneath> directory = beneath.openDirectory("Import/new");
  ASSERT_TRUE(directory.ok()) << directory.status();
  // A nested Beneath reports its full path, the parent's path joined with the relative one.
  EXPECT_EQ(directory->path(), root_ / "docs" / "Import" / "new");
  ASSERT_TRUE(directory->removeFile("file").ok());
  ASSERT_TRUE(beneath.removeTree("Import/new").ok());
  EXPECT_FALSE(pathExists(root_ / "docs" / "Import" / "new"));

  // The directory itself may lie behind a link: only what is beneath it counts.
  fs::create_directory_symlink(root_ / "docs", root_ / "docs-link");
  // Only the opening of docs may go through a link; the relative paths resolved later may not.
  Result<Beneath> linked = Beneath::open(root_ / "docs-link");
  ASSERT_TRUE(linked.ok()) << linked.status();
  EXPECT_TRUE(linked->exists("Import/id/record"));
}

TEST_P(BeneathTest, RefusesPathsThatLeaveTheDirectory) {
  Beneath beneath = docs();
  struct Case {
    const char* relative;
    int code;
  };
  // Escapes through ".." and absolute paths give EXDEV. A "." component is refused with EINVAL
  // even though it would resolve inside, and so is an empty path.
  const Case kCases[] = {
      {"../outside/victim", EXDEV},
      {"Import/../../outside/victim", EXDEV},
      {"/etc/passwd", EXDEV},
      {"Import/./id/record", EINVAL},
      {"", EINVAL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.relative);
    // Each path is checked for both reading and removal, which must refuse it with the same code.
    Result<std::unique_ptr<FileContents>> read = beneath.readWholeFile(c.relative);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, c.code);
    Status removed = beneath.removeFile(c.relative);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, c.code);
  }
}

// Links planted at each level: as the Import folder, as an import directory
// and as the record itself. No operation reads, writes or removes anything
// outside; each fails with ELOOP, except that a link in the last place is
// removed itself (never its target) and is never written through.
TEST_P(BeneathTest, NoSymbolicLinkLeadsOutside) {
  struct Case {
    const char* name;
    const char* link;      // below root_/docs
    const char* target;    // below root_
    const char* relative;  // the operations' path, passing through the link
  };
  const Case kCases[] = {
      {"linked Import", "Import", "outside", "Import/id/record"},
      {"linked import directory", "Import/EVIL", "outside/id", "Import/EVIL/record"},
      {"linked record", "Import/id/link", "outside/victim", "Import/id/link"},
  };
  // A snapshot of everything under outside, compared after each case to prove nothing there was
  // read into, written or removed.
  const std::map<std::string, std::string> before = outside();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path link = root_ / "docs" / c.link;
    // Clears whatever sits at the link's name first, including the real Import tree in the first
    // case, so the link can take that name.
    fs::remove_all(link);
    fs::create_symlink(root_ / c.target, link);
    // True only for "linked record", where the link is the last component. There exists() sees the
    // link and removeFile may delete it.
    const bool isLastComponent = fs::path(c.relative) == fs::path(c.link);
    Beneath beneath = docs();

    Result<std::unique_ptr<FileContents>> read = beneath.readWholeFile(c.relative);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ELOOP);
    // Appending "sub" makes the link a middle component in every case, so the walk must stop at it
    // with ELOOP.
    Status made = beneath.makeDirectories(fs::path(c.relative) / "sub");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().code, ELOOP);
    EXPECT_FALSE(beneath.openDirectory(c.relative).ok());
    // For the last-component case the parent, Import/id, is a real directory, so writing "new"
    // there would rightly succeed; that case is skipped.
    if (!isLastComponent) {
      EXPECT_FALSE(
          beneath.writeFile(fs::path(c.relative).parent_path() / "new", bytesOf("x")).ok());
    }
    for (WriteOptions::Existing existing :
         {WriteOptions::Existing::kFail, WriteOptions::Existing::kOverwrite}) {
      // With kFail and with kOverwrite alike, no write may go through the link to its target.
      EXPECT_FALSE(beneath.writeFile(c.relative, bytesOf("x"), {existing, 0600}).ok());
    }
    EXPECT_EQ(beneath.exists(c.relative), isLastComponent);
    EXPECT_EQ(outside(), before);

    Status removed = beneath.removeFile(c.relative);
    // Both removals run before the checks. In the last-component case removeFile has already taken
    // the link, so the result of removeTree is not checked.
    Status removedTree = beneath.removeTree(c.relative);
    if (isLastComponent) {
      EXPECT_TRUE(removed.ok()) << removed;
      EXPECT_FALSE(pathExists(link));
    } else {
      ASSERT_FALSE(removed.ok());
      EXPECT_EQ(removed.error().code, ELOOP);
      ASSERT_FALSE(removedTree.ok());
      EXPECT_EQ(removedTree.error().code, ELOOP);
      EXPECT_TRUE(pathExists(link));
    }
    EXPECT_EQ(outside(), before);
    // fs::remove deletes the link, not its target. Import/id is then recreated for the next case,
    // but without its record.
    fs::remove(link);
    fs::create_directories(root_ / "docs" / "Import" / "id");
  }
}

}  // namespace
}  // namespace scriva::platform
