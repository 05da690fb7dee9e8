// Copyright 2026 The Scriva Importer Authors.
#include "platform/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace scriva::platform {
namespace {

// Character classes: 0..63 is the value of an alphabet letter.
constexpr std::uint8_t kPad = 64;    // '='
constexpr std::uint8_t kSkip = 128;  // anything outside the alphabet

constexpr std::array<std::uint8_t, 256> makeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['='] = kPad;
  return table;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClassTable();

// The fast path reads a whole group with four lookups: table `position` holds
// each letter's six bits already shifted into place within the 24-bit group,
// and kNotLetter for everything else (padding included), so one OR of the
// four entries gives the group's bits or shows that it needs the slow path.
constexpr std::uint32_t kNotLetter = 0x80000000u;

constexpr std::array<std::uint32_t, 256> makeGroupTable(int position) {
  std::array<std::uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t value = kClass[c];
    table[c] = value < 64 ? static_cast<std::uint32_t>(value) << (18 - 6 * position) : kNotLetter;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kGroup0 = makeGroupTable(0);
constexpr std::array<std::uint32_t, 256> kGroup1 = makeGroupTable(1);
constexpr std::array<std::uint32_t, 256> kGroup2 = makeGroupTable(2);
constexpr std::array<std::uint32_t, 256> kGroup3 = makeGroupTable(3);

inline std::uint32_t groupBits(const unsigned char* p) {
  return kGroup0[p[0]] | kGroup1[p[1]] | kGroup2[p[2]] | kGroup3[p[3]];
}

// Writes the three bytes of a 24-bit group, plus one scratch byte after them
// that the next store overwrites (callers leave room for it).
inline void storeGroup(std::uint32_t bits, std::uint8_t* out) {
  std::uint32_t word = bits << 8;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(out, &word, 4);
}

}  // namespace

void Base64Decoder::feed(std::string_view chunk, std::vector<std::uint8_t>& out) {
  // Blocks small enough that the room made for their bytes (which the vector
  // fills with zeros first) is still in the cache when it is written.
  while (chunk.size() > kFeedBlock && !failed_) {
    feedBlock(chunk.substr(0, kFeedBlock), out);
    chunk.remove_prefix(kFeedBlock);
  }
  feedBlock(chunk, out);
}

void Base64Decoder::feedBlock(std::string_view chunk, std::vector<std::uint8_t>& out) {
  if (failed_ || chunk.empty()) return;

  // At most three bytes per four characters, counting the pending ones, plus
  // the scratch byte of storeGroup().
  const std::size_t oldSize = out.size();
  out.resize(oldSize + (chunk.size() + pendingCount_) / 4 * 3 + 4);
  std::uint8_t* const begin = out.data() + oldSize;
  std::uint8_t* o = begin;

  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const auto* const end = p + chunk.size();

  while (p < end) {
    if (pendingCount_ == 0 && !sawEnd_) {
      const auto* const before = p;
      // Whole groups of letters, two at a time, then one at a time.
      while (end - p >= 8) {
        std::uint32_t first = groupBits(p);
        std::uint32_t second = groupBits(p + 4);
        if ((first | second) & kNotLetter) break;
        storeGroup(first, o);
        storeGroup(second, o + 3);
        o += 6;
        p += 8;
      }
      while (end - p >= 4) {
        std::uint32_t bits = groupBits(p);
        if (bits & kNotLetter) break;
        storeGroup(bits, o);
        o += 3;
        p += 4;
      }
      // Line breaks and indentation between groups.
      while (p < end && kClass[*p] == kSkip) ++p;
      if (p != before) continue;
    }

    // One character at a time: a group split by skipped characters, the
    // padded last group, or the end of the chunk.
    const std::uint8_t value = kClass[*p++];
    if (value == kSkip) continue;
    if (sawEnd_) {  // anything significant after the padded group
      failed_ = true;
      break;
    }
    if (value == kPad) {
      if (pendingCount_ < 2) {  // '=' may only stand in the last two places
        failed_ = true;
        break;
      }
      ++padding_;
    } else {
      if (padding_ > 0) {  // a letter after '=' within the group
        failed_ = true;
        break;
      }
      pending_ = pending_ << 6 | value;
    }
    if (++pendingCount_ < 4) continue;

    switch (padding_) {
      case 0:
        storeGroup(pending_, o);
        o += 3;
        break;
      case 1:  // three letters: 18 bits, two bytes and two spare bits
        *o++ = static_cast<std::uint8_t>(pending_ >> 10);
        *o++ = static_cast<std::uint8_t>(pending_ >> 2);
        sawEnd_ = true;
        break;
      default:  // two letters: 12 bits, one byte and four spare bits
        *o++ = static_cast<std::uint8_t>(pending_ >> 4);
        sawEnd_ = true;
        break;
    }
    pending_ = 0;
    pendingCount_ = 0;
    padding_ = 0;
  }

  out.resize(oldSize + static_cast<std::size_t>(o - begin));
}

bool Base64Decoder::finish() const { return !failed_ && pendingCount_ == 0; }

std::optional<std::vector<std::uint8_t>> decodeBase64IgnoringUnknownCharacters(
    std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 4);
  Base64Decoder decoder;
  decoder.feed(text, bytes);
  if (!decoder.finish()) return std::nullopt;
  return bytes;
}

}  // namespace scriva::platform
