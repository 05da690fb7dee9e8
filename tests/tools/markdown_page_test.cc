// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/markdown_page.h"

#include <gtest/gtest.h>

namespace scriva::cli {
namespace {

// Each case expects yamlQuoted to return one double-quoted YAML scalar on a single line. Quotes
// and backslashes get a backslash, and line ends, tabs and other control bytes become escapes.
// Characters YAML treats as indicators, such as '-', '[', '#' or ':', lose their meaning inside
// the quotes. Valid non-ASCII UTF-8 passes through unchanged.
TEST(YamlQuoted, KeepsEveryValueOneQuotedLine) {
  struct Case {
    std::string text;
    std::string yaml;
  };
  const Case kCases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a \"quoted\" back\\slash", "\"a \\\"quoted\\\" back\\\\slash\""},
      {"- [x]: #not: yaml {}", "\"- [x]: #not: yaml {}\""},
      {"two\nlines\r\tand tab", "\"two\\nlines\\r\\tand tab\""},
      {std::string("nul\0bell\x07", 9) + "del\x7f", "\"nul\\x00bell\\x07del\\x7F\""},
      {"next\xc2\x85line\xe2\x80\xa8sep\xe2\x80\xa9", "\"next\\Nline\\Lsep\\P\""},
      {"\xef\xbb\xbf"
       "bom",
       "\"\\uFEFFbom\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const Case& c : kCases) EXPECT_EQ(yamlQuoted(c.text), c.yaml) << c.text;
}

// Every optional field is filled, so each appears in the fixed order title, created, updated,
// tags, notebook, author, source_url, location, reminder. A fractional Date keeps its fraction:
// 1.5 prints its seconds as 01.5. Tags become an indented block sequence, and the notebook keeps
// its .enex extension.
TEST(RenderFrontMatter, WritesTheOptionalFieldsWhenPresent) {
  FrontMatter front{.title = "T",
                    .created = platform::Date{0},
                    .updated = platform::Date{1.5},
                    .tags = {"work", "a \"b\""},
                    .notebook = "My notes.enex",
                    .author = "Ann",
                    .sourceUrl = "https://example.org/?a=1#x",
                    .location = frontMatterLocation("47.37", "8.54"),
                    .reminder = frontMatterTime("20240102T030405Z")};
  EXPECT_EQ(renderFrontMatter(front),
            "---\n"
            "title: \"T\"\n"
            "created: \"1970-01-01T00:00:00Z\"\n"
            "updated: \"1970-01-01T00:00:01.5Z\"\n"
            "tags:\n"
            "  - \"work\"\n"
            "  - \"a \\\"b\\\"\"\n"
            "notebook: \"My notes.enex\"\n"
            "author: \"Ann\"\n"
            "source_url: \"https://example.org/?a=1#x\"\n"
            "location: \"47.37, 8.54\"\n"
            "reminder: \"2024-01-02T03:04:05Z\"\n"
            "---\n");
  // frontMatterTime hands back text it cannot read as a compact timestamp unchanged, rather than
  // dropping it.
  EXPECT_EQ(frontMatterTime("not a time"), "not a time");
}

}  // namespace
}  // namespace scriva::cli
