// Copyright 2026 The Scriva Importer Authors.
#include "host/md5.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace scriva::host {
namespace {

// Views the text's bytes without copying, so the span is valid only while the viewed characters
// live; the literals in kVectors last for the whole run.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
  std::string_view input;
  const char* digest;
};
// RFC 1321, appendix A.5.
constexpr Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesTheReferenceVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(md5(bytesOf(v.input)), v.digest);
  }
}

TEST(Md5Digest, GivesTheSameDigestInPiecesAndResetsAfterEach) {
  // One digest object serves all vectors, so finishHex must also reset it. Feeding three bytes at
  // a time splits inputs across update calls, and the empty input gets no update at all before
  // finishing.
  Md5Digest digest;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.input);
    for (std::size_t i = 0; i < v.input.size(); i += 3)
      digest.update(bytesOf(v.input.substr(i, 3)));
    EXPECT_EQ(digest.finishHex(), v.digest);
  }
}

}  // namespace
}  // namespace scriva::host
