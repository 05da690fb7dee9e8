// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/hex.h"

namespace scriva::platform::cbor {
namespace {

using scriva::testing::fromHex;
using scriva::testing::toHex;

using ::testing::HasSubstr;

// Wraps an item in a Tagged whose Indirect owns it, so tables can nest tags (tag 20 around tag 21)
// as ordinary Values.
Value tagged(std::uint64_t tag, Value item) {
  return Value{Tagged{tag, Indirect<Value>(std::move(item))}};
}

// Each case writes through one Writer method and compares the buffer's hex, checking that heads
// take the shortest form: 23 fits in the initial byte (0x17), 24 and 255 need one more byte, 256
// two, 65536 four and 2^32 eight. A negative int64 is written as major type 1 with argument -1-n,
// so -1000 goes out as 0x39 followed by 999 (0x03e7), and int64 min as argument 2^63-1.
TEST(CborWriter, WritesShortestHeads) {
  struct Case {
    const char* name;
    // A plain function pointer, which captureless lambdas convert to, so the table can be a const
    // array.
    void (*write)(Writer&);
    const char* hex;
  };
  const Case kCases[] = {
      {"23", [](Writer& w) { w.unsignedInt(23); }, "17"},
      {"24", [](Writer& w) { w.unsignedInt(24); }, "1818"},
      {"255", [](Writer& w) { w.unsignedInt(255); }, "18ff"},
      {"256", [](Writer& w) { w.unsignedInt(256); }, "190100"},
      {"65536", [](Writer& w) { w.unsignedInt(65536); }, "1a00010000"},
      {"2^32", [](Writer& w) { w.unsignedInt(1ull << 32); }, "1b0000000100000000"},
      {"-1", [](Writer& w) { w.int64(-1); }, "20"},
      {"-1000", [](Writer& w) { w.int64(-1000); }, "3903e7"},
      {"int64 min", [](Writer& w) { w.int64(std::numeric_limits<std::int64_t>::min()); },
       "3b7fffffffffffffff"},
      {"float32", [](Writer& w) { w.float32(1.5f); }, "fa3fc00000"},
      {"float64", [](Writer& w) { w.float64(1.1); }, "fb3ff199999999999a"},
      {"text", [](Writer& w) { w.text("IETF"); }, "6449455446"},
      {"bytes",
       [](Writer& w) {
         w.bytes(Bytes{1, 2});
       },
       "420102"},
      {"map of 24", [](Writer& w) { w.mapHeader(24); }, "b818"},
      {"tag 27", [](Writer& w) { w.tag(kTagObject); }, "d81b"},
      {"simple",
       [](Writer& w) {
         w.null();
         w.boolean(true);
         w.boolean(false);
       },
       "f6f5f4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh Writer per case, so the buffer holds only that case's output.
    Writer writer;
    c.write(writer);
    EXPECT_EQ(toHex(writer.buffer()), c.hex);
  }
}

// Each input must decode to a tree equal to the expected one; Float keeps the width it was read
// at, so equality also checks 16, 32 or 64. NegativeInt holds the CBOR argument rather than the
// value, which lets 0x3bffffffffffffffff, below int64 min, still be held; indefinite strings come
// back joined into one string.
TEST(CborDecode, ReadsStandardExamples) {
  // From RFC 8949, appendix A.
  struct Case {
    const char* hex;
    Value expected;
  };
  // Map is an ordered list of pairs, so entries compare in input order.
  Map indefiniteMap;
  indefiniteMap.emplace_back("a", Value{std::uint64_t{1}});
  indefiniteMap.emplace_back("b", Value{Array{Value{std::uint64_t{2}}, Value{std::uint64_t{3}}}});
  const Case kCases[] = {
      {"1bffffffffffffffff", Value{std::numeric_limits<std::uint64_t>::max()}},
      {"3bffffffffffffffff", Value{NegativeInt{std::numeric_limits<std::uint64_t>::max()}}},
      {"3903e7", Value{NegativeInt{999}}},
      {"f93c00", Value{Float{1.0, 16}}},
      {"f97bff", Value{Float{65504.0, 16}}},
      {"f90001", Value{Float{5.960464477539063e-8, 16}}},
      {"f9c400", Value{Float{-4.0, 16}}},
      {"fa47c35000", Value{Float{100000.0, 32}}},
      {"fb3ff199999999999a", Value{Float{1.1, 64}}},
      {"c11a514b67b0", tagged(1, Value{std::uint64_t{1363896240}})},
      // Tags 6 to 20 in one byte, which libcbor alone would refuse.
      {"cb00", tagged(11, Value{std::uint64_t{0}})},
      {"d4d81500", tagged(20, tagged(21, Value{std::uint64_t{0}}))},
      {"62c3bc", Value{std::string("\xc3\xbc")}},
      {"5f42010243030405ff", Value{Bytes{1, 2, 3, 4, 5}}},
      {"7f657374726561646d696e67ff", Value{std::string("streaming")}},
      {"9f018202039f0405ffff",
       Value{Array{Value{std::uint64_t{1}},
                   Value{Array{Value{std::uint64_t{2}}, Value{std::uint64_t{3}}}},
                   Value{Array{Value{std::uint64_t{4}}, Value{std::uint64_t{5}}}}}}},
      {"bf61610161629f0203ffff", Value{indefiniteMap}},
      {"a0", Value{Map{}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    Result<Value> value = decode(fromHex(c.hex));
    // ASSERT stops the case before dereferencing a failed Result.
    ASSERT_TRUE(value.ok()) << value.status();
    EXPECT_EQ(*value, c.expected);
  }
}

// Half-precision infinity and NaN must become double infinity and NaN rather than large finite
// numbers; NaN equals nothing, so it is checked with isnan.
TEST(CborDecode, HalfPrecisionSpecialsKeepTheirMeaning) {
  Result<Value> inf = decode(fromHex("f9fc00"));
  ASSERT_TRUE(inf.ok());
  EXPECT_EQ(inf->get<Float>()->value, -std::numeric_limits<double>::infinity());
  Result<Value> nan = decode(fromHex("f97e00"));
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(nan->get<Float>()->value));
}

// One map holding every value kind is written and read back; equality includes Float widths, so
// the float32 0.1 must return at width 32 and not widened to 64.
TEST(CborDecode, RoundTripsThroughWriterKeepingFloatWidths) {
  Map map;
  map.emplace_back("text", Value{std::string("h\xc3\xa9llo")});
  map.emplace_back("bytes", Value{Bytes{0, 255, 7}});
  // -0.5 at half precision is sign bit 1 and biased exponent 14 with an empty fraction, which
  // gives the 0xb800 looked for at the end.
  map.emplace_back("half", Value{Float{-0.5, 16}});
  map.emplace_back("single", Value{Float{0.1f, 32}});
  map.emplace_back("double", Value{Float{0.1, 64}});
  // Argument 2^40 stands for the value -1-2^40, needing an eight-byte head.
  map.emplace_back("neg", Value{NegativeInt{1ull << 40}});
  map.emplace_back("date", tagged(kTagEpochDate, Value{Float{1.5, 64}}));
  map.emplace_back("list", Value{Array{Value{Null{}}, Value{true}, Value{false}, Value{Map{}}}});
  const Value original{map};

  Writer writer;
  writer.value(original);
  Result<Value> decoded = decode(writer.buffer());
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ(*decoded, original);
  // The half-precision item went out in two bytes.
  EXPECT_THAT(toHex(writer.buffer()), HasSubstr("f9b800"));
}

// Sixteen one-element array heads (0x81) around a final integer put that integer at depth 16, the
// deepest admitted; the deep nesting case below adds a seventeenth head and fails.
TEST(CborDecode, AcceptsSixteenLevelsOfNesting) {
  Bytes input(16, 0x81);
  input.push_back(0x00);
  EXPECT_TRUE(decode(input).ok());
}

// Every failure uses the Cocoa error domain with the read-corrupt code and names a byte offset.
// Counts are checked against the bytes left before any item is read, each item needing at least
// one byte: a2 with 3 bytes left owes 4 items (two keys, two values) and fails at offset 0; in 82
// 82 01 01 the inner array's 2 items plus the 1 still owed to the outer array exceed the 2 bytes
// left, so it fails at offset 1.
TEST(CborDecode, RejectsDamagedEncodingsNamingTheOffset) {
  struct Case {
    const char* name;
    const char* hex;
    const char* message;
  };
  const Case kCases[] = {
      {"empty", "", "input ends inside an item at byte offset 0"},
      {"truncated integer", "1901", "runs past the end of the input at byte offset 0"},
      {"truncated text", "636162", "runs past the end of the input at byte offset 0"},
      {"truncated map", "a2616101",
       "declared count of 4 items (with 0 more still owed) does not fit in the 3 bytes left at "
       "byte offset 0"},
      {"map cut after a key", "a26161016162", "input ends inside an item at byte offset 6"},
      {"array cut short", "830102",
       "declared count 3 is more than the 2 bytes left at byte offset 0"},
      {"indefinite array unterminated", "9f01", "input ends inside an item at byte offset 2"},
      {"byte string past the end", "5affffffff00",
       "runs past the end of the input at byte offset 0"},
      {"text length 2^64-1", "7bffffffffffffffff", "runs past the end"},
      {"huge array count", "9bffffffffffffffff00",
       "declared count 18446744073709551615 is more than the 1 bytes left at byte offset 0"},
      {"huge map count", "bb000000010000000000", "at byte offset 0"},
      {"nested counts too many together", "82820101",
       "(with 1 more still owed) does not fit in the 2 bytes left at byte offset 1"},
      {"integer key", "a10101", "map key is not a text string at byte offset 1"},
      {"tagged key", "a1c1616101", "map key is not a text string at byte offset 1"},
      {"duplicate key", "a2616101616102", "duplicate map key \"a\" at byte offset 4"},
      {"deep nesting",
       "8181818181818181818181818181818181"
       "00",
       "nesting deeper than 16 at byte offset 16"},
      {"deep empty array", "8181818181818181818181818181818180",
       "nesting deeper than 16 at byte offset 16"},
      {"trailing byte", "0102", "1 trailing bytes after the item at byte offset 1"},
      {"bad UTF-8", "62c328", "text is not valid UTF-8 at byte offset 1"},
      {"overlong UTF-8", "6361c080", "not valid UTF-8 at byte offset 2"},
      {"surrogate", "63eda080", "not valid UTF-8"},
      {"above U+10FFFF", "64f4908080", "not valid UTF-8"},
      {"cut UTF-8 sequence", "61e2", "not valid UTF-8"},
      {"bad UTF-8 in a chunk", "7f6161 61ff ff", "not valid UTF-8 at byte offset 4"},
      {"reserved additional info", "1c",
       "malformed or unsupported initial byte 0x1c at byte offset 0"},
      {"one-byte simple value", "f820", "initial byte 0xf8"},
      {"undefined", "f7", "undefined is not supported"},
      {"lone break", "ff", "break outside an indefinite-length item at byte offset 0"},
      {"break in a definite array", "82ff00",
       "break outside an indefinite-length item at byte offset 1"},
      {"text chunk in a byte string", "5f6161ff", "chunk of another type at byte offset 1"},
      {"nested indefinite string", "5f5fffff", "not a definite string of its type"},
      {"integer in a byte string", "5f01ff", "not a definite string of its type"},
      {"map ends after a key", "bf6161ff", "between a key and its value at byte offset 3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<Value> value = decode(fromHex(c.hex));
    // ASSERT keeps error() from being read off a successful Result.
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().domain, kCocoaErrorDomain);
    EXPECT_EQ(value.error().code, kReadCorruptErrorCode);
    EXPECT_THAT(value.error().localizedDescription, HasSubstr(c.message));
  }
}

// Forty entries named key0 to key38 and then key3 again, so the duplicate is 36 entries away from
// the first key3 and must be caught by the check used for large maps.
TEST(CborDecode, RejectsDuplicateKeyInLargeMap) {
  // Past the linear scan the duplicate check runs on a hash set.
  Writer writer;
  writer.mapHeader(40);
  for (int i = 0; i < 40; ++i) {
    writer.text("key" + std::to_string(i == 39 ? 3 : i));
    writer.null();
  }
  Result<Value> value = decode(writer.buffer());
  ASSERT_FALSE(value.ok());
  EXPECT_THAT(value.error().localizedDescription, HasSubstr("duplicate map key \"key3\""));
}

TEST(CborDecode, RejectsInputOverTheSizeLimit) {
  DecodeLimits limits;
  limits.maxInputBytes = 4;
  // The same five-byte input passes with default limits, so only the lowered maxInputBytes of 4
  // causes the failure below.
  EXPECT_TRUE(decode(fromHex("1a00010000"), DecodeLimits{}).ok());
  Result<Value> value = decode(fromHex("1a00010000"), limits);
  ASSERT_FALSE(value.ok());
  EXPECT_THAT(value.error().localizedDescription, HasSubstr("over the limit of 4"));
}

// Inputs of about `bytes` bytes whose decoded tree would take many times
// their size: the shapes that cost the decoder most per input byte.
std::vector<std::pair<const char*, Bytes>> memoryHungryInputs(std::size_t bytes) {
  // Each shape is about `bytes` long: a definite array head then one-byte nulls, an indefinite
  // array of nulls, an indefinite array of two-byte tagged nulls (c1 f6), and an indefinite map of
  // distinct decimal keys with null values.
  std::vector<std::pair<const char*, Bytes>> inputs;
  Writer definite;
  // take() leaves just the head, and the resize appends exactly as many nulls as the head
  // declares.
  definite.arrayHeader(bytes);
  Bytes nulls = definite.take();
  nulls.resize(nulls.size() + bytes, 0xf6);
  inputs.emplace_back("definite array of nulls", std::move(nulls));

  Bytes indefinite = {0x9f};
  indefinite.resize(bytes, 0xf6);
  indefinite.push_back(0xff);
  inputs.emplace_back("indefinite array of nulls", std::move(indefinite));

  Bytes tags = {0x9f};
  while (tags.size() < bytes) tags.insert(tags.end(), {0xc1, 0xf6});
  tags.push_back(0xff);
  inputs.emplace_back("indefinite array of tagged nulls", std::move(tags));

  Writer entries;
  // Keys are the decimal digits of i, so none repeats and no duplicate-key error can come before
  // the memory check.
  for (std::size_t i = 0; entries.buffer().size() < bytes; ++i) {
    entries.text(std::to_string(i));
    entries.null();
  }
  Bytes keys = {0xbf};
  keys.insert(keys.end(), entries.buffer().begin(), entries.buffer().end());
  keys.push_back(0xff);
  inputs.emplace_back("indefinite map of distinct short keys", std::move(keys));
  return inputs;
}

// Every hungry shape must fail on memory, and the message must carry the budget 2 × input size +
// 4096: the definite array of 65,536 nulls has a five-byte head, so its input is 65,541 bytes and
// its budget 135,178.
TEST(CborDecode, TreeMemoryIsBoundedByTheInputSize) {
  // A budget of two bytes of tree per input byte and 4 KiB more.
  DecodeLimits limits;
  limits.treeMemoryPerInputByte = 2;
  limits.treeMemoryAllowance = 4096;
  for (auto& [name, input] : memoryHungryInputs(64 * 1024)) {
    SCOPED_TRACE(name);
    Result<Value> value = decode(input, limits);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().code, kReadCorruptErrorCode);
    EXPECT_THAT(value.error().localizedDescription,
                HasSubstr("would take more than " + std::to_string(2 * input.size() + 4096)));
  }
  // The default budget: 1 MiB of nulls would be 40 MiB of Values.
  Result<Value> nulls = decode(memoryHungryInputs(1 << 20)[0].second);
  ASSERT_FALSE(nulls.ok());
  EXPECT_THAT(nulls.error().localizedDescription, HasSubstr("bytes of memory"));

  // Records fit in the same budget: a few fields around a large byte string
  // (copied from a borrowed input, or taking over a given-up one at no
  // cost), a byte string of many small chunks; and the default allowance
  // admits a list of short texts, whatever it costs per byte.
  Writer record;
  // Three fields around a 100 KiB string, decoded from a borrowed buffer, so the string is copied
  // and counts against the two-bytes-per-input-byte budget.
  record.mapHeader(3);
  record.text("mime");
  record.text("application/octet-stream");
  record.text("data");
  record.bytes(Bytes(100 * 1024, 7));
  record.text("tags");
  record.arrayHeader(4);
  for (const char* tag : {"one", "two", "a tag longer than sixteen bytes", "four"})
    record.text(tag);
  EXPECT_TRUE(decode(record.buffer(), limits).ok());
  // With no per-byte budget only the 4096-byte allowance is left, which the copied 100 KiB string
  // exceeds; passing the buffer by rvalue through take() lets the decoder adopt it instead.
  DecodeLimits noAllowance = limits;
  noAllowance.treeMemoryPerInputByte = 0;
  EXPECT_FALSE(decode(record.buffer(), noAllowance).ok());
  EXPECT_TRUE(decode(record.take(), noAllowance).ok()) << "the adopted bytes cost nothing";

  // Each 0x41 0x2a pair is a one-byte chunk; the chunks join into a single byte string of about 32
  // KiB, well inside the 2-per-byte budget.
  Bytes chunks = {0x5f};
  while (chunks.size() < 64 * 1024) chunks.insert(chunks.end(), {0x41, 0x2a});
  chunks.push_back(0xff);
  EXPECT_TRUE(decode(chunks, limits).ok());
  Writer texts;
  texts.arrayHeader(2000);
  for (int i = 0; i < 2000; ++i) texts.text("tag number " + std::to_string(i) + " of the note");
  // Decoded with default limits rather than `limits`.
  EXPECT_TRUE(decode(texts.buffer()).ok());
}

// Every proper prefix of a valid item, from empty to one byte short, must fail; the item holds a
// nested array, a tag, both float widths, a 300-byte string and a negative integer, so every kind
// of head and payload is cut somewhere.
TEST(CborDecode, EveryTruncationOfAValidItemFails) {
  Writer writer;
  writer.mapHeader(3);
  writer.text("name");
  writer.text("r\xc3\xa9sum\xc3\xa9");
  writer.text("list");
  writer.arrayHeader(3);
  writer.tag(kTagEpochDate);
  writer.float64(1.25);
  writer.bytes(Bytes(300, 9));
  writer.float32(2.5f);
  writer.text("n");
  writer.negativeInt(70000);
  const Bytes& whole = writer.buffer();
  ASSERT_TRUE(decode(whole).ok());
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    // Borrows the first `length` bytes of the same storage, with no copy.
    EXPECT_FALSE(decode(std::span(whole.data(), length)).ok());
  }
}

// Concatenates the pieces in order; for a referencing writer these alternate between its own
// buffer and spans into the caller's byte strings.
Bytes joined(const Writer& writer) {
  Bytes all;
  for (std::span<const std::uint8_t> piece : writer.pieces()) {
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

// A writer from referencesLargeBytes writes only the head of each byte string of at least
// kReferencedBytesMinimum into its buffer and adds a piece pointing at the caller's bytes, while
// smaller strings are copied. Its total size and joined bytes must equal a plain writer's, with
// three pieces pointing into large or larger (larger twice) and none empty or into small. The
// referenced vectors must outlive every use of pieces().
TEST(CborWriter, ReferencingWriterLeavesLargeByteStringsWhereTheyLie) {
  const Bytes small(Writer::kReferencedBytesMinimum - 1, 1);
  const Bytes large(Writer::kReferencedBytesMinimum, 2);
  const Bytes larger(100'000, 3);
  auto write = [&](Writer& writer) {
    writer.arrayHeader(5);
    writer.bytes(large);  // first, so the writer's buffer starts with a head only
    writer.text("between");
    writer.bytes(small);
    writer.bytes(larger);
    writer.bytes(larger);  // the same bytes twice, back to back
    // Nothing after the last one.
  };
  Writer plain;
  write(plain);
  Writer referencing = Writer::referencesLargeBytes();
  write(referencing);

  EXPECT_EQ(referencing.size(), plain.buffer().size());
  EXPECT_EQ(joined(referencing), plain.buffer());
  int references = 0;
  for (std::span<const std::uint8_t> piece : referencing.pieces()) {
    EXPECT_FALSE(piece.empty());
    if (piece.data() == large.data() || piece.data() == larger.data()) ++references;
    EXPECT_NE(piece.data(), small.data());
  }
  EXPECT_EQ(references, 3);

  // A plain writer's pieces are its buffer.
  EXPECT_EQ(joined(plain), plain.buffer());
  EXPECT_EQ(plain.pieces().size(), 1u);
  EXPECT_EQ(Writer().pieces().size(), 1u);  // one empty piece
}

// A map around one large byte string, with items before and after it.
Bytes encodedAttachment(const Bytes& data) {
  // Tag 27 around ["Record", {name, data, after}]; take() hands the bytes to the caller, who can
  // give them up to decode.
  Writer writer;
  writer.tag(kTagObject);
  writer.arrayHeader(2);
  writer.text("Record");
  writer.mapHeader(3);
  writer.text("name");
  writer.text("a.bin");
  writer.text("data");
  writer.bytes(data);
  writer.text("after");
  writer.arrayHeader(1);
  writer.float32(1.5f);
  return writer.take();
}

// Giving the input up to decode lets one large definite byte string take over the input vector's
// storage: the largest Bytes in the tree then has the vector's old data pointer. Two half-size
// strings, an indefinite string whose chunks are joined, and a 1000-byte string are copied
// instead, and either way the tree equals the borrowed decode.
TEST(CborDecode, GivenUpInputBecomesTheLargeByteStringInIt) {
  Bytes data(200'000);
  // i * 13 truncated to a byte varies the content, so a string taken from the wrong offset would
  // not equal the copied decode.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  struct Case {
    const char* name;
    Bytes encoded;
    bool isAdopted;
  };
  Writer alone;
  alone.bytes(data);
  Writer halves;
  halves.arrayHeader(2);
  halves.bytes(Bytes(data.begin(), data.begin() + 100'000));
  halves.bytes(Bytes(data.begin() + 100'000, data.end()));
  Writer chunked;  // an indefinite string: its chunks are joined, never adopted
  chunked.mapHeader(1);
  chunked.text("data");
  Bytes chunks = {0x5f};
  // One definite byte string holding all of data, which becomes the single chunk between 5f and
  // ff.
  const Bytes head = [&] {
    Writer w;
    w.bytes(data);
    return w.take();
  }();
  chunks.insert(chunks.end(), head.begin(), head.end());
  chunks.push_back(0xff);
  Bytes chunkedAll = chunked.take();
  chunkedAll.insert(chunkedAll.end(), chunks.begin(), chunks.end());
  Writer small;
  small.bytes(Bytes(1000, 1));
  const Case kCases[] = {
      {"inside a tagged map, with items after it", encodedAttachment(data), true},
      {"the whole input", alone.take(), true},
      {"two strings of half the input each", halves.take(), false},
      {"chunks of an indefinite string", chunkedAll, false},
      {"a small string", small.take(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The span overload borrows, so this copy is the reference the adopted tree is compared with.
    Result<Value> copied = decode(std::span<const std::uint8_t>(c.encoded));
    ASSERT_TRUE(copied.ok()) << copied.status();
    Bytes input = c.encoded;
    // Recorded before the move, so the largest string's pointer can be compared with the storage
    // the vector owned.
    const std::uint8_t* buffer = input.data();
    Result<Value> adopted = decode(std::move(input));
    ASSERT_TRUE(adopted.ok()) << adopted.status();
    EXPECT_TRUE(*adopted == *copied);

    // Find the largest byte string and where its bytes are.
    const Bytes* largest = nullptr;
    // An explicit stack walks array items, map values and tagged items; map keys are text and
    // cannot be the largest byte string.
    std::vector<const Value*> pending = {&*adopted};
    while (!pending.empty()) {
      const Value* value = pending.back();
      pending.pop_back();
      if (const Bytes* bytes = value->get<Bytes>()) {
        if (largest == nullptr || bytes->size() > largest->size()) largest = bytes;
      } else if (const Array* array = value->get<Array>()) {
        for (const Value& item : *array) pending.push_back(&item);
      } else if (const Map* map = value->get<Map>()) {
        for (const auto& entry : *map) pending.push_back(&entry.second);
      } else if (const Tagged* tagged = value->get<Tagged>()) {
        pending.push_back(&*tagged->item);
      }
    }
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->data() == buffer, c.isAdopted);
  }
}

// Errors found after the large string has been reached (trailing bytes, a later duplicate key, a
// cut) must still fail with their usual messages when the input was given up.
TEST(CborDecode, GivenUpInputThatFailsAfterItsLargeStringIsRejectedCleanly) {
  const Bytes data(100'000, 7);
  Bytes valid = encodedAttachment(data);
  struct Case {
    const char* name;
    Bytes encoded;
    const char* message;
  };
  Bytes trailing = valid;
  trailing.push_back(0x00);
  Bytes duplicate;
  {
    Writer writer;
    writer.mapHeader(2);
    writer.text("data");
    writer.bytes(data);
    writer.text("data");
    writer.null();
    duplicate = writer.take();
  }
  const Case kCases[] = {
      {"trailing byte", trailing, "trailing bytes"},
      {"duplicate key after it", duplicate, "duplicate map key"},
      {"truncated after it", Bytes(valid.begin(), valid.end() - 3), "past the end"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes input = c.encoded;
    Result<Value> value = decode(std::move(input));
    ASSERT_FALSE(value.ok());
    EXPECT_THAT(value.error().localizedDescription, HasSubstr(c.message));
  }
}

// find returns the value for a map key, or nullptr for a missing key and for any Value that is not
// a map.
TEST(CborValue, FindLooksUpMapKeys) {
  Map map;
  map.emplace_back("a", Value{std::uint64_t{1}});
  const Value value{map};
  ASSERT_NE(value.find("a"), nullptr);
  EXPECT_EQ(*value.find("a"), Value{std::uint64_t{1}});
  EXPECT_EQ(value.find("b"), nullptr);
  EXPECT_EQ(Value{std::string("a")}.find("a"), nullptr);
}

// Copying a Value deep-copies through Indirect, so moving the Bytes out of the copy's Tagged →
// Array[1] → Map entry 0 leaves the original's bytes intact.
TEST(CborValue, ACopyOwnsItsTaggedItemSoMovingOutOfItLeavesTheOriginal) {
  Map map;
  map.emplace_back("data", Value{Bytes(1000, 0xab)});
  const Value original = tagged(kTagObject, Value{Array{Value{std::string("Thing")}, Value{map}}});
  Value copy = original;
  ASSERT_EQ(copy, original);
  Tagged& tag = std::get<Tagged>(copy.v);
  Bytes taken =
      std::move(std::get<Bytes>(std::get<Map>(std::get<Array>(tag.item->v)[1].v)[0].second.v));
  EXPECT_EQ(taken, Bytes(1000, 0xab));
  EXPECT_EQ(*original.get<Tagged>()->item->get<Array>()->at(1).find("data"),
            Value{Bytes(1000, 0xab)});
}

}  // namespace
}  // namespace scriva::platform::cbor
