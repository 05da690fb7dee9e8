// Copyright 2026 The Scriva Importer Authors.
//
// Keyed archiving on CBOR: an object writes named values into a
// KeyedEncoder, which turns them into one CBOR map of text keys, and reads
// them back from a KeyedDecoder over such a map. The byte format is written
// down in docs/FORMAT.md.
//
// Value types: an absent object is CBOR null; a string is a text string; a
// byte buffer a byte string; a list of strings an array of text strings; a
// string map a map of text strings to text strings, in key order; a date
// is tag 1 around the seconds since 1970 (an integer when whole, else a
// float64); a boolean is true/false; a float is a single-precision float; a
// double a double-precision float. An object inside another value is tag 27
// around ["ClassName", {its keys}], so a restricted read can check its
// class before decoding it.
//
// Both classes are confined to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/date.h"
#include "platform/status.h"

namespace scriva::platform {

// `value` rounded to the nearest single-precision float as IEEE 754 does it
// (ties to even; beyond the largest float, infinity), without the undefined
// behaviour of a plain cast of an out-of-range double.
float roundToFloat(double value);

// Named text values, sorted by name; lookups take a string_view.
using StringMap = std::map<std::string, std::string, std::less<>>;

// The error of data that does not decode as a record: NSCocoaErrorDomain,
// code kReadCorruptErrorCode, `description` as its message.
Error corruptDataError(std::string description);

// Collects the named values of one object in the order they are given and
// writes them as one definite-length map. Strings, byte buffers, lists and
// maps are borrowed, not copied: they must stay alive and unchanged until
// finish() has returned, so a large attachment is copied once, into the
// output.
// Encoding a key a second time replaces its earlier value in place.
class KeyedEncoder {
 public:
  KeyedEncoder() = default;
  KeyedEncoder(const KeyedEncoder&) = delete;
  KeyedEncoder& operator=(const KeyedEncoder&) = delete;

  // Object values; an absent one is written as null.
  void encodeObject(const std::optional<std::string>& value, std::string_view key);
  void encodeObject(const std::optional<std::vector<std::uint8_t>>& value, std::string_view key);
  void encodeObject(const std::optional<SharedBytes>& value, std::string_view key);
  void encodeObject(const std::optional<Date>& value, std::string_view key);
  void encodeObject(const std::optional<std::vector<std::string>>& value, std::string_view key);
  void encodeObject(const std::optional<StringMap>& value, std::string_view key);
  // An array of objects, each tagged with T::kClassName and written by
  // T::encodeWithCoder. Null pointers in the array are left out.
  template <typename T>
  void encodeObject(const std::optional<std::vector<std::shared_ptr<T>>>& objects,
                    std::string_view key);

  void encodeBool(bool value, std::string_view key);
  void encodeFloat(float value, std::string_view key);
  void encodeDouble(double value, std::string_view key);

  // The exact number of bytes finish() appends.
  std::size_t encodedSize() const;
  // Appends the map to `writer`, reserving room for all of it first.
  void finish(cbor::Writer& writer) const;

  // Writes `object` as a nested object: tag 27 around [T::kClassName, map].
  template <typename T>
  static void encodeNestedObject(cbor::Writer& writer, const T& object);

 private:
  struct Nested {
    std::string_view className;  // a static class name
    std::unique_ptr<KeyedEncoder> encoder;
  };
  using ObjectArray = std::vector<Nested>;
  using Item = std::variant<cbor::Null, bool, float, double, Date, std::string_view,
                            std::span<const std::uint8_t>, ObjectArray,
                            std::span<const std::string>, const StringMap*>;
  struct Entry {
    std::string key;
    Item item;
  };

  void put(std::string_view key, Item item);
  static std::size_t itemSize(const Item& item);
  static void writeItem(cbor::Writer& writer, const Item& item);
  void writeEntries(cbor::Writer& writer) const;

  std::vector<Entry> entries_;
};

// Reads the named values of one object from its decoded map. With
// requiresSecureCoding (restricted reading), a value whose type the read
// does not allow makes the read fail: it returns absent, false or 0 and
// records an Error that names the key, and the object's initWithCoder
// returns null. Without it (permissive reading), such a value reads as if
// the key were missing, and an array of objects leaves out each element
// that is not an object of the class asked for.
//
// A missing key, or null, reads as absent, false or 0 in both modes. The
// decoder owns the map; each read moves its value out, so a key is read at
// most once.
class KeyedDecoder {
 public:
  // `path` names this object in error messages (empty for a top-level one).
  KeyedDecoder(cbor::Map map, bool requiresSecureCoding, std::string path = {});
  KeyedDecoder(KeyedDecoder&&) = default;
  KeyedDecoder& operator=(KeyedDecoder&&) = default;

  bool requiresSecureCoding() const { return requiresSecureCoding_; }
  bool containsValueForKey(std::string_view key) const;
  // The first value that a restricted read rejected, if any.
  const std::optional<Error>& error() const { return error_; }

  // T is std::string (a text string), Date (tag 1), or
  // std::vector<std::uint8_t> or SharedBytes (a byte string; SharedBytes
  // keeps one decoded in place where it lies).
  template <typename T>
  std::optional<T> decodeObjectOfClass(std::string_view key);
  // An array whose elements are all objects of class T (tag 27 around
  // [T::kClassName, map]); each is read by T::initWithCoder with this
  // decoder's mode.
  template <typename T>
  std::optional<std::vector<std::shared_ptr<T>>> decodeArrayOfObjectsOfClass(std::string_view key);
  // An array of text strings. Permissive reading leaves out each element
  // that is not one.
  std::optional<std::vector<std::string>> decodeArrayOfStringsForKey(std::string_view key);
  // A map of text strings to text strings. Permissive reading leaves out
  // each entry whose value is not one.
  std::optional<StringMap> decodeStringMapForKey(std::string_view key);

  // true/false; any number reads as whether it is non-zero.
  bool decodeBoolForKey(std::string_view key);
  // Any number, read at 32 bits: a double-precision item is rounded.
  float decodeFloatForKey(std::string_view key);
  // Any number, read at 64 bits: a single-precision item gives exactly its
  // value, a double-precision one its full value.
  double decodeDoubleForKey(std::string_view key);

  // The map of a nested object, checked to be tag 27 around
  // [`className`, map]. The rvalue form moves the map out of `value`; the
  // other copies it.
  static Result<cbor::Map> nestedObjectMap(const cbor::Value& value, std::string_view className,
                                           std::string_view path);
  static Result<cbor::Map> nestedObjectMap(cbor::Value&& value, std::string_view className,
                                           std::string_view path);

 private:
  // The value under `key`, or null when it is missing or null.
  cbor::Value* find(std::string_view key);
  // Moves out the value under `key` when it holds a T (a text or a byte
  // string); else rejects it, naming `allowed`.
  template <typename T>
  std::optional<T> takeValue(std::string_view key, std::string_view allowed);
  std::string describeKey(std::string_view key) const;
  // Under restricted reading records the error; returns whether it did.
  bool reject(std::string_view key, const cbor::Value& found, std::string_view allowed);
  // The same for the value at `path` (a key's element or entry).
  bool rejectAt(const std::string& path, const cbor::Value& found, std::string_view allowed);
  // Decoders for the elements of an array of `className` objects.
  std::optional<std::vector<KeyedDecoder>> elementDecoders(std::string_view key,
                                                           std::string_view className);
  // Takes on the error of an element whose initWithCoder failed.
  void adoptError(const KeyedDecoder& element);

  cbor::Map map_;
  bool requiresSecureCoding_ = false;
  std::string path_;
  std::optional<Error> error_;
};

template <>
std::optional<std::string> KeyedDecoder::decodeObjectOfClass<std::string>(std::string_view key);
template <>
std::optional<Date> KeyedDecoder::decodeObjectOfClass<Date>(std::string_view key);
template <>
std::optional<std::vector<std::uint8_t>>
KeyedDecoder::decodeObjectOfClass<std::vector<std::uint8_t>>(std::string_view key);
template <>
std::optional<SharedBytes> KeyedDecoder::decodeObjectOfClass<SharedBytes>(std::string_view key);

// ---------------------------------------------------------------------------
// Templates

template <typename T>
void KeyedEncoder::encodeObject(const std::optional<std::vector<std::shared_ptr<T>>>& objects,
                                std::string_view key) {
  if (!objects) {
    put(key, cbor::Null{});
    return;
  }
  ObjectArray nested;
  nested.reserve(objects->size());
  for (const std::shared_ptr<T>& object : *objects) {
    if (object == nullptr) continue;
    auto encoder = std::make_unique<KeyedEncoder>();
    object->encodeWithCoder(*encoder);
    nested.push_back(Nested{T::kClassName, std::move(encoder)});
  }
  put(key, std::move(nested));
}

template <typename T>
void KeyedEncoder::encodeNestedObject(cbor::Writer& writer, const T& object) {
  KeyedEncoder encoder;
  object.encodeWithCoder(encoder);
  writer.tag(cbor::kTagObject);
  writer.arrayHeader(2);
  writer.text(T::kClassName);
  encoder.finish(writer);
}

template <typename T>
std::optional<std::vector<std::shared_ptr<T>>> KeyedDecoder::decodeArrayOfObjectsOfClass(
    std::string_view key) {
  std::optional<std::vector<KeyedDecoder>> elements = elementDecoders(key, T::kClassName);
  if (!elements) return std::nullopt;
  std::vector<std::shared_ptr<T>> objects;
  objects.reserve(elements->size());
  for (KeyedDecoder& element : *elements) {
    std::shared_ptr<T> object = T::initWithCoder(element);
    if (object == nullptr) {
      if (!requiresSecureCoding_) continue;
      adoptError(element);
      return std::nullopt;
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace scriva::platform
