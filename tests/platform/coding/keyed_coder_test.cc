// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/keyed_coder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scriva::platform {
namespace {

using ::testing::HasSubstr;

// Smallest encodable class for the tests; initWithCoder returns nullptr once the coder holds an
// error, so a failed read yields no half-built object.
struct Thing {
  static constexpr const char* kClassName = "Thing";
  std::optional<std::string> name;
  void encodeWithCoder(KeyedEncoder& coder) const { coder.encodeObject(name, "name"); }
  static std::shared_ptr<Thing> initWithCoder(KeyedDecoder& coder) {
    auto thing = std::make_shared<Thing>();
    thing->name = coder.decodeObjectOfClass<std::string>("name");
    if (coder.error()) return nullptr;
    return thing;
  }
};

// Fixtures are written with mapHeader, so the top-level item is a Map, moved out of the Value.
cbor::Map decodeMap(const std::vector<std::uint8_t>& bytes) {
  Result<cbor::Value> value = cbor::decode(bytes);
  EXPECT_TRUE(value.ok()) << value.status();
  return std::get<cbor::Map>(std::move(*value).v);
}

// Each double is rounded to the nearest float, with ties to even: 16777217 lies halfway between
// 2^24 and 2^24+2 and goes to the even 16777216, while 16777219 goes to 16777220. Magnitudes from
// halfway past float max upward become infinity, values too small for any subnormal become 0, and
// NaN stays NaN.
TEST(RoundToFloat, RoundsLikeIeee754) {
  struct Case {
    double in;
    float out;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  const Case kCases[] = {
      {0.1, 0.1f},
      {16777217.0, 16777216.0f},
      {16777219.0, 16777220.0f},  // ties to even
      {-2.5, -2.5f},
      {1e300, kInf},
      {-1e300, -kInf},
      {0x1.ffffffp127, kInf},   // exactly halfway to 2^128: rounds up
      {0x1.fffffefp127, kMax},  // just below halfway
      {1e-50, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(roundToFloat(c.in), c.out);
  }
  EXPECT_TRUE(std::isnan(roundToFloat(std::nan(""))));
}

// Keys keep the order they were first encoded in, and re-encoding "first" replaces its value in
// place, so nine calls give eight entries with "first" still at index 0. finish appends to a
// writer that already holds one byte, so its size must be exactly 1 + encodedSize().
TEST(KeyedEncoder, EncodedSizeIsExactAndLaterValueReplacesEarlier) {
  const std::optional<std::string> text = std::string(300, 'x');
  const std::optional<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>(70000, 1);
  const std::optional<std::vector<std::shared_ptr<Thing>>> things =
      std::vector<std::shared_ptr<Thing>>{std::make_shared<Thing>(Thing{"a"}), nullptr,
                                          std::make_shared<Thing>()};
  KeyedEncoder coder;
  coder.encodeBool(true, "first");
  coder.encodeObject(text, "text");
  coder.encodeObject(bytes, "bytes");
  coder.encodeObject(std::optional<Date>(Date{-1.5}), "fractional date");
  coder.encodeObject(std::optional<Date>(Date{-1e6}), "whole date");
  coder.encodeObject(std::optional<Date>(Date{1e300}), "far date");
  coder.encodeObject(things, "things");
  coder.encodeDouble(0.1, "double");
  coder.encodeFloat(2.0f, "first");  // replaces the boolean, keeps its place

  cbor::Writer writer;
  writer.unsignedInt(7);  // something already in the buffer
  coder.finish(writer);
  EXPECT_EQ(writer.buffer().size(), 1 + coder.encodedSize());

  Result<cbor::Value> value = cbor::decode(std::span(writer.buffer()).subspan(1));
  ASSERT_TRUE(value.ok()) << value.status();
  const cbor::Map& map = *value->get<cbor::Map>();
  ASSERT_EQ(map.size(), 8u);
  EXPECT_EQ(map[0].first, "first");
  EXPECT_EQ(map[0].second, (cbor::Value{cbor::Float{2.0, 32}}));
  // Whole seconds are an integer, others a double.
  EXPECT_EQ(*value->find("whole date")->get<cbor::Tagged>()->item,
            (cbor::Value{cbor::NegativeInt{999999}}));
  EXPECT_EQ(*value->find("fractional date")->get<cbor::Tagged>()->item,
            (cbor::Value{cbor::Float{-1.5, 64}}));
  EXPECT_EQ(*value->find("far date")->get<cbor::Tagged>()->item,
            (cbor::Value{cbor::Float{1e300, 64}}));
  // The null element is left out.
  EXPECT_EQ(value->find("things")->get<cbor::Array>()->size(), 2u);
}

// The same coder finishes into a plain and a referencing writer after the same prefix; only the
// 70,000-byte string is referenced, while the 10-byte one and the Thing are copied.
TEST(KeyedEncoder, ReferencingWriterGetsTheSameBytesWithoutCopyingLargeOnes) {
  const std::optional<std::vector<std::uint8_t>> large = std::vector<std::uint8_t>(70000, 1);
  const std::optional<std::vector<std::uint8_t>> small = std::vector<std::uint8_t>(10, 2);
  const std::optional<std::vector<std::shared_ptr<Thing>>> things =
      std::vector<std::shared_ptr<Thing>>{std::make_shared<Thing>(Thing{"a"})};
  KeyedEncoder coder;
  coder.encodeObject(large, "large");
  coder.encodeObject(small, "small");
  coder.encodeObject(things, "things");

  cbor::Writer plain;
  plain.unsignedInt(7);
  coder.finish(plain);
  cbor::Writer referencing = cbor::Writer::referencesLargeBytes();
  referencing.unsignedInt(7);
  coder.finish(referencing);  // asserts the size in debug builds

  EXPECT_EQ(referencing.size(), plain.buffer().size());
  std::vector<std::uint8_t> joined;
  bool isLargeReferenced = false;
  for (std::span<const std::uint8_t> piece : referencing.pieces()) {
    if (piece.data() == large->data()) isLargeReferenced = true;
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(isLargeReferenced);
  EXPECT_EQ(joined, plain.buffer());
  // Only the large string is left out of the writer's own buffer.
  EXPECT_EQ(referencing.buffer().size(), plain.buffer().size() - large->size());
}

// Numbers convert when read: float32 0.1 widens exactly to double, the double 0.1 read as float
// rounds to 0.1f, and 16777217 read as float rounds to 16777216. A missing key gives 0 or false
// without setting an error.
TEST(KeyedDecoder, NumbersReadAtTheirWidth) {
  cbor::Writer writer;
  writer.mapHeader(5);
  writer.text("single");
  writer.float32(0.1f);
  writer.text("double");
  writer.float64(0.1);
  writer.text("big");
  writer.unsignedInt(16777217);
  writer.text("negative");
  writer.int64(-3);
  writer.text("flag");
  writer.boolean(true);
  KeyedDecoder coder(decodeMap(writer.buffer()), /*requiresSecureCoding=*/true);
  EXPECT_EQ(coder.decodeDoubleForKey("single"), static_cast<double>(0.1f));
  EXPECT_EQ(coder.decodeFloatForKey("double"), 0.1f);
  EXPECT_EQ(coder.decodeDoubleForKey("double"), 0.1);
  EXPECT_EQ(coder.decodeFloatForKey("big"), 16777216.0f);
  EXPECT_EQ(coder.decodeDoubleForKey("negative"), -3.0);
  EXPECT_TRUE(coder.decodeBoolForKey("flag"));
  EXPECT_EQ(coder.decodeDoubleForKey("missing"), 0.0);
  EXPECT_FALSE(coder.decodeBoolForKey("missing"));
  EXPECT_FALSE(coder.error().has_value());
}

// A decoder that owns its map moves a byte string into the returned vector, so the data pointer is
// unchanged.
TEST(KeyedDecoder, MovesByteStringsOutInsteadOfCopying) {
  cbor::Writer writer;
  writer.mapHeader(1);
  writer.text("data");
  writer.bytes(std::vector<std::uint8_t>(1000, 5));
  cbor::Map map = decodeMap(writer.buffer());
  const std::uint8_t* storage = std::get<cbor::Bytes>(map[0].second.v).data();
  KeyedDecoder coder(std::move(map), false);
  std::optional<std::vector<std::uint8_t>> data =
      coder.decodeObjectOfClass<std::vector<std::uint8_t>>("data");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->data(), storage);
}

// With requiresSecureCoding a value of the wrong type sets an error naming the key and the allowed
// class, and later reads return nullopt; the permissive decoder treats it as missing and drops the
// array element that is not a Thing, leaving an empty array.
TEST(KeyedDecoder, RestrictedReadNamesTheKeyPermissiveReadTreatsAsMissing) {
  cbor::Writer writer;
  writer.mapHeader(2);
  writer.text("name");
  writer.unsignedInt(3);
  writer.text("things");
  writer.arrayHeader(1);
  writer.text("not a thing");
  for (bool restricted : {true, false}) {
    SCOPED_TRACE(restricted);
    KeyedDecoder coder(decodeMap(writer.buffer()), restricted);
    EXPECT_EQ(coder.decodeObjectOfClass<std::string>("name"), std::nullopt);
    std::optional<std::vector<std::shared_ptr<Thing>>> things =
        coder.decodeArrayOfObjectsOfClass<Thing>("things");
    if (restricted) {
      ASSERT_TRUE(coder.error().has_value());
      // The first rejection is the one reported.
      EXPECT_EQ(coder.error()->localizedDescription,
                "value for key \"name\" is an integer; allowed: string");
      EXPECT_EQ(things, std::nullopt);
    } else {
      EXPECT_FALSE(coder.error().has_value());
      ASSERT_TRUE(things.has_value());
      EXPECT_TRUE(things->empty());
    }
  }
}

}  // namespace
}  // namespace scriva::platform
