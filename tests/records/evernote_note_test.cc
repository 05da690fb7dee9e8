// Copyright 2026 The Scriva Importer Authors.
#include "records/evernote_note.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "platform/coding/keyed_coder.h"

namespace scriva::records {
namespace {

using scriva::testing::fromHex;
using scriva::testing::toHex;

namespace cbor = platform::cbor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every test that loops over kBothModes expects both modes to give the same result.
constexpr DecodingMode kBothModes[] = {DecodingMode::kPermissive, DecodingMode::kRestricted};

// Sets every field. The data holds a zero byte and 0xff, so binary content must survive as bytes.
QXEvernoteResource sampleResource() {
  QXEvernoteResource resource;
  resource.setIsAttachment(true);
  resource.setMime("image/png");
  resource.setFileName("pic.png");
  resource.setData(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 0xff});
  resource.setMd5Hash("0123456789abcdef0123456789abcdef");
  resource.setImageWidth(1024);
  resource.setImageHeight(768);
  // Setting duration to 0 makes it one of the eight keys written for this resource.
  resource.setDuration(0);
  return resource;
}

// created is a whole number of seconds and updated a negative value with a fraction, so a round
// trip must keep both sign and fraction. The second resource sets only mime, so the array mixes a
// full resource with a mostly absent one.
QXEvernoteNote sampleNote() {
  QXEvernoteNote note;
  note.setTitle("Shopping");
  note.setContent("<en-note>List</en-note>");
  note.setCreated(Date{1363896240});
  note.setUpdated(Date{-86400.25});
  auto second = std::make_shared<QXEvernoteResource>();
  second->setMime("audio/wav");
  note.setResources(
      QXEvernoteNote::Resources{std::make_shared<QXEvernoteResource>(sampleResource()), second});
  return note;
}

// A map written by another writer: `fill` writes `count` entries.
std::vector<std::uint8_t> mapOf(std::uint64_t count,
                                const std::function<void(cbor::Writer&)>& fill) {
  // The header's count is not checked against what fill writes; each caller passes the number of
  // key–value pairs its lambda writes.
  cbor::Writer writer;
  writer.mapHeader(count);
  fill(writer);
  return writer.take();
}

// A default note writes all five keys, each as null, in this fixed order; tags and attributes are
// left out instead. Reading it back gives a default note in either mode, with resources absent
// rather than an empty list.
TEST(QXEvernoteNote, PlainNoteWritesAllFiveKeysAsNull) {
  const std::vector<std::uint8_t> bytes = archivedDataWithNote(QXEvernoteNote());
  EXPECT_EQ(toHex(bytes),
            "a5"
            "657469746c65"
            "f6"  // "title": null
            "67636f6e74656e74"
            "f6"  // "content": null
            "6763726561746564"
            "f6"  // "created": null
            "6775706461746564"
            "f6"  // "updated": null
            "697265736f7572636573"
            "f6");  // "resources": null
  for (DecodingMode mode : kBothModes) {
    Result<std::shared_ptr<QXEvernoteNote>> note = unarchivedNote(bytes, mode);
    ASSERT_TRUE(note.ok()) << note.status();
    EXPECT_EQ(**note, QXEvernoteNote());
    EXPECT_FALSE((*note)->resources().has_value());
  }
}

// Equality covers every field, including the resources inside and the fractional date.
TEST(QXEvernoteNote, RoundTripsWithResourcesAndDates) {
  const QXEvernoteNote original = sampleNote();
  const std::vector<std::uint8_t> bytes = archivedDataWithNote(original);
  for (DecodingMode mode : kBothModes) {
    Result<std::shared_ptr<QXEvernoteNote>> note = unarchivedNote(bytes, mode);
    ASSERT_TRUE(note.ok()) << note.status();
    EXPECT_EQ(**note, original);
  }
  // An empty title and list stay empty, distinct from absent.
  QXEvernoteNote empty;
  // An empty title and an empty resource list are set, not left unset.
  empty.setTitle("");
  empty.setResources(QXEvernoteNote::Resources{});
  Result<std::shared_ptr<QXEvernoteNote>> note =
      unarchivedNote(archivedDataWithNote(empty), DecodingMode::kRestricted);
  ASSERT_TRUE(note.ok()) << note.status();
  EXPECT_EQ((*note)->title(), std::optional<std::string>(""));
  ASSERT_TRUE((*note)->resources().has_value());
  EXPECT_TRUE((*note)->resources()->empty());
}

// The keys of the top-level map of `bytes`, in order.
std::vector<std::string> keysOf(const std::vector<std::uint8_t>& bytes) {
  Result<cbor::Value> value = cbor::decode(bytes);
  EXPECT_TRUE(value.ok());
  std::vector<std::string> keys;
  if (!value.ok()) return keys;
  for (const auto& [key, entry] : *value->get<cbor::Map>()) keys.push_back(key);
  return keys;
}

// Tags keep a duplicate and an empty string as given, and latitude is a string with all its digits
// rather than a number.
TEST(QXEvernoteRecords, TagsAndAttributesFollowTheOtherKeysAndRoundTrip) {
  QXEvernoteNote note = sampleNote();
  note.setTags(std::vector<std::string>{"work", "", "work", "Z\u00fcrich"});
  note.setAttributes(Attributes{
      {"author", "Ann"}, {"latitude", "47.376900000000001"}, {"application-data:k", "v"}});
  auto resource = std::make_shared<QXEvernoteResource>(sampleResource());
  resource->setAttributes(Attributes{{"file-name", "pic.png"}, {"attachment", "true"}});
  note.setResources(QXEvernoteNote::Resources{resource});

  const std::vector<std::uint8_t> bytes = archivedDataWithNote(note);
  // Tags and attributes come after the five fixed keys, and a resource's attributes come after its
  // eight.
  EXPECT_THAT(keysOf(bytes), ElementsAre("title", "content", "created", "updated", "resources",
                                         "tags", "attributes"));
  EXPECT_THAT(keysOf(archivedDataWithResource(*resource)),
              ElementsAre("isAttachment", "mime", "fileName", "data", "md5Hash", "imageWidth",
                          "imageHeight", "duration", "attributes"));
  for (DecodingMode mode : kBothModes) {
    Result<std::shared_ptr<QXEvernoteNote>> decoded = unarchivedNote(bytes, mode);
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    EXPECT_EQ(**decoded, note);
    // Latitude comes back as exactly the same text, not reformatted.
    EXPECT_EQ((*decoded)->attribute("latitude"), "47.376900000000001");
    EXPECT_EQ((*(*decoded)->resources())[0]->attribute("attachment"), "true");
  }
  cbor::Writer writer;
  // The nested form goes through a decoded cbor::Value rather than bytes, and must give the same
  // note, tags and attributes included.
  encodeNestedNote(writer, note);
  Result<cbor::Value> nested = cbor::decode(writer.buffer());
  ASSERT_TRUE(nested.ok());
  Result<std::shared_ptr<QXEvernoteNote>> decoded = decodeNestedNote(*nested);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ(**decoded, note);

  // Present but empty stays distinct from absent; absent is not written.
  QXEvernoteNote empty;
  // An empty tags array is written and read back as present and empty. Attributes, never set, stay
  // absent, and a resource without attributes writes only its eight keys.
  empty.setTags(std::vector<std::string>{});
  Result<std::shared_ptr<QXEvernoteNote>> emptyTags =
      unarchivedNote(archivedDataWithNote(empty), DecodingMode::kRestricted);
  ASSERT_TRUE(emptyTags.ok());
  EXPECT_EQ((*emptyTags)->tags(), std::optional(std::vector<std::string>{}));
  EXPECT_FALSE((*emptyTags)->attributes().has_value());
  EXPECT_THAT(keysOf(archivedDataWithResource(sampleResource())),
              ElementsAre("isAttachment", "mime", "fileName", "data", "md5Hash", "imageWidth",
                          "imageHeight", "duration"));
}

// The bytes of the example in docs/FORMAT.md.
TEST(QXEvernoteNote, TagsAndAttributesAreWrittenAsTheFormatShows) {
  // Seven keys are written: the five fixed ones, null where unset, then tags and attributes.
  // Attributes are given with latitude first but are written with author first.
  QXEvernoteNote note;
  note.setTitle("Trip");
  note.setTags(std::vector<std::string>{"travel", "to read"});
  note.setAttributes(Attributes{{"latitude", "47.3769"}, {"author", "Ann"}});
  const std::vector<std::uint8_t> bytes = archivedDataWithNote(note);
  EXPECT_EQ(toHex(bytes),
            "a7"
            "657469746c65"
            "6454726970"  // "title": "Trip"
            "67636f6e74656e74f6"
            "6763726561746564f6"
            "6775706461746564f6"
            "697265736f7572636573f6"  // content, created, updated, resources: null
            "6474616773"
            "82"
            "6674726176656c"
            "67746f2072656164"  // "tags": ["travel", "to read"]
            "6a61747472696275746573"
            "a2"
            "66617574686f72"
            "63416e6e"
            "686c61746974756465"
            "6734372e33373639");  // "attributes": {"author": "Ann", "latitude": "47.3769"}
  // The exact size, 111 bytes, pins the whole encoding.
  EXPECT_EQ(bytes.size(), 111u);
}

// A record from another writer may carry keys this one does not know; it
// is read as if they were not there, in both modes and nested.
TEST(QXEvernoteRecords, UnknownKeysAreIgnoredInBothModes) {
  // Three unknown values of growing weight: an integer; a map holding an array with a boolean and
  // bytes; and a tagged object naming a class the reader does not handle. Each must be skipped
  // whole.
  const std::function<void(cbor::Writer&)> kUnknownValues[] = {
      [](cbor::Writer& w) { w.unsignedInt(7); },
      [](cbor::Writer& w) {
        w.mapHeader(1);
        w.text("deep");
        w.arrayHeader(2);
        w.boolean(true);
        w.bytes(std::vector<std::uint8_t>{1, 2});
      },
      [](cbor::Writer& w) {  // an object of a class nobody knows
        w.tag(cbor::kTagObject);
        w.arrayHeader(2);
        w.text("QXEvernoteNotebook");
        w.mapHeader(0);
      },
  };
  for (const auto& unknown : kUnknownValues) {
    // The unknown key sits between two known ones, so title and tags must both still be read
    // around it.
    const auto noteEntries = [&](cbor::Writer& w) {
      w.text("title");
      w.text("kept");
      w.text("notebook");
      unknown(w);
      w.text("tags");
      w.arrayHeader(1);
      w.text("t");
    };
    const std::vector<std::uint8_t> noteBytes = mapOf(3, noteEntries);
    // Here the resource's unknown key comes first, before mime.
    const std::vector<std::uint8_t> resourceBytes = mapOf(2, [&](cbor::Writer& w) {
      w.text("reco");
      unknown(w);
      w.text("mime");
      w.text("image/png");
    });
    for (DecodingMode mode : kBothModes) {
      Result<std::shared_ptr<QXEvernoteNote>> note = unarchivedNote(noteBytes, mode);
      ASSERT_TRUE(note.ok()) << note.status();
      EXPECT_EQ((*note)->title(), "kept");
      EXPECT_EQ((*note)->tags(), std::optional(std::vector<std::string>{"t"}));
      Result<std::shared_ptr<QXEvernoteResource>> resource =
          unarchivedResource(resourceBytes, mode);
      ASSERT_TRUE(resource.ok()) << resource.status();
      EXPECT_EQ((*resource)->mime(), "image/png");
    }
    // Builds the nested form by hand, the object tag over a pair of class name and map, reusing
    // the same three entries.
    cbor::Writer nested;
    nested.tag(cbor::kTagObject);
    nested.arrayHeader(2);
    nested.text("QXEvernoteNote");
    nested.mapHeader(3);
    noteEntries(nested);
    Result<cbor::Value> value = cbor::decode(nested.buffer());
    ASSERT_TRUE(value.ok());
    Result<std::shared_ptr<QXEvernoteNote>> note = decodeNestedNote(*value);
    ASSERT_TRUE(note.ok()) << note.status();
    // Nested reads are always restricted, so this shows that unknown keys also pass a restricted
    // read.
    EXPECT_EQ((*note)->title(), "kept");
  }
}

// "tags" must be an array of strings and "attributes" a map of strings:
// a restricted read names the first value that is not, a permissive one
// keeps the rest.
TEST(QXEvernoteRecords, TagsAndAttributesOfTheWrongTypeAreRejectedOrLeftOut) {
  // message is text that a restricted read's error must contain; permissive checks what a
  // permissive read kept. Paths in messages name the key, then [i] for an array element or ."key"
  // for a map entry.
  struct Case {
    const char* name;
    const char* key;
    std::function<void(cbor::Writer&)> value;
    const char* message;
    std::function<void(const QXEvernoteNote&)> permissive;
  };
  const Case kCases[] = {
      {"tags is a string", "tags", [](cbor::Writer& w) { w.text("work"); },
       "value for key \"tags\" is a text string; allowed: array of strings",
       [](const QXEvernoteNote& note) { EXPECT_FALSE(note.tags().has_value()); }},
      {"a tag is a number", "tags",
       [](cbor::Writer& w) {
         w.arrayHeader(3);
         w.text("a");
         w.unsignedInt(5);
         w.text("b");
       },
       "value for key \"tags\"[1] is an integer; allowed: string",
       [](const QXEvernoteNote& note) {
         EXPECT_EQ(note.tags(), (std::optional(std::vector<std::string>{"a", "b"})));
       }},
      {"attributes is an array", "attributes", [](cbor::Writer& w) { w.arrayHeader(0); },
       "value for key \"attributes\" is an array; allowed: map of strings to strings",
       [](const QXEvernoteNote& note) { EXPECT_FALSE(note.attributes().has_value()); }},
      {"an attribute is a map", "attributes",
       [](cbor::Writer& w) {
         w.mapHeader(2);
         w.text("author");
         w.text("Ann");
         w.text("latitude");
         w.mapHeader(0);
       },
       "value for key \"attributes\".\"latitude\" is a map; allowed: string",
       [](const QXEvernoteNote& note) {
         EXPECT_EQ(note.attributes(), (std::optional(Attributes{{"author", "Ann"}})));
       }},
  };
  // In a permissive read, a container of the wrong kind drops the whole field, while a wrong
  // element drops only that element, so tags keep "a" and "b" and attributes keep author.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The title beside the bad field shows that a permissive read keeps the rest of the record.
    const std::vector<std::uint8_t> bytes = mapOf(2, [&](cbor::Writer& w) {
      w.text("title");
      w.text("kept");
      w.text(c.key);
      c.value(w);
    });
    Result<std::shared_ptr<QXEvernoteNote>> restricted =
        unarchivedNote(bytes, DecodingMode::kRestricted);
    ASSERT_FALSE(restricted.ok());
    EXPECT_THAT(restricted.error().localizedDescription, HasSubstr(c.message));
    Result<std::shared_ptr<QXEvernoteNote>> permissive =
        unarchivedNote(bytes, DecodingMode::kPermissive);
    ASSERT_TRUE(permissive.ok()) << permissive.status();
    EXPECT_EQ((*permissive)->title(), "kept");
    c.permissive(**permissive);
  }
  // The same rule for a resource's attributes.
  const std::vector<std::uint8_t> resource = mapOf(1, [](cbor::Writer& w) {
    w.text("attributes");
    w.text("file-name");
  });
  // A resource's attributes given as text fail a restricted read and are absent after a permissive
  // one.
  EXPECT_FALSE(unarchivedResource(resource, DecodingMode::kRestricted).ok());
  Result<std::shared_ptr<QXEvernoteResource>> permissive =
      unarchivedResource(resource, DecodingMode::kPermissive);
  ASSERT_TRUE(permissive.ok());
  EXPECT_FALSE((*permissive)->attributes().has_value());
}

// Round trip in restricted mode. After it, a default resource comes back equal to a default one,
// with data absent rather than an empty vector.
TEST(QXEvernoteResource, RoundTripsAndKeepsAbsentFieldsAbsent) {
  const QXEvernoteResource original = sampleResource();
  Result<std::shared_ptr<QXEvernoteResource>> resource =
      unarchivedResource(archivedDataWithResource(original), DecodingMode::kRestricted);
  ASSERT_TRUE(resource.ok()) << resource.status();
  EXPECT_EQ(**resource, original);
  EXPECT_EQ((*resource)->imageWidth(), 1024);
  EXPECT_EQ((*resource)->imageHeight(), 768);
  EXPECT_TRUE((*resource)->isAttachment());

  Result<std::shared_ptr<QXEvernoteResource>> plain =
      unarchivedResource(archivedDataWithResource(QXEvernoteResource()), DecodingMode::kRestricted);
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(**plain, QXEvernoteResource());
  EXPECT_FALSE((*plain)->data().has_value());
}

// Width, height and duration are written in single precision and widened back, so 12.345 returns
// as 12.345000267028809, the nearest float. 16777217 is 2^24 + 1, which a float cannot hold, so it
// becomes 16777216, while -16777216 is exact. 1e300 is beyond the float range and returns as
// infinity.
TEST(QXEvernoteResource, NumbersComeBackAsTheNearestSinglePrecisionValue) {
  struct Case {
    const char* name;
    double in;
    double (QXEvernoteResource::*get)() const;
    void (QXEvernoteResource::*set)(double);
    double out;
  };
  const Case kCases[] = {
      {"duration 12.345", 12.345, &QXEvernoteResource::duration, &QXEvernoteResource::setDuration,
       12.345000267028809},
      {"duration 0.1", 0.1, &QXEvernoteResource::duration, &QXEvernoteResource::setDuration,
       0.10000000149011612},
      {"width 16777217", 16777217, &QXEvernoteResource::imageWidth,
       &QXEvernoteResource::setImageWidth, 16777216},
      {"width -16777216", -16777216, &QXEvernoteResource::imageWidth,
       &QXEvernoteResource::setImageWidth, -16777216},
      {"height 0.1", 0.1, &QXEvernoteResource::imageHeight, &QXEvernoteResource::setImageHeight,
       0.10000000149011612},
      {"height beyond float range", 1e300, &QXEvernoteResource::imageHeight,
       &QXEvernoteResource::setImageHeight, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QXEvernoteResource original;
    (original.*c.set)(c.in);
    const std::vector<std::uint8_t> bytes = archivedDataWithResource(original);
    Result<std::shared_ptr<QXEvernoteResource>> resource =
        unarchivedResource(bytes, DecodingMode::kRestricted);
    ASSERT_TRUE(resource.ok()) << resource.status();
    EXPECT_EQ(((**resource).*c.get)(), c.out);
  }
}

TEST(QXEvernoteResource, DoubleFromAnotherWriterIsFullUnderDurationRoundedUnderSize) {
  const std::vector<std::uint8_t> bytes = mapOf(3, [](cbor::Writer& w) {
    w.text("imageWidth");
    w.float64(16777217);
    w.text("imageHeight");
    w.float64(0.1);
    w.text("duration");
    w.float64(0.1);
  });
  Result<std::shared_ptr<QXEvernoteResource>> resource =
      unarchivedResource(bytes, DecodingMode::kRestricted);
  ASSERT_TRUE(resource.ok()) << resource.status();
  EXPECT_EQ((*resource)->imageWidth(), 16777216);
  EXPECT_EQ((*resource)->imageHeight(), 0.10000000149011612);
  EXPECT_EQ((*resource)->duration(), 0.1);
  // The keys it left out read as absent, false and 0.
  EXPECT_FALSE((*resource)->isAttachment());
  EXPECT_FALSE((*resource)->mime().has_value());
}

// wrongClass is a well-formed tagged object naming QXEvernoteNote, placed where a
// QXEvernoteResource must be. Restricted reads fail with kReadCorruptErrorCode and a message
// giving the path down to the bad value; permissive reads succeed and keep the title.
TEST(QXEvernoteNote, RestrictedReadRejectsDisallowedTypesPermissiveReadDropsThem) {
  const auto wrongClass = [](cbor::Writer& w) {
    w.tag(cbor::kTagObject);
    w.arrayHeader(2);
    w.text("QXEvernoteNote");
    w.mapHeader(0);
  };
  struct Case {
    const char* name;
    std::function<void(cbor::Writer&)> resources;
    const char* message;
  };
  const Case kCases[] = {
      {"resources is a string", [](cbor::Writer& w) { w.text("x"); },
       "value for key \"resources\" is a text string; allowed: array of QXEvernoteResource"},
      {"array holds a string",
       [](cbor::Writer& w) {
         w.arrayHeader(1);
         w.text("x");
       },
       "value for key \"resources\"[0] is a text string; allowed: object of class "
       "QXEvernoteResource"},
      {"array holds an untagged map",
       [](cbor::Writer& w) {
         w.arrayHeader(1);
         w.mapHeader(0);
       },
       "\"resources\"[0] is a map"},
      {"array holds an object of another class",
       [&](cbor::Writer& w) {
         w.arrayHeader(1);
         wrongClass(w);
       },
       "\"resources\"[0] is an object of class \"QXEvernoteNote\""},
      {"resource inside has a bad field",
       [](cbor::Writer& w) {
         w.arrayHeader(1);
         w.tag(cbor::kTagObject);
         w.arrayHeader(2);
         w.text("QXEvernoteResource");
         w.mapHeader(1);
         w.text("mime");
         // The error path continues into the nested object: "resources"[0]."mime".
         w.unsignedInt(5);
       },
       "value for key \"resources\"[0].\"mime\" is an integer; allowed: string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = mapOf(2, [&](cbor::Writer& w) {
      w.text("title");
      w.text("kept");
      w.text("resources");
      c.resources(w);
    });
    Result<std::shared_ptr<QXEvernoteNote>> restricted =
        unarchivedNote(bytes, DecodingMode::kRestricted);
    ASSERT_FALSE(restricted.ok());
    EXPECT_EQ(restricted.error().code, cbor::kReadCorruptErrorCode);
    EXPECT_THAT(restricted.error().localizedDescription, HasSubstr(c.message));

    Result<std::shared_ptr<QXEvernoteNote>> permissive =
        unarchivedNote(bytes, DecodingMode::kPermissive);
    ASSERT_TRUE(permissive.ok()) << permissive.status();
    EXPECT_EQ((*permissive)->title(), std::optional<std::string>("kept"));
  }
}

// Each case writes one key with a value of the wrong type. created as a bare integer fails because
// a date must carry kTagEpochDate, and updated fails with that tag over text. A permissive read
// drops the value, leaving a record equal to a default one.
TEST(QXEvernoteRecords, RestrictedReadRejectsWrongFieldTypes) {
  struct Case {
    const char* key;
    std::function<void(cbor::Writer&)> value;
    bool isNote;
  };
  const Case kCases[] = {
      {"title", [](cbor::Writer& w) { w.bytes(std::vector<std::uint8_t>{1}); }, true},
      {"content", [](cbor::Writer& w) { w.boolean(true); }, true},
      {"created", [](cbor::Writer& w) { w.unsignedInt(1363896240); }, true},  // untagged
      {"updated",
       [](cbor::Writer& w) {
         w.tag(cbor::kTagEpochDate);
         w.text("2013-03-21");
       },
       true},
      {"isAttachment", [](cbor::Writer& w) { w.text("yes"); }, false},
      {"mime", [](cbor::Writer& w) { w.arrayHeader(0); }, false},
      {"data", [](cbor::Writer& w) { w.text("not bytes"); }, false},
      {"md5Hash", [](cbor::Writer& w) { w.float32(1); }, false},
      {"imageWidth", [](cbor::Writer& w) { w.text("1024"); }, false},
      {"duration", [](cbor::Writer& w) { w.mapHeader(0); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    const std::vector<std::uint8_t> bytes = mapOf(1, [&](cbor::Writer& w) {
      w.text(c.key);
      c.value(w);
    });
    // Picks the note or the resource reader to match the record the key belongs to.
    const Status restricted = c.isNote
                                  ? unarchivedNote(bytes, DecodingMode::kRestricted).status()
                                  : unarchivedResource(bytes, DecodingMode::kRestricted).status();
    ASSERT_FALSE(restricted.ok());
    EXPECT_THAT(restricted.error().localizedDescription,
                HasSubstr("value for key \"" + std::string(c.key) + "\""));
    // Read permissively, the field is as if missing.
    if (c.isNote) {
      Result<std::shared_ptr<QXEvernoteNote>> note =
          unarchivedNote(bytes, DecodingMode::kPermissive);
      ASSERT_TRUE(note.ok()) << note.status();
      EXPECT_EQ(**note, QXEvernoteNote());
    } else {
      Result<std::shared_ptr<QXEvernoteResource>> resource =
          unarchivedResource(bytes, DecodingMode::kPermissive);
      ASSERT_TRUE(resource.ok()) << resource.status();
      EXPECT_EQ(**resource, QXEvernoteResource());
    }
  }
}

TEST(QXEvernoteRecords, DamagedArchivesFailCleanly) {
  const std::vector<std::uint8_t> good = archivedDataWithNote(sampleNote());
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  // Offset 9 in the expected message is where the second "title" starts: one byte of map header,
  // six for "title" with its header, and two for "a".
  std::vector<std::uint8_t> duplicate = mapOf(2, [](cbor::Writer& w) {
    w.text("title");
    w.text("a");
    w.text("title");
    w.text("b");
  });
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // The archived form must be a bare top-level map, so both an array and a record in the nested
  // tagged form are refused at the top. In the last case the final text string declares a length
  // far beyond the bytes left.
  const Case kCases[] = {
      {"empty file", {}, "input ends inside an item at byte offset 0"},
      {"array at the top", {0x80}, "must be a CBOR map"},
      {"tagged record at the top",
       [] {
         cbor::Writer w;
         encodeNestedNote(w, QXEvernoteNote());
         return w.take();
       }(),
       "must be a CBOR map"},
      {"trailing byte", trailing, "trailing bytes"},
      {"duplicate key", duplicate, "duplicate map key \"title\" at byte offset 9"},
      {"length past the end",
       {0xa1, 0x65, 't', 'i', 't', 'l', 'e', 0x7a, 0xff, 0xff, 0xff, 0xff},
       "runs past the end"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (DecodingMode mode : kBothModes) {
      Result<std::shared_ptr<QXEvernoteNote>> note = unarchivedNote(c.bytes, mode);
      ASSERT_FALSE(note.ok());
      EXPECT_THAT(note.error().localizedDescription, HasSubstr(c.message));
      EXPECT_FALSE(unarchivedResource(c.bytes, mode).ok());
    }
  }
  // Every seventh prefix of a good archive, from empty up to just short of the whole, fails even
  // in permissive mode, which forgives wrong types but not truncation.
  for (std::size_t length = 0; length < good.size(); length += 7) {
    EXPECT_FALSE(unarchivedNote(std::span(good.data(), length), DecodingMode::kPermissive).ok())
        << length;
  }
}

// Two nested records in one array decode back equal to the originals.
TEST(QXEvernoteRecords, NestedRecordsCarryTheirClass) {
  cbor::Writer writer;
  writer.arrayHeader(2);
  encodeNestedNote(writer, sampleNote());
  encodeNestedResource(writer, sampleResource());
  Result<cbor::Value> reply = cbor::decode(writer.buffer());
  ASSERT_TRUE(reply.ok()) << reply.status();
  const cbor::Array& items = *reply->get<cbor::Array>();

  Result<std::shared_ptr<QXEvernoteNote>> note = decodeNestedNote(items[0]);
  ASSERT_TRUE(note.ok()) << note.status();
  EXPECT_EQ(**note, sampleNote());
  Result<std::shared_ptr<QXEvernoteResource>> resource = decodeNestedResource(items[1]);
  ASSERT_TRUE(resource.ok()) << resource.status();
  EXPECT_EQ(**resource, sampleResource());

  // The class is checked.
  Result<std::shared_ptr<QXEvernoteNote>> wrong = decodeNestedNote(items[1]);
  // A resource object handed to decodeNestedNote fails on its class, and a plain untagged map
  // fails for decodeNestedResource.
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error().localizedDescription,
              HasSubstr("is an object of class \"QXEvernoteResource\"; allowed: object of class "
                        "QXEvernoteNote"));
  EXPECT_FALSE(decodeNestedResource(cbor::Value{cbor::Map{}}).ok());

  // Nested records are always read restricted.
  cbor::Writer bad;
  bad.tag(cbor::kTagObject);
  bad.arrayHeader(2);
  bad.text("QXEvernoteNote");
  bad.mapHeader(1);
  bad.text("title");
  // A title given as an integer fails this nested read, where a permissive top-level read would
  // drop the field and go on.
  bad.unsignedInt(1);
  Result<cbor::Value> badValue = cbor::decode(bad.buffer());
  ASSERT_TRUE(badValue.ok());
  EXPECT_FALSE(decodeNestedNote(*badValue).ok());
}

TEST(QXEvernoteResource, NestedDecodeFromAnRvalueTakesTheDataWithoutCopying) {
  QXEvernoteResource original;
  original.setData(std::vector<std::uint8_t>(1 << 20, 0xab));
  cbor::Writer writer;
  encodeNestedResource(writer, original);
  Result<cbor::Value> value = cbor::decode(writer.buffer());
  ASSERT_TRUE(value.ok());
  const cbor::Value& inner = *value->get<cbor::Tagged>()->item;
  // storage is the address of the 1 MiB of data inside the decoded Value, taken before the move.
  const std::uint8_t* storage =
      inner.get<cbor::Array>()->at(1).find("data")->get<cbor::Bytes>()->data();

  Result<std::shared_ptr<QXEvernoteResource>> resource = decodeNestedResource(std::move(*value));
  ASSERT_TRUE(resource.ok()) << resource.status();
  // The resource's data uses the same storage, so decoding from an rvalue moved the bytes rather
  // than copying them.
  EXPECT_EQ((*resource)->data()->data(), storage);
  EXPECT_EQ(**resource, original);
}

// An absent title or content prints as "(null)", with one field per line.
TEST(QXEvernoteNote, DescriptionShowsTitleAndContent) {
  QXEvernoteNote note;
  EXPECT_EQ(note.description(), "title: (null)\ncontent: (null)");
  note.setTitle("Shopping");
  note.setContent("List");
  EXPECT_EQ(note.description(), "title: Shopping\ncontent: List");
}

}  // namespace
}  // namespace scriva::records
