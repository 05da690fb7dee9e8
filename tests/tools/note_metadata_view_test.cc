// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/note_metadata_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scriva::cli {
namespace {

using records::Attributes;

// Only a final .enex, in any letter case, is removed, along with the directory part. A name that
// would be left empty (".enex") is kept whole, as is any other extension.
TEST(NotebookName, IsTheFileNameWithoutItsExportExtension) {
  EXPECT_EQ(notebookName("/exports/Travel plans.enex"), "Travel plans");
  EXPECT_EQ(notebookName("Recipes.ENEX"), "Recipes");
  EXPECT_EQ(notebookName("notes.xml"), "notes.xml");
  EXPECT_EQ(notebookName(".enex"), ".enex");
}

// Tags are trimmed of spaces and tabs, blank ones are dropped, and repeats after trimming are
// removed with the first one kept. The comparison is case-sensitive, so "Work" stays. A missing
// tag list gives none.
TEST(ShownTags, TrimsAndLeavesOutEmptyAndRepeatedTags) {
  EXPECT_THAT(shownTags(std::vector<std::string>{" work ", "work", "", " \t", "Work", "home"}),
              ::testing::ElementsAre("work", "Work", "home"));
  EXPECT_THAT(shownTags(std::nullopt), ::testing::IsEmpty());
}

// One line as a page words it: "label=text", with " -> link" or
// " @date" when there is one.
std::vector<std::string> lines(const Attributes& attributes) {
  std::vector<std::string> out;
  for (const ReadableAttribute& shown : readableAttributes(attributes)) {
    std::string line = shown.label + "=" + shown.text;
    if (shown.link) line += " -> " + *shown.link;
    // Dates are printed as whole seconds since 1970, so expected lines compare exact numbers.
    if (shown.date)
      line += " @" + std::to_string(static_cast<long long>(shown.date->secondsSince1970));
    out.push_back(line);
  }
  return out;
}

// Attributes are given out of order, and the expected output is Author, Source, Location,
// Reminder, Reminder done, Source application. content-class and application-data entries never
// show. The source URL is trimmed before it serves as both text and link. A place name replaces
// the coordinates, and a location with only one coordinate shows nothing.
TEST(ReadableAttributes, PicksWhatAReaderWantsInAFixedOrder) {
  struct Case {
    const char* name;
    Attributes attributes;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"everything, in reading order",
       {{"source-application", "evernote.win32"},
        {"reminder-done-time", "20190406T080000Z"},
        {"reminder-time", "20190405T143000Z"},
        {"longitude", "8.5417"},
        {"latitude", "47.3769"},
        {"source-url", " https://example.org/a?b=1 "},
        {"author", "Ann"},
        {"content-class", "x.y"},
        {"application-data:k", "v"}},
       {"Author=Ann", "Source=https://example.org/a?b=1 -> https://example.org/a?b=1",
        "Location=47.3769, 8.5417", "Reminder=20190405T143000Z @1554474600",
        "Reminder done=20190406T080000Z @1554537600", "Source application=evernote.win32"}},
      {"a place name rather than coordinates",
       {{"place-name", "Z\u00fcrich"}, {"latitude", "47.3769"}, {"longitude", "8.5417"}},
       {"Place=Z\u00fcrich"}},
      {"half a location, blank values and other attributes show nothing",
       {{"latitude", "47.3769"}, {"author", "  "}, {"source", "web.clip"}},
       {}},
      {"only http and https are links",
       {{"source-url", "javascript:alert(1)"}},
       {"Source=javascript:alert(1)"}},
      {"the scheme in any letter case",
       {{"source-url", "HTTP://A.example"}},
       {"Source=HTTP://A.example -> HTTP://A.example"}},
      {"a reminder that is no timestamp stays text",
       {{"reminder-time", "soon"}},
       {"Reminder=soon"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(c.attributes), c.expected);
  }
  EXPECT_FALSE(isWebAddress("https://"));
  EXPECT_FALSE(isWebAddress("file:///etc/passwd"));
}

}  // namespace
}  // namespace scriva::cli
