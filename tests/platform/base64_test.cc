// Copyright 2026 The Scriva Importer Authors.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scriva::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Plain RFC 4648 encoding, wrapped at `lineWidth` characters with `indent`
// before each line, the way ENEX exporters write attachment data.
std::string encode(const Bytes& bytes, std::size_t lineWidth = 0, std::string_view indent = "") {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = bytes[i] << 16;
    if (i + 1 < bytes.size()) group |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    plain += kAlphabet[group >> 18 & 63];
    plain += kAlphabet[group >> 12 & 63];
    plain += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    plain += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  if (lineWidth == 0) return plain;
  std::string wrapped = "\n";
  for (std::size_t i = 0; i < plain.size(); i += lineWidth) {
    wrapped += indent;
    wrapped += plain.substr(i, lineWidth);
    wrapped += '\n';
  }
  return wrapped;
}

Bytes randomBytes(std::mt19937& rng, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Feeds `text` in the pieces that end at `cuts` (increasing offsets).
std::optional<Bytes> decodeInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  Base64Decoder decoder;
  Bytes out;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    decoder.feed(text.substr(start, cut - start), out);
    start = cut;
  }
  decoder.feed(text.substr(start), out);
  if (!decoder.finish()) return std::nullopt;
  return out;
}

TEST(Base64, DecodesTableOfCases) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view bytes;
  };
  const Case kCases[] = {
      {"empty text", "", ""},
      {"only white space", " \n\t\r\n  ", ""},
      {"one byte, two pads", "QQ==", "A"},
      {"two bytes, one pad", "QUI=", "AB"},
      {"three bytes, no pad", "QUJD", "ABC"},
      {"two groups", "SGVsbG8h", "Hello!"},
      {"padded last group", "SGVsbG8=", "Hello"},
      {"line break between groups", "SGVs\nbG8=", "Hello"},
      {"indented ENEX lines", "\n      SGVs\n      bG8=\n    ", "Hello"},
      {"break inside a group", "SG\r\nVsbG8=", "Hello"},
      {"break inside the padding", "SGVsbA=\n=", "Hell"},
      {"white space after the padding", "QQ==\n  \t", "A"},
      {"other foreign characters skipped", "S*G!V-s_b.G:8\"=", "Hello"},
      {"spare bits are not checked", "QR==", "A"},
      {"all bits", "////", "\xff\xff\xff"},
      {"plus and slash", "+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<Bytes> decoded = decodeBase64IgnoringUnknownCharacters(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytesOf(c.bytes));
  }
}

TEST(Base64, RefusesTableOfUndecodableTexts) {
  const std::string_view kCases[] = {
      "Q",          // one letter
      "QQ",         // unpadded last group
      "QUJ",        // unpadded last group
      "QUJDQ",      // a stray letter after whole groups
      "QQ=",        // padding cut short
      "=",          // padding alone
      "====",       // a group of padding
      "Q===",       // three pads
      "=QUJ",       // pad in first place
      "Q=UJ",       // pad in second place
      "QU=J",       // letter after a pad
      "QQ==QUJD",   // a group after the padded one
      "QUI=\nQ",    // a letter after the padded group
      "QUI==",      // an extra pad after the padded group
      "QQ== QQ==",  // two padded groups
  };
  for (std::string_view text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeBase64IgnoringUnknownCharacters(text).has_value());
  }
}

TEST(Base64, RoundTripsWrappedDataOfEveryLengthAndLineWidth) {
  std::mt19937 rng(7);
  for (std::size_t size = 0; size < 200; ++size) {
    Bytes bytes = randomBytes(rng, size);
    for (std::size_t width : {0, 76, 73, 64, 1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " width " << width);
      std::optional<Bytes> decoded =
          decodeBase64IgnoringUnknownCharacters(encode(bytes, width, "   "));
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, bytes);
    }
  }
}

// An XML reader may hand the text over in pieces cut anywhere, between the
// letters of a group or of the padding; the result must not depend on where.
TEST(Base64Decoder, GivesTheWholeTextResultAtEverySplitPoint) {
  std::mt19937 rng(11);
  std::vector<std::string> texts = {
      "", "QQ==", "QUI=", "SG\r\nVsbA=\n=", "QQ=", "QU=J", "QQ==QUJD", "QUI==", "QUJDQ", "  \n "};
  for (std::size_t size : {1, 2, 3, 4, 5, 31, 57, 58, 59, 100}) {
    texts.push_back(encode(randomBytes(rng, size), 76, "      "));
    texts.push_back(encode(randomBytes(rng, size), 7, " "));
  }
  // Damage some valid texts: a letter appended, the padding cut.
  texts.push_back(encode(randomBytes(rng, 40), 76, "  ") + "Q\n");
  std::string cut = encode(randomBytes(rng, 41), 76, "  ");
  cut.erase(cut.rfind('='), 1);
  texts.push_back(cut);

  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<Bytes> whole = decodeBase64IgnoringUnknownCharacters(text);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      EXPECT_EQ(decodeInPieces(text, {i}), whole) << "split at " << i;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(decodeInPieces(text, everyByte), whole) << "one byte at a time";
  }
}

TEST(Base64Decoder, GivesTheWholeTextResultForRandomPieces) {
  std::mt19937 rng(13);
  for (int round = 0; round < 200; ++round) {
    // Up to 16 KB of text, so that long pieces cross the decoder's internal
    // blocks too, with groups split across lines of odd widths.
    std::string text = encode(randomBytes(rng, rng() % 12000), 60 + rng() % 20, "    ");
    if (round % 3 == 0) text.insert(rng() % (text.size() + 1), 1, "AB=\n"[rng() % 4]);
    const std::optional<Bytes> whole = decodeBase64IgnoringUnknownCharacters(text);
    std::vector<std::size_t> cuts;
    const std::size_t maxPiece = round % 2 ? 40 : 9000;
    for (std::size_t at = 0; (at += 1 + rng() % maxPiece) < text.size();) cuts.push_back(at);
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeInPieces(text, cuts), whole);
  }
}

TEST(Base64Decoder, StaysFailedAndAppendsNothingMore) {
  Base64Decoder decoder;
  Bytes out;
  decoder.feed("QUJD=", out);
  EXPECT_TRUE(decoder.failed());
  EXPECT_FALSE(decoder.finish());
  const Bytes before = out;
  decoder.feed("QUJD", out);
  EXPECT_EQ(out, before);
  EXPECT_FALSE(decoder.finish());
}

TEST(Base64Decoder, IsUnfinishedInsideAGroupButNotFailed) {
  Base64Decoder decoder;
  Bytes out;
  decoder.feed("QUJDQU", out);
  EXPECT_FALSE(decoder.failed());
  EXPECT_FALSE(decoder.finish());
  decoder.feed("I=", out);
  EXPECT_TRUE(decoder.finish());
  EXPECT_EQ(out, bytesOf("ABCAB"));
}

}  // namespace
}  // namespace scriva::platform
