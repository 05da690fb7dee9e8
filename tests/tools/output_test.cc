// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scriva::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a PNG resource with three data bytes and an md5Hash matching them, plus image size and
// duration. The duration goes through float, so the JSON shows the value a 32-bit field reads back
// (12.345000267028809).
std::shared_ptr<records::QXEvernoteResource> sampleResource() {
  auto resource = std::make_shared<records::QXEvernoteResource>();
  resource->setMime("image/png");
  resource->setData(std::vector<std::uint8_t>{'a', 'b', 'c'});
  resource->setMd5Hash("900150983cd24fb0d6963f7d28e17f72");
  resource->setImageWidth(1024);
  resource->setImageHeight(768);
  resource->setDuration(static_cast<double>(12.345f));  // as read back from 32 bits
  return resource;
}

// Every resource key is written, as null when unset (fileName here). The data is summarised as its
// length and an MD5 digest rather than written out as bytes.
TEST(ResourceJson, WritesEveryKeyWithTheDataSummarised) {
  JsonWriter json;
  writeResourceJson(json, sampleResource().get());
  EXPECT_EQ(json.text(), R"({
  "isAttachment": false,
  "mime": "image/png",
  "fileName": null,
  "data": {
    "length": 3,
    "md5": "900150983cd24fb0d6963f7d28e17f72"
  },
  "md5Hash": "900150983cd24fb0d6963f7d28e17f72",
  "imageWidth": 1024,
  "imageHeight": 768,
  "duration": 12.345000267028809
}
)");
}

// md5Hash is set to a string that is no digest and the data is emptied. A data md5 copied from
// md5Hash would therefore fail the first expectation.
TEST(ResourceJson, DataMd5IsComputedNotCopied) {
  auto resource = sampleResource();
  resource->setMd5Hash("not the digest");
  resource->setData(std::vector<std::uint8_t>{});
  JsonWriter json;
  writeResourceJson(json, resource.get());
  EXPECT_THAT(json.text(), HasSubstr("\"md5\": \"d41d8cd98f00b204e9800998ecf8427e\""));
  EXPECT_THAT(json.text(), HasSubstr("\"md5Hash\": \"not the digest\""));
}

// The title's UTF-8 is written as is, with its quotes escaped. Unset content, updated and
// resources print null, and a half second keeps its fraction in the time.
TEST(NoteJson, WritesStringsDatesAndResourcesOrNull) {
  records::QXEvernoteNote note;
  note.setTitle("Caf\xC3\xA9 \"quoted\"");
  note.setCreated(platform::Date{1554474600.5});
  JsonWriter json;
  writeNoteJson(json, &note);
  EXPECT_EQ(json.text(), R"({
  "title": "Café \"quoted\"",
  "content": null,
  "created": "2019-04-05T14:30:00.5Z",
  "updated": null,
  "resources": null
}
)");

  note.setResources(records::QXEvernoteNote::Resources{sampleResource()});
  JsonWriter withResources;
  writeNoteJson(withResources, &note);
  // Once a resource is set, resources becomes an array of resource objects nested one level
  // deeper.
  EXPECT_THAT(withResources.text(), HasSubstr("\"resources\": [\n    {\n      \"isAttachment\""));

  JsonWriter absent;
  // A null note writes the JSON null followed by a line end.
  writeNoteJson(absent, nullptr);
  EXPECT_EQ(absent.text(), "null\n");
}

// Tags and attributes come after the other keys, only when the record has
// them, exactly as the record holds them.
TEST(NoteJson, AddsTagsAndAttributesWhenPresent) {
  records::QXEvernoteNote note;
  note.setTitle("t");
  // Empty and repeated tags are set here and expected back as given, unlike shownTags, because the
  // JSON mirrors the record.
  note.setTags(std::vector<std::string>{"work", "", "work"});
  note.setAttributes(records::Attributes{{"source-url", "https://a.example/"},
                                         {"latitude", "47.376900000000001"},
                                         {"application-data:k", "v"}});
  auto resource = sampleResource();
  resource->setAttributes(records::Attributes{{"file-name", "a.png"}});
  note.setResources(records::QXEvernoteNote::Resources{resource});
  JsonWriter json;
  writeNoteJson(json, &note);
  // The text is parsed back so key order and values can be checked apart from layout.
  const Json value = Json::parse(json.text());
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("title", "content", "created", "updated", "resources",
                                           "tags", "attributes"));
  EXPECT_EQ(value.at("tags"), Json::array({"work", "", "work"}));
  // The attribute keys come out in name order here, not in the order they were set. The latitude
  // string keeps all its digits because it is written as a string.
  EXPECT_THAT(json.text(), HasSubstr(R"("attributes": {
    "application-data:k": "v",
    "latitude": "47.376900000000001",
    "source-url": "https://a.example/"
  })"));
  EXPECT_EQ(value.at("resources")[0].at("attributes"), Json({{"file-name", "a.png"}}));

  // Setting both to nullopt removes the keys entirely instead of writing null.
  note.setTags(std::nullopt);
  note.setAttributes(std::nullopt);
  JsonWriter bare;
  writeNoteJson(bare, &note);
  const Json bareValue = Json::parse(bare.text());
  EXPECT_FALSE(bareValue.contains("tags"));
  EXPECT_FALSE(bareValue.contains("attributes"));
}

// An item writes noteId and resourceIds only when they are set. The error object holds domain,
// code and description; the fourth Error field does not appear in it.
TEST(ArchiveJson, ListsItemKeysOnlyWhenPresent) {
  records::ImportItem bare;
  bare.archiveId = "A";
  records::ImportItem full;
  full.archiveId = "B";
  full.noteId = "N";
  full.resourceIds = std::vector<std::string>{"R1", "R2"};
  JsonWriter json;
  writeArchiveJson(json, {bare, full}, Error{"NSXMLParserErrorDomain", 76, "mismatched tag", ""});
  EXPECT_EQ(json.text(), R"({
  "items": [
    {
      "archiveId": "A"
    },
    {
      "archiveId": "B",
      "noteId": "N",
      "resourceIds": [
        "R1",
        "R2"
      ]
    }
  ],
  "error": {
    "domain": "NSXMLParserErrorDomain",
    "code": 76,
    "description": "mismatched tag"
  }
}
)");
  JsonWriter empty;
  // With no items and no error, items is an empty array and error is null.
  writeArchiveJson(empty, {}, std::nullopt);
  EXPECT_EQ(empty.text(), "{\n  \"items\": [],\n  \"error\": null\n}\n");
}

TEST(Summary, CountsTheNotesNotImportedWithoutGivingACause) {
  ConvertSummary summary;
  summary.input = "/data/export.enex";
  summary.notesCounted = 5;
  summary.notesImported = 3;
  summary.attachments = 2;
  summary.attachmentBytes = 1500;
  summary.seconds = 1.25;
  summary.countSeconds = 0.25;
  summary.archiveSeconds = 0.5;
  summary.pagesSeconds = 0.5;
  summary.index = "/tmp/out/index.html";
  const std::string text = summaryText(summary);
  EXPECT_THAT(text, HasSubstr("notes counted       5"));
  EXPECT_THAT(text, HasSubstr("notes imported      3"));
  EXPECT_THAT(text, HasSubstr("notes not imported  2\n"));
  EXPECT_THAT(text, HasSubstr("attachments         2, 1500 bytes"));
  EXPECT_THAT(text, HasSubstr("in 1.2 s"));
  EXPECT_THAT(text, HasSubstr("time                counting 0.2 s, archive 0.5 s, pages 0.5 s\n"));
  EXPECT_THAT(text, HasSubstr("Open /tmp/out/index.html in a browser."));
  EXPECT_THAT(text, Not(HasSubstr("parse")));

  // An archive error adds a line with its description, followed by its fourth field in
  // parentheses.
  summary.archiveError = Error{"NSXMLParserErrorDomain", 5, "unexpected end", "line 3"};
  EXPECT_THAT(summaryText(summary),
              HasSubstr("could not be read to its end: unexpected end (line 3)"));

  JsonWriter json;
  writeSummaryJson(json, summary);
  // The JSON summary keeps full precision (1.25), reports failure as null, and groups the phase
  // times under phaseSeconds. It writes no attachmentLimitMB key for this summary.
  for (const char* key :
       {"\"notesCounted\": 5", "\"notesImported\": 3", "\"notesNotImported\": 2",
        "\"attachments\": 2", "\"attachmentBytes\": 1500", "\"seconds\": 1.25", "\"failure\": null",
        "\"index\": \"/tmp/out/index.html\"", "\"domain\": \"NSXMLParserErrorDomain\"",
        "\"phaseSeconds\": {\n    \"count\": 0.25,\n    \"archive\": 0.5,\n    \"pages\": 0.5\n  "
        "}"}) {
    EXPECT_THAT(json.text(), HasSubstr(key));
  }
  EXPECT_THAT(json.text(), Not(HasSubstr("attachmentLimitMB")));
}

}  // namespace
}  // namespace scriva::cli
