// Copyright 2026 The Scriva Importer Authors.
//
// The tree of typed Values that the CBOR decoder builds and the Writer can
// re-encode. A Value owns everything under it, a tagged item included (a
// byte string decoded in place shares its input's owner), and copies deeply; so whoever owns a tree
// (a decoder reading a record) may move any part out of it. A value type: one tree is used by one
// thread at a time, and copies go freely between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/shared_bytes.h"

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
// A byte string decoded in place: it borrows the input, whose owner it
// keeps alive (see decode() with an owner). Reads as a byte string.
using SharedBytes = platform::SharedBytes;
using Array = std::vector<Value>;
using Map = std::vector<std::pair<std::string, Value>>;  // in encoded order

// One T on the heap, owned alone and copied deeply: a value member that may
// be of an incomplete type (a Value inside a Value). Const reaches through
// it. Never empty, except after it has been moved from; then it may only be
// assigned to or destroyed.
template <typename T>
class Indirect {
 public:
  explicit Indirect(T value) : held_(std::make_unique<T>(std::move(value))) {}
  Indirect(const Indirect& other)
      : held_(other.held_ != nullptr ? std::make_unique<T>(*other.held_) : nullptr) {}
  Indirect(Indirect&&) noexcept = default;
  Indirect& operator=(const Indirect& other) {
    if (this != &other) *this = Indirect(other);
    return *this;
  }
  Indirect& operator=(Indirect&&) noexcept = default;
  ~Indirect() = default;

  T& operator*() { return *held_; }
  const T& operator*() const { return *held_; }
  T* operator->() { return held_.get(); }
  const T* operator->() const { return held_.get(); }
  bool isMovedFrom() const { return held_ == nullptr; }

 private:
  std::unique_ptr<T> held_;
};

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
  Indirect<Value> item;
  friend bool operator==(const Tagged& a, const Tagged& b);
};

struct Value {
  std::variant<Null, bool, std::uint64_t, NegativeInt, Float, std::string, Bytes, Array, Map,
               Tagged, SharedBytes>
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

}  // namespace scriva::platform::cbor
