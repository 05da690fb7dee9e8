// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/file_names.h"

#include <gtest/gtest.h>

#include "enex-import/text.h"

namespace scriva::cli {
namespace {

// Tests the file-name helpers. safeFileName turns any title into one name component; UniqueNames
// hands out names that stay distinct even ignoring case and remembers the numbers it gave;
// fileExtension and extensionForMime pick a short extension. isWholeUtf8 walks the text with
// nextCodePoint and fails at the first position it cannot decode, so the truncation tests can tell
// that a cut never splits a multi-byte character.
bool isWholeUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!nextCodePoint(text, pos)) return false;
  }
  return true;
}

TEST(SafeFileName, NeverEscapesTheFolderOrUsesAReservedName) {
  struct Case {
    const char* title;
    std::string_view wanted;
    std::string_view name;
  };
  // Worked case: in "../../etc/passwd" the slashes become underscores, giving ".._.._etc_passwd".
  // Dropping the leading dots then leaves "_.._etc_passwd". A name that ends up empty, "." or ".."
  // takes the fallback.
  const Case kCases[] = {
      {"plain", "Shopping list", "Shopping list"},
      {"unicode kept", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
       "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"parent folders", "../../etc/passwd", "_.._etc_passwd"},
      {"slash", "a/b", "a_b"},
      {"windows characters", "a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i"},
      {"control characters", "tab\there\nline\x7f", "tab_here_line_"},
      {"C1 control and line separator",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c",
       "a_b_c"},
      {"right-to-left override", "\xE2\x80\xAEgnp.exe", "_gnp.exe"},
      {"every bidirectional control",
       "a\xE2\x80\xAA"
       "b\xE2\x80\xAB"
       "c\xE2\x80\xAC"
       "d\xE2\x80\xAD"
       "e\xE2\x81\xA6"
       "f\xE2\x81\xA7"
       "g\xE2\x81\xA8"
       "h\xE2\x81\xA9"
       "i\xE2\x80\x8E"
       "j\xE2\x80\x8F"
       "k\xD8\x9C"
       "l",
       "a_b_c_d_e_f_g_h_i_j_k_l"},
      {"neighbours of the bidirectional controls kept",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
      {"not UTF-8",
       "a\xFF"
       "b",
       "a_b"},
      {"hidden file", ".bashrc", "bashrc"},
      {"trailing dots and spaces", "  notes.. ", "notes"},
      {"reserved device", "con", "_con"},
      {"reserved device with extension", "CON.txt", "_CON.txt"},
      {"reserved port", "lpt1", "_lpt1"},
      {"longer than a device", "console", "console"},
      {"dot", ".", "fallback"},
      {"dot dot", "..", "fallback"},
      {"empty", "", "fallback"},
      {"spaces", "   ", "fallback"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(safeFileName(c.wanted, "fallback"), c.name);
  }
}

TEST(SafeFileName, TruncatesToTheLimitWithoutCuttingCharacters) {
  std::string longTitle;
  for (int i = 0; i < 300; ++i) longTitle += "\xC3\xA9";  // 600 bytes
  const std::string name = safeFileName(longTitle, "x");
  // 254 is even, so 127 whole two-byte characters remain.
  EXPECT_EQ(name.size(), 254u);
  EXPECT_TRUE(isWholeUtf8(name));
  // A cut that leaves a reserved name is made safe again.
  EXPECT_EQ(safeFileName("auxiliary", "x", 3), "_au");
}

TEST(UniqueNames, RepeatedTitlesAndTitlesDifferingInCaseGetNumbers) {
  UniqueNames names;
  names.reserve("index");
  EXPECT_EQ(names.claim("Note", ".html", "Untitled"), "Note.html");
  // The same name again gets " 2" before the extension. "NOTE" collides with both Note names
  // regardless of case and takes the next number, 3.
  EXPECT_EQ(names.claim("Note", ".html", "Untitled"), "Note 2.html");
  EXPECT_EQ(names.claim("NOTE", ".html", "Untitled"), "NOTE 3.html");
  // reserve("index") blocks later claims, so "Index" becomes "Index 2".
  EXPECT_EQ(names.claim("Index", "", "Untitled"), "Index 2");
  EXPECT_EQ(names.claim("\xC3\xA9t\xC3\xA9", "", "Untitled"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(names.claim("\xC3\x89T\xC3\x89", "", "Untitled"), "\xC3\x89T\xC3\x89 2");
  EXPECT_EQ(names.claim("\xCE\xA3\xCE\x95", "", "Untitled"), "\xCE\xA3\xCE\x95");    // ΣΕ
  EXPECT_EQ(names.claim("\xCF\x83\xCE\xB5", "", "Untitled"), "\xCF\x83\xCE\xB5 2");  // σε
  // claim sanitises like safeFileName. Both "" and ".." end on the fallback, so they collide with
  // each other.
  EXPECT_EQ(names.claim("../x", "", "Untitled"), "_x");
  EXPECT_EQ(names.claim("", "", "Untitled"), "Untitled");
  EXPECT_EQ(names.claim("..", "", "Untitled"), "Untitled 2");
}

// Numbers go on from the last one handed out for the same wanted name,
// skipping those other titles took, and never reuse one.
TEST(UniqueNames, NumbersSkipNamesOtherTitlesTook) {
  UniqueNames names;
  // Note 2 is taken first, so the Note family skips 2 and "note" gets 3. After "Note 5" is taken
  // directly, the next Note jumps from 4 to 6.
  EXPECT_EQ(names.claim("Note 2", "", "x"), "Note 2");
  EXPECT_EQ(names.claim("Note", "", "x"), "Note");
  EXPECT_EQ(names.claim("note", "", "x"), "note 3");
  EXPECT_EQ(names.claim("Note", "", "x"), "Note 4");
  EXPECT_EQ(names.claim("Note 5", "", "x"), "Note 5");
  EXPECT_EQ(names.claim("Note", "", "x"), "Note 6");
  // A different extension makes a different name, so no number is added.
  EXPECT_EQ(names.claim("Note", ".png", "x"), "Note.png");
  // Claiming "Note 2" again numbers it as a wanted name of its own, giving "Note 2 2".
  EXPECT_EQ(names.claim("Note 2", "", "x"), "Note 2 2");
  // Many notes of one title.
  for (int i = 1; i <= 5000; ++i) {
    // The i-th claim of an empty title gets number i, with no number on the first.
    ASSERT_EQ(names.claim("", "", "Untitled"),
              i == 1 ? "Untitled" : "Untitled " + std::to_string(i));
  }
}

// Letters of any cased script collide, as on a case-insensitive file system.
TEST(UniqueNames, NamesDifferingOnlyInTheCaseOfAnyScriptGetNumbers) {
  UniqueNames names;
  EXPECT_EQ(names.claim("\xCE\xAA", "", "x"), "\xCE\xAA");                    // Ϊ
  EXPECT_EQ(names.claim("\xCF\x8A", "", "x"), "\xCF\x8A 2");                  // ϊ
  EXPECT_EQ(names.claim("\xD4\xB1", "", "x"), "\xD4\xB1");                    // Armenian Ա
  EXPECT_EQ(names.claim("\xD5\xA1", "", "x"), "\xD5\xA1 2");                  // ա
  EXPECT_EQ(names.claim("\xCF\x83\xCF\x82", "", "x"), "\xCF\x83\xCF\x82");    // σς
  EXPECT_EQ(names.claim("\xCE\xA3\xCE\xA3", "", "x"), "\xCE\xA3\xCE\xA3 2");  // ΣΣ
}

TEST(UniqueNames, NumberedNamesStayWithinTheLimit) {
  UniqueNames names;
  std::string longStem;
  for (int i = 0; i < 200; ++i) longStem += "\xE6\x97\xA5";  // 600 bytes
  // Numbering must shorten the stem, not the extension, so both names keep .png within
  // kMaxFileNameBytes.
  const std::string first = names.claim(longStem, ".png", "x");
  const std::string second = names.claim(longStem, ".png", "x");
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    EXPECT_TRUE(isWholeUtf8(name));
    EXPECT_TRUE(name.ends_with(".png"));
  }
  EXPECT_TRUE(second.ends_with(" 2.png"));
  // A smaller limit leaves room for a suffix the caller adds later.
  EXPECT_LE(names.claim(std::string(300, 'a'), "", "x", 249).size(), 249u);
}

TEST(FileExtension, TakesAShortFinalPartAfterADot) {
  // Only the part after the last dot counts. A leading dot, no dot, a space after the dot or
  // nothing after it all give no extension.
  EXPECT_EQ(fileExtension("photo.png"), ".png");
  EXPECT_EQ(fileExtension("archive.tar.gz"), ".gz");
  EXPECT_EQ(fileExtension(".png"), "");
  EXPECT_EQ(fileExtension("noextension"), "");
  EXPECT_EQ(fileExtension("a.b c"), "");
  EXPECT_EQ(fileExtension("x."), "");
  // extensionForMime ignores case and any parameters after ';', and an unknown type gives an empty
  // extension.
  EXPECT_EQ(extensionForMime("image/PNG; charset=binary"), ".png");
  EXPECT_EQ(extensionForMime("application/pdf"), ".pdf");
  EXPECT_EQ(extensionForMime("application/x-unknown"), "");
}

}  // namespace
}  // namespace scriva::cli
