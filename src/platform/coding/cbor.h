// Copyright 2026 The Scriva Importer Authors.
//
// CBOR (RFC 8949) as the importer uses it: a Writer that appends items to a
// byte buffer, and a decoder that turns untrusted bytes into a tree of
// typed Values under hard limits (it runs on libcbor's streaming decoder,
// never on cbor_load, which allocates whatever a header asks for).
//
// Maps have text keys only; a map with any other key, or with the same key
// twice, is malformed. Indefinite-length items are accepted on input and
// never written.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/status.h"

namespace scriva::platform::cbor {

// Tag 1: epoch-based date/time (seconds since 1970 as integer or float).
inline constexpr std::uint64_t kTagEpochDate = 1;
// Tag 27: serialised language-independent object, ["ClassName", value].
inline constexpr std::uint64_t kTagObject = 27;

// The error code (in kCocoaErrorDomain, as NSCoderReadCorruptError) of every
// decoding failure: malformed CBOR here, a disallowed value in the keyed
// decoder.
inline constexpr std::int64_t kReadCorruptErrorCode = 4864;

struct Value;
using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Map = std::vector<std::pair<std::string, Value>>;  // in encoded order

struct Null {
  friend bool operator==(Null, Null) { return true; }
};
// A major type 1 integer: the value is -1 - `magnitude`.
struct NegativeInt {
  std::uint64_t magnitude = 0;
  friend bool operator==(NegativeInt, NegativeInt) = default;
};
// A floating-point item with the width it was encoded in (16, 32 or 64).
struct Float {
  double value = 0;
  int bits = 64;
  friend bool operator==(Float, Float) = default;
};
struct Tagged {
  std::uint64_t tag = 0;
  std::shared_ptr<const Value> item;  // never null
  friend bool operator==(const Tagged& a, const Tagged& b);
};

struct Value {
  std::variant<Null, bool, std::uint64_t, NegativeInt, Float, std::string, Bytes, Array, Map,
               Tagged>
      v;

  bool isNull() const;
  template <typename T>
  const T* get() const;
  // The entry under `key` of a map, or null when this is not a map or has no such key.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);
};

// Clang (14, with libstdc++ 12) fails on Map = vector<pair<string, Value>>
// when std::pair<std::string, Value> is instantiated before Value's
// destructor: pair asks whether Value is default-constructible, which
// instantiates the variant's constexpr destructor, which needs the pair
// complete. Naming the destructor here, before anything else can name the
// pair, fixes the order. For the same reason the members above are defined
// below rather than in the class.
namespace internal {
inline void instantiateValueDestructor(Value* value) { value->~Value(); }
}  // namespace internal

inline bool Value::isNull() const { return std::holds_alternative<Null>(v); }

template <typename T>
const T* Value::get() const {
  return std::get_if<T>(&v);
}

// Appends CBOR items to a growing byte buffer. Confined to one thread.
//
// A writer made with referencesLargeBytes() does not copy a byte string of
// kReferencedBytesMinimum bytes or more: it notes where the string goes and
// refers to the caller's bytes, which must then stay alive and unchanged
// until the writer's output has been used. Such a writer's output is
// pieces(), not buffer() or take(). This lets a reply carrying a large
// attachment go to the socket straight from the record that holds it.
class Writer {
 public:
  static constexpr std::size_t kReferencedBytesMinimum = 64 * 1024;

  Writer() = default;
  static Writer referencesLargeBytes() {
    Writer writer;
    writer.isReferencing_ = true;
    return writer;
  }

  void null();
  void boolean(bool value);
  void unsignedInt(std::uint64_t value);
  void negativeInt(std::uint64_t magnitude);  // encodes -1 - magnitude
  void int64(std::int64_t value);             // major type 0 or 1 as needed
  void float32(float value);
  void float64(double value);
  void text(std::string_view value);
  void bytes(std::span<const std::uint8_t> value);
  // Headers of definite-length containers; the caller writes `count` items
  // (2 * `count` for a map: key, value, key, value...).
  void arrayHeader(std::uint64_t count);
  void mapHeader(std::uint64_t count);
  void tag(std::uint64_t tag);
  // Any decoded Value, re-encoded.
  void value(const Value& value);

  // The output of a writer that refers to no bytes of its callers.
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  std::vector<std::uint8_t> take() {
    assert(references_.empty() && "a referencing writer's output is pieces()");
    return std::move(buffer_);
  }
  // Room for `bytes` more bytes of the writer's own (not referenced) output.
  void reserve(std::size_t bytes) { buffer_.reserve(bytes); }

  bool isReferencing() const { return isReferencing_; }
  // Bytes written so far, referenced ones included.
  std::size_t size() const { return buffer_.size() + referencedBytes_; }
  // The whole output in order: runs of the writer's own buffer and the
  // referenced byte strings between them. Valid until the next write.
  std::vector<std::span<const std::uint8_t>> pieces() const;

 private:
  struct Reference {
    std::size_t at;  // where in buffer_ the referenced bytes belong
    std::span<const std::uint8_t> bytes;
  };

  std::vector<std::uint8_t> buffer_;
  bool isReferencing_ = false;
  std::vector<Reference> references_;  // in order of `at`
  std::size_t referencedBytes_ = 0;
};

// Limits applied while decoding untrusted bytes.
struct DecodeLimits {
  // Deepest nesting of arrays, maps, tags and indefinite-length strings,
  // counting empty ones. A note with resources nests five deep (note map,
  // array, tag 27, its two-element array, resource map) and a reply around
  // it a few more; 16 leaves room and bounds work.
  std::size_t maxDepth = 16;
  // Largest input accepted at all.
  std::size_t maxInputBytes = std::size_t{1} << 32;
};

// Decodes exactly one item that fills `input` (no trailing bytes). Fails with
// a message naming the byte offset on: truncation, malformed or reserved
// encodings, nesting deeper than the limit, a declared length or element
// count larger than the bytes left, a non-text or duplicate map key, text
// that is not UTF-8. Never allocates more than a small multiple of the
// input size.
Result<Value> decode(std::span<const std::uint8_t> input, const DecodeLimits& limits = {});

// The same for an input that the caller gives up. A byte string that holds
// most of it (an attachment in a message) takes over the input's buffer,
// its bytes moved to the front in place, instead of being copied into a
// new one; so a large message costs one buffer, not two.
Result<Value> decode(std::vector<std::uint8_t>&& input, const DecodeLimits& limits = {});

}  // namespace scriva::platform::cbor
