// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor_writer.h"

#include <bit>
#include <cmath>
#include <optional>

#include "platform/coding/cbor_head.h"

namespace scriva::platform::cbor {

using namespace internal;  // the head encoding

namespace {

// The half-precision bits of `value` when it is exactly representable at
// 16 bits (NaN and the infinities included), otherwise nothing.
std::optional<std::uint16_t> exactHalf(double value) {
  // Every NaN, whatever its sign or payload, comes out as the one quiet half NaN 0x7e00, while the
  // infinities keep their sign.
  if (std::isnan(value)) return std::uint16_t{0x7e00};
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  if (std::isinf(value)) return static_cast<std::uint16_t>(sign | 0x7c00);
  const double magnitude = std::fabs(value);
  // Both zeros are exact; the sign bit alone keeps -0 apart from 0.
  if (magnitude == 0) return sign;
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
  // frexp puts the fraction in [0.5, 1), so an exponent of 17 or more means at least 2^16; the
  // largest half, 65504, has exponent 16.
  if (exponent > 16) return std::nullopt;                    // above 65504
  // From 2^-14, the smallest normal half, upward. For 1.0: fraction 0.5, exponent 1, scaled 1024,
  // mantissa 0, biased 15, giving 0x3c00.
  if (exponent >= -13) {
    // Normal: 1.m * 2^(exponent - 1), ten bits of m.
    const double scaled = fraction * 2048.0;  // in [1024, 2048)
    // Bits below the tenth mantissa bit would have to be rounded away, so the value is not exact
    // at 16 bits.
    if (scaled != std::floor(scaled)) return std::nullopt;
    const auto mantissa = static_cast<std::uint16_t>(static_cast<int>(scaled) - 1024);
    const auto biased = static_cast<std::uint16_t>(exponent - 1 + 15);
    return static_cast<std::uint16_t>(sign | (biased << 10) | mantissa);
  }
  // Subnormal: m * 2^-24.
  const double scaled = std::ldexp(magnitude, 24);
  if (scaled != std::floor(scaled) || scaled >= 1024) return std::nullopt;
  return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(scaled));
}

}  // namespace

void Writer::null() { buffer_.push_back(0xf6); }

void Writer::boolean(bool value) { buffer_.push_back(value ? 0xf5 : 0xf4); }

void Writer::unsignedInt(std::uint64_t value) { writeHead(buffer_, kMajorUnsigned, value); }

void Writer::negativeInt(std::uint64_t magnitude) { writeHead(buffer_, kMajorNegative, magnitude); }

// Example: -5 gives the magnitude 4, written as the single byte 0x24.
void Writer::int64(std::int64_t value) {
  if (value >= 0) {
    unsignedInt(static_cast<std::uint64_t>(value));
  } else {
    // -1 - value, computed without overflow for INT64_MIN.
    negativeInt(~static_cast<std::uint64_t>(value));
  }
}

// 0xfa is the head of a 32-bit float; its bits follow big-endian, as CBOR requires.
void Writer::float32(float value) {
  buffer_.push_back(0xfa);
  appendBigEndian(buffer_, std::bit_cast<std::uint32_t>(value), 4);
}

void Writer::float64(double value) {
  buffer_.push_back(0xfb);
  appendBigEndian(buffer_, std::bit_cast<std::uint64_t>(value), 8);
}

void Writer::text(std::string_view value) {
  writeHead(buffer_, kMajorText, value.size());
  buffer_.insert(buffer_.end(), value.begin(), value.end());
}

// The head always goes into buffer_. Only the payload of a large string is left out, and `at`
// records the offset just after the head, where pieces() splices the payload back in.
void Writer::bytes(std::span<const std::uint8_t> value) {
  writeHead(buffer_, kMajorBytes, value.size());
  if (isReferencing_ && value.size() >= kReferencedBytesMinimum) {
    references_.push_back({buffer_.size(), value});
    referencedBytes_ += value.size();
    return;
  }
  buffer_.insert(buffer_.end(), value.begin(), value.end());
}

// Example: in a referencing writer, text "a" and then a 65536-byte string leave 2 + 5 bytes in
// buffer_ and one reference at 7. The pieces are then buffer_[0, 7) and the caller's bytes, with
// no run after them.
std::vector<std::span<const std::uint8_t>> Writer::pieces() const {
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(2 * references_.size() + 1);
  const std::span<const std::uint8_t> own(buffer_);
  std::size_t from = 0;
  for (const Reference& reference : references_) {
    if (reference.at > from) pieces.push_back(own.subspan(from, reference.at - from));
    pieces.push_back(reference.bytes);
    // Referenced bytes take no room in buffer_, so the next run starts at the point where they
    // were spliced in.
    from = reference.at;
  }
  // An empty writer still yields one empty piece. A trailing run is added only when own bytes
  // follow the last reference.
  if (from < own.size() || pieces.empty()) pieces.push_back(own.subspan(from));
  return pieces;
}

void Writer::arrayHeader(std::uint64_t count) { writeHead(buffer_, kMajorArray, count); }

void Writer::mapHeader(std::uint64_t count) { writeHead(buffer_, kMajorMap, count); }

void Writer::tag(std::uint64_t tag) { writeHead(buffer_, kMajorTag, tag); }

void Writer::value(const Value& value) {
  struct Visitor {
    Writer& writer;
    void operator()(Null) const { writer.null(); }
    void operator()(bool b) const { writer.boolean(b); }
    void operator()(std::uint64_t n) const { writer.unsignedInt(n); }
    void operator()(NegativeInt n) const { writer.negativeInt(n.magnitude); }
    // Each step down in width is taken only when the value survives it exactly. A 32-bit item
    // whose value needs 64 bits is written at 64, and an item with bits above 32 always comes out
    // as float64.
    void operator()(const Float& f) const {
      // Keep the width the item was read with, as far as the value allows.
      if (f.bits <= 16) {
        // For NaN, exactHalf gives the one half NaN, so a 16-bit NaN's payload is not kept.
        if (std::optional<std::uint16_t> half = exactHalf(f.value)) {
          writer.buffer_.push_back(0xf9);
          appendBigEndian(writer.buffer_, *half, 2);
          return;
        }
      }
      // NaN is let through by name because it never compares equal to itself.
      if (f.bits <= 32 &&
          (std::isnan(f.value) || static_cast<double>(static_cast<float>(f.value)) == f.value)) {
        writer.float32(static_cast<float>(f.value));
        return;
      }
      writer.float64(f.value);
    }
    void operator()(const std::string& s) const { writer.text(s); }
    void operator()(const Bytes& b) const { writer.bytes(b); }
    // A shared byte string is written like an owned one, so a referencing writer refers to its
    // bytes when the string is large.
    void operator()(const SharedBytes& b) const { writer.bytes(b.span()); }
    // Recurses once per nesting level of the tree; a map writes each key as a text string before
    // its value.
    void operator()(const Array& a) const {
      writer.arrayHeader(a.size());
      for (const Value& item : a) writer.value(item);
    }
    void operator()(const Map& m) const {
      writer.mapHeader(m.size());
      for (const auto& [key, item] : m) {
        writer.text(key);
        writer.value(item);
      }
    }
    void operator()(const Tagged& t) const {
      writer.tag(t.tag);
      // A moved-from item is written as null, so the tag is still followed by the one item CBOR
      // requires.
      if (!t.item.isMovedFrom()) {
        writer.value(*t.item);
      } else {
        writer.null();
      }
    }
  };
  std::visit(Visitor{*this}, value.v);
}

}  // namespace scriva::platform::cbor
