// Copyright 2026 The Scriva Importer Authors.
#include "platform/bookmark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}
// Byte-for-byte conversions, so bookmark data can be built from and compared with ordinary
// strings.
std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class BookmarkTest : public ::testing::Test {
 protected:
  // scratch_ is declared before root_ and so is constructed first; SetUp copies its path for each
  // test.
  void SetUp() override { root_ = scratch_.path(); }
  // The name may contain a slash, as in "a/b c.enex", in which case the directory must already
  // exist. The fixed content is what the read in the last test checks for.
  fs::path makeFile(std::string_view name) {
    fs::path path = root_ / fs::path(std::string(name));
    std::ofstream(path) << "<en-export/>";
    return path;
  }

  scriva::testing::ScratchDir scratch_{"scriva-bookmark"};
  fs::path root_;
};

// The characters ~, _, - and . stay as they are, while %, #, ?, ;, =, &, +, : and @ are escaped. A
// relative path is made absolute before encoding, so only its start and its last component are
// checked.
TEST(BookmarkDataFromPath, PercentEncodesAllButUnreservedCharacters) {
  EXPECT_EQ(textOf(bookmarkDataFromPath("/home/a/My Notes.enex")),
            "file:///home/a/My%20Notes.enex");
  EXPECT_EQ(textOf(bookmarkDataFromPath("/x/100%#?;=&+:@~_-.enex")),
            "file:///x/100%25%23%3F%3B%3D%26%2B%3A%40~_-.enex");
  EXPECT_EQ(textOf(bookmarkDataFromPath("/x/\xc3\xa9t\xc3\xa9.enex")),
            "file:///x/%C3%A9t%C3%A9.enex");
  const std::string relative = textOf(bookmarkDataFromPath("notes.enex"));
  EXPECT_EQ(relative.rfind("file:///", 0), 0u) << relative;
  EXPECT_TRUE(relative.ends_with("/notes.enex")) << relative;
}

TEST_F(BookmarkTest, RoundTripsOddFileNames) {
  // These names cover each reserved character, bytes that are not valid UTF-8, control characters
  // and a name that already looks escaped. That last name must come back with %41 intact rather
  // than turned into A, so the % has to be encoded on the way out.
  const std::string_view kNames[] = {
      "plain.enex",
      "My Notes.enex",
      "100% done.enex",
      "a#b?c.enex",
      "semi;colon=and&more+plus.enex",
      "quotes \"'` <angle> {brace} [square] back\\slash|pipe^.enex",
      "Ünïcödé ✓ 日本語.enex",
      "latin1-\xe9t\xe9.enex",  // not UTF-8: still a valid Linux name
      "new\nline\ttab.enex",
      "%41 looks escaped.enex",
      "..enex",
  };
  for (std::string_view name : kNames) {
    SCOPED_TRACE(name);
    const fs::path path = makeFile(name);
    const std::vector<std::uint8_t> bookmark = bookmarkDataFromPath(path);
    Result<fs::path> resolved = resolveBookmarkData(bookmark);
    ASSERT_TRUE(resolved.ok()) << resolved.status() << " for " << textOf(bookmark);
    EXPECT_EQ(*resolved, path);
  }
}

TEST_F(BookmarkTest, AcceptsOtherSpellingsOfALocalFileUri) {
  const fs::path path = makeFile("notes.enex");
  const std::string encoded = textOf(bookmarkDataFromPath(path)).substr(7);  // "/tmp/..."
  const std::string kForms[] = {
      "file://" + encoded,          "FILE://" + encoded, "file://localhost" + encoded,
      "file://LocalHost" + encoded, "file:" + encoded,
  };
  for (const std::string& uri : kForms) {
    SCOPED_TRACE(uri);
    Result<fs::path> resolved = resolveBookmarkData(bytesOf(uri));
    ASSERT_TRUE(resolved.ok()) << resolved.status();
    EXPECT_EQ(*resolved, path);
  }
  // Lower-case escapes decode too; an encoded slash is a slash.
  fs::create_directory(root_ / "a");
  const fs::path nested = makeFile("a/b c.enex");
  // root_ is inserted unescaped here, and %2f decodes to a slash, so the path runs through the
  // directory a that was just created.
  Result<fs::path> lower =
      resolveBookmarkData(bytesOf("file://" + root_.native() + "/a%2fb%20c.enex"));
  ASSERT_TRUE(lower.ok()) << lower.status();
  EXPECT_EQ(*lower, nested);
}

TEST_F(BookmarkTest, RefusesWhatIsNotALocalFileUri) {
  makeFile("notes.enex");
  const std::string dir = root_.native();
  // Every case fails with the same domain, code and text whatever the reason. The reasons are
  // another scheme, a relative or empty path, a host other than localhost, a query or fragment, or
  // a bad or NUL escape. A space, a non-ASCII byte or a NUL that was not escaped also fails. The
  // last case needs an explicit length of 12 so the NUL byte is kept in the string.
  const std::string kCases[] = {
      "",
      dir + "/notes.enex",  // a bare path
      "http://example.com" + dir + "/notes.enex",
      "fil:" + dir + "/notes.enex",
      "file:notes.enex",                    // relative
      "file://",                            // no path
      "file://host" + dir + "/notes.enex",  // another machine
      "file://" + dir + "/notes.enex?query",
      "file://" + dir + "/notes.enex#fragment",
      "file://" + dir + "/notes.enex%",  // malformed escapes
      "file://" + dir + "/notes.enex%2",
      "file://" + dir + "/notes%zz.enex",
      "file://" + dir + "/notes.enex%00.txt",  // an encoded NUL
      "file://" + dir + "/no tes.enex",        // must be escaped
      "file://" + dir + "/notes\xc3\xa9.enex",
      std::string("file://") + dir + std::string("/notes.enex\0", 12),
  };
  for (const std::string& uri : kCases) {
    SCOPED_TRACE(uri);
    Result<fs::path> resolved = resolveBookmarkData(bytesOf(uri));
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().domain, kCocoaErrorDomain);
    EXPECT_EQ(resolved.error().code, 259);
    EXPECT_EQ(resolved.error().localizedDescription,
              "The bookmark data couldn’t be resolved because it isn’t a file URL.");
  }
}

TEST_F(BookmarkTest, RefusesWhatIsNotAReadableRegularFile) {
  const fs::path file = makeFile("file.enex");
  ASSERT_EQ(::mkfifo((root_ / "fifo.enex").c_str(), 0600), 0);
  fs::create_directory(root_ / "folder.enex");
  struct Case {
    fs::path path;
    std::int64_t code;
    std::string description;
  };
  // A missing name and a name below a regular file both give 260, while a directory and a FIFO
  // give 256. Opening a FIFO for reading normally blocks until a writer appears, so the FIFO case
  // also shows that the check returns without one.
  const Case kCases[] = {
      {root_ / "missing.enex", 260,
       "The file “missing.enex” couldn’t be opened because there is no such file."},
      {file / "below.enex", 260,
       "The file “below.enex” couldn’t be opened because there is no such file."},
      {root_ / "folder.enex", 256,
       "The file “folder.enex” couldn’t be opened because it isn’t a regular file."},
      {root_ / "fifo.enex", 256,  // and no wait for a writer
       "The file “fifo.enex” couldn’t be opened because it isn’t a regular file."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    Result<fs::path> resolved = resolveBookmarkData(bookmarkDataFromPath(c.path));
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().code, c.code);
    EXPECT_EQ(resolved.error().localizedDescription, c.description);
    // The details carry the full path, while the description names only the last component.
    EXPECT_NE(resolved.error().details.find(c.path.native()), std::string::npos);
    Result<BookmarkedFile> opened = openBookmarkedFile(bookmarkDataFromPath(c.path));
    ASSERT_FALSE(opened.ok());
    // openBookmarkedFile must fail with exactly the error that resolveBookmarkData gives for the
    // same data.
    EXPECT_EQ(opened.error(), resolved.error());
  }
}

// The file is opened once: swapping a FIFO in under its name afterwards
// changes nothing for whoever reads the descriptor, which blocks as files do.
TEST_F(BookmarkTest, OpenedFileStaysTheOneThatWasChecked) {
  const fs::path file = makeFile("swapped.enex");
  Result<BookmarkedFile> opened = openBookmarkedFile(bookmarkDataFromPath(file));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->path, file);
  EXPECT_EQ(::fcntl(opened->descriptor.get(), F_GETFL) & O_NONBLOCK, 0);

  // Removing the name does not free the file while the descriptor is open, so the read below still
  // sees the original contents.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The buffer is larger than the 12 bytes makeFile wrote and is cut to the length read, so the
  // comparison also catches extra or missing bytes.
  std::string contents(64, '\0');
  const ssize_t length = ::read(opened->descriptor.get(), contents.data(), contents.size());
  ASSERT_GE(length, 0);
  contents.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(contents, "<en-export/>");
}

}  // namespace
}  // namespace scriva::platform
