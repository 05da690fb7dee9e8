// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/keyed_coder.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace scriva::platform {

namespace {

// Bytes of a CBOR head whose argument is `value`.
std::size_t headSize(std::uint64_t value) {
  // Mirrors the shortest head the Writer emits, so encodedSize() can predict the output byte for
  // byte. Example: 23 takes 1 byte, 24 takes 2, 256 takes 3 and 65536 takes 5.
  if (value < 24) return 1;
  if (value <= 0xff) return 2;
  if (value <= 0xffff) return 3;
  if (value <= 0xffffffff) return 5;
  return 9;
}

// A date's seconds as an integer when they are whole and fit in 64 bits.
std::optional<std::int64_t> wholeSeconds(double seconds) {
  // The range test is negated so that NaN, which fails every comparison, is turned away too. 2^63
  // itself is excluded as one past the int64 maximum, while -2^63 fits; only inside this range is
  // the cast below defined.
  if (!(seconds >= -0x1p63 && seconds < 0x1p63)) return std::nullopt;  // also NaN
  // Example: 1.5 gives nothing and is written as a float64, while 1000.0 gives 1000.
  if (std::trunc(seconds) != seconds) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

// Uses the same complement as Writer::int64, so -1 is sized as magnitude 0 (1 byte) and -25 as
// magnitude 24 (2 bytes).
std::size_t int64Size(std::int64_t value) {
  return headSize(value >= 0 ? static_cast<std::uint64_t>(value)
                             : ~static_cast<std::uint64_t>(value));
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

std::string typeName(const cbor::Value& value) {
  struct Visitor {
    std::string operator()(cbor::Null) const { return "null"; }
    std::string operator()(bool) const { return "a boolean"; }
    std::string operator()(std::uint64_t) const { return "an integer"; }
    std::string operator()(cbor::NegativeInt) const { return "an integer"; }
    std::string operator()(const cbor::Float&) const { return "a float"; }
    std::string operator()(const std::string&) const { return "a text string"; }
    std::string operator()(const cbor::Bytes&) const { return "a byte string"; }
    std::string operator()(const cbor::SharedBytes&) const { return "a byte string"; }
    std::string operator()(const cbor::Array&) const { return "an array"; }
    std::string operator()(const cbor::Map&) const { return "a map"; }
    // A tag 27 item of the [name, value] shape is named by its class, with the name cut to its
    // first 64 bytes to keep the message short; any other tag is named by its number.
    std::string operator()(const cbor::Tagged& tagged) const {
      if (tagged.tag == cbor::kTagObject && !tagged.item.isMovedFrom()) {
        const cbor::Array* array = tagged.item->get<cbor::Array>();
        if (array != nullptr && array->size() == 2) {
          if (const std::string* name = (*array)[0].get<std::string>()) {
            return "an object of class \"" + name->substr(0, 64) + "\"";
          }
        }
      }
      return "tag " + std::to_string(tagged.tag);
    }
  };
  return std::visit(Visitor{}, value.v);
}

// The path built by describeKey already carries its quotes, giving text such as: value for key
// "items"[2].
std::string valueAt(std::string_view path) {
  return path.empty() ? std::string("value") : "value for key " + std::string(path);
}

// -1 - `magnitude` at the precision of T, rounded once.
template <typename T>
T negativeValue(std::uint64_t magnitude) {
  // For the largest magnitude, magnitude + 1 would wrap to 0, so -2^64 is returned directly. Every
  // other magnitude is incremented exactly in 64 bits and converted once; for example, magnitude 9
  // gives -10.
  if (magnitude == std::numeric_limits<std::uint64_t>::max()) return -static_cast<T>(0x1p64);
  return -static_cast<T>(magnitude + 1);
}

// Whether `value` is a nested object of `className`: tag 27 around
// [`className`, map].
bool isNestedObject(const cbor::Value& value, std::string_view className) {
  // Each step is checked before the next one is read, so any other shape, a moved-from item
  // included, gives false.
  const cbor::Tagged* tagged = value.get<cbor::Tagged>();
  const cbor::Array* array = nullptr;
  if (tagged != nullptr && tagged->tag == cbor::kTagObject && !tagged->item.isMovedFrom()) {
    array = tagged->item->get<cbor::Array>();
  }
  const std::string* name =
      array != nullptr && array->size() == 2 ? (*array)[0].get<std::string>() : nullptr;
  // The second element must be a map; a matching class name alone is not enough.
  return name != nullptr && *name == className && (*array)[1].get<cbor::Map>() != nullptr;
}

// The map of a value that isNestedObject(); as const as `value`.
template <typename V>
auto& mapOfNestedObject(V& value) {
  // std::get throws on any other shape, so callers must check isNestedObject() first. V decides
  // whether the returned map is const.
  auto& pair = std::get<cbor::Array>(std::get<cbor::Tagged>(value.v).item->v);
  return std::get<cbor::Map>(pair[1].v);
}

Error notNestedObjectError(const cbor::Value& value, std::string_view className,
                           std::string_view path) {
  // Example: value for key "items"[2] is a map; allowed: object of class Note.
  return corruptDataError(valueAt(path) + " is " + typeName(value) + "; allowed: object of class " +
                          std::string(className));
}

}  // namespace

// Every rejection shares this domain and code; only the description tells them apart.
Error corruptDataError(std::string description) {
  Error error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = cbor::kReadCorruptErrorCode;
  error.localizedDescription = std::move(description);
  return error;
}

// The checks run from the outside in, so the final cast only ever sees values in float range. At
// the edges, rounding is to the nearest value, with ties going to even.
float roundToFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128; from here on the nearest
  // float is infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // A NaN keeps its sign but not its payload.
  if (std::isnan(value)) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return std::signbit(value) ? -nan : nan;
  }
  // At or above the halfway point the tie goes to the even neighbour, 2^128, which is infinity.
  // kOverflow is larger than kLargest, so it must be tested first.
  if (value >= kOverflow) return kInfinity;
  if (value <= -kOverflow) return -kInfinity;
  // Between the largest float and the halfway point, the largest float is the nearest value.
  if (value > kLargest) return std::numeric_limits<float>::max();
  if (value < -kLargest) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

// ---------------------------------------------------------------------------
// KeyedEncoder

void KeyedEncoder::put(std::string_view key, Item item) {
  // A key put a second time keeps its first position and takes the newest item. Each put scans all
  // the entries so far.
  for (Entry& entry : entries_) {
    if (entry.key == key) {
      entry.item = std::move(item);
      return;
    }
  }
  entries_.push_back(Entry{std::string(key), std::move(item)});
}

void KeyedEncoder::encodeObject(const std::optional<std::string>& value, std::string_view key) {
  if (value) {
    put(key, std::string_view(*value));
  } else {
    // An absent value still writes the key, with CBOR null as its item.
    put(key, cbor::Null{});
  }
}

void KeyedEncoder::encodeObject(const std::optional<std::vector<std::uint8_t>>& value,
                                std::string_view key) {
  if (value) {
    put(key, std::span<const std::uint8_t>(*value));
  } else {
    put(key, cbor::Null{});
  }
}

void KeyedEncoder::encodeObject(const std::optional<SharedBytes>& value, std::string_view key) {
  if (value) {
    put(key, value->span());
  } else {
    put(key, cbor::Null{});
  }
}

void KeyedEncoder::encodeObject(const std::optional<Date>& value, std::string_view key) {
  if (value) {
    put(key, *value);
  } else {
    put(key, cbor::Null{});
  }
}

void KeyedEncoder::encodeObject(const std::optional<std::vector<std::string>>& value,
                                std::string_view key) {
  if (value) {
    put(key, std::span<const std::string>(*value));
  } else {
    put(key, cbor::Null{});
  }
}

void KeyedEncoder::encodeObject(const std::optional<StringMap>& value, std::string_view key) {
  if (value) {
    // Only the map's address is kept, so the map must stay alive and unchanged until finish() has
    // written it.
    put(key, &*value);
  } else {
    put(key, cbor::Null{});
  }
}

void KeyedEncoder::encodeBool(bool value, std::string_view key) { put(key, value); }

void KeyedEncoder::encodeFloat(float value, std::string_view key) { put(key, value); }

void KeyedEncoder::encodeDouble(double value, std::string_view key) { put(key, value); }

// Must count exactly what writeItem() writes, or the assertion in finish() fails. Example: a date
// of 100 seconds is 1 (the tag 1 head) + 2 = 3 bytes, and one of 0.5 seconds is 1 + 9 = 10.
std::size_t KeyedEncoder::itemSize(const Item& item) {
  struct Visitor {
    std::size_t operator()(cbor::Null) const { return 1; }
    std::size_t operator()(bool) const { return 1; }
    // A float32 is its head byte plus 4 bytes; a float64 is its head byte plus 8.
    std::size_t operator()(float) const { return 5; }
    std::size_t operator()(double) const { return 9; }
    std::size_t operator()(const Date& date) const {
      std::optional<std::int64_t> whole = wholeSeconds(date.secondsSince1970);
      return 1 + (whole ? int64Size(*whole) : 9);
    }
    std::size_t operator()(std::string_view text) const {
      return headSize(text.size()) + text.size();
    }
    std::size_t operator()(std::span<const std::uint8_t> bytes) const {
      return headSize(bytes.size()) + bytes.size();
    }
    std::size_t operator()(std::span<const std::string> texts) const {
      std::size_t size = headSize(texts.size());
      for (const std::string& text : texts) size += (*this)(std::string_view(text));
      return size;
    }
    std::size_t operator()(const StringMap* map) const {
      std::size_t size = headSize(map->size());
      for (const auto& [key, text] : *map) {
        size += (*this)(std::string_view(key)) + (*this)(std::string_view(text));
      }
      return size;
    }
    std::size_t operator()(const ObjectArray& objects) const {
      std::size_t size = headSize(objects.size());
      for (const Nested& object : objects) {
        // Each object costs the tag 27 head (2 bytes, as 27 is above 23), the 1-byte head of the
        // pair array, the class name as text, and the nested encoder's own map, sized recursively.
        size += headSize(cbor::kTagObject) + headSize(2) + headSize(object.className.size()) +
                object.className.size() + object.encoder->encodedSize();
      }
      return size;
    }
  };
  return std::visit(Visitor{}, item);
}

std::size_t KeyedEncoder::encodedSize() const {
  // The map head counts the entries; each entry adds its key as a text string and then its item.
  std::size_t size = headSize(entries_.size());
  for (const Entry& entry : entries_) {
    size += headSize(entry.key.size()) + entry.key.size() + itemSize(entry.item);
  }
  return size;
}

void KeyedEncoder::writeItem(cbor::Writer& writer, const Item& item) {
  struct Visitor {
    cbor::Writer& writer;
    void operator()(cbor::Null) const { writer.null(); }
    void operator()(bool value) const { writer.boolean(value); }
    void operator()(float value) const { writer.float32(value); }
    void operator()(double value) const { writer.float64(value); }
    void operator()(const Date& date) const {
      writer.tag(cbor::kTagEpochDate);
      // Whole seconds go as the shortest integer and all others as float64, by the same test
      // itemSize() used.
      if (std::optional<std::int64_t> whole = wholeSeconds(date.secondsSince1970)) {
        writer.int64(*whole);
      } else {
        writer.float64(date.secondsSince1970);
      }
    }
    void operator()(std::string_view text) const { writer.text(text); }
    void operator()(std::span<const std::uint8_t> bytes) const { writer.bytes(bytes); }
    void operator()(std::span<const std::string> texts) const {
      writer.arrayHeader(texts.size());
      for (const std::string& text : texts) writer.text(text);
    }
    void operator()(const StringMap* map) const {
      writer.mapHeader(map->size());
      for (const auto& [key, text] : *map) {
        writer.text(key);
        writer.text(text);
      }
    }
    void operator()(const ObjectArray& objects) const {
      writer.arrayHeader(objects.size());
      for (const Nested& object : objects) {
        // Each object becomes tag 27 around [class name, map of its entries], the shape
        // isNestedObject() accepts on decoding.
        writer.tag(cbor::kTagObject);
        writer.arrayHeader(2);
        writer.text(object.className);
        object.encoder->writeEntries(writer);
      }
    }
  };
  std::visit(Visitor{writer}, item);
}

void KeyedEncoder::writeEntries(cbor::Writer& writer) const {
  writer.mapHeader(entries_.size());
  for (const Entry& entry : entries_) {
    writer.text(entry.key);
    writeItem(writer, entry.item);
  }
}

void KeyedEncoder::finish(cbor::Writer& writer) const {
  // Computed before any write, so the assertion below can check the prediction against what was
  // actually appended.
  const std::size_t needed = writer.size() + encodedSize();
  // One allocation for the whole map, so a large byte string is copied
  // once; growth stays geometric when many objects go into one writer. A
  // writer that refers to large byte strings needs no room for them.
  if (!writer.isReferencing()) {
    const std::vector<std::uint8_t>& buffer = writer.buffer();
    // Example: with capacity 1000 and 1200 needed, 2000 is reserved; with 3000 needed, 3000 is
    // reserved.
    if (needed > buffer.capacity()) writer.reserve(std::max(needed, 2 * buffer.capacity()));
  }
  writeEntries(writer);
  // Also holds for a referencing writer, because its size() counts the referenced bytes.
  assert(writer.size() == needed);
}

// ---------------------------------------------------------------------------
// KeyedDecoder

KeyedDecoder::KeyedDecoder(cbor::Map map, bool requiresSecureCoding, std::string path)
    : map_(std::move(map)), requiresSecureCoding_(requiresSecureCoding), path_(std::move(path)) {}

bool KeyedDecoder::containsValueForKey(std::string_view key) const {
  // True even when the value is null, unlike find(), which treats null as absent.
  return std::any_of(map_.begin(), map_.end(),
                     [key](const auto& entry) { return entry.first == key; });
}

// The first entry with the key wins. An explicit null reads as missing, so every decode method
// returns its default for it.
cbor::Value* KeyedDecoder::find(std::string_view key) {
  for (auto& [entryKey, value] : map_) {
    if (entryKey == key) return value.isNull() ? nullptr : &value;
  }
  return nullptr;
}

std::string KeyedDecoder::describeKey(std::string_view key) const {
  return path_.empty() ? quoted(key) : path_ + "." + quoted(key);
}

bool KeyedDecoder::reject(std::string_view key, const cbor::Value& found,
                          std::string_view allowed) {
  // Without secure coding, a value of the wrong type is passed over silently and the caller
  // returns its default.
  if (!requiresSecureCoding_) return false;
  return rejectAt(describeKey(key), found, allowed);
}

bool KeyedDecoder::rejectAt(const std::string& path, const cbor::Value& found,
                            std::string_view allowed) {
  if (!requiresSecureCoding_) return false;
  // Only the first rejection is recorded; later ones still return true so that the caller stops.
  if (!error_) {
    error_ = corruptDataError(valueAt(path) + " is " + typeName(found) +
                              "; allowed: " + std::string(allowed));
  }
  return true;
}

void KeyedDecoder::adoptError(const KeyedDecoder& element) {
  if (error_) return;
  // An element decoder that failed without recording an error still marks this one, using the
  // element's path; an error already held here is kept.
  error_ = element.error_ ? *element.error_
                          : corruptDataError(valueAt(element.path_) + " could not be decoded");
}

template <typename T>
std::optional<T> KeyedDecoder::takeValue(std::string_view key, std::string_view allowed) {
  cbor::Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  // The value is moved out of the decoder's map, so a large string is not copied; the entry stays
  // in place, moved-from.
  if (auto* held = std::get_if<T>(&value->v)) return std::move(*held);
  reject(key, *value, allowed);
  return std::nullopt;
}

template <>
std::optional<std::string> KeyedDecoder::decodeObjectOfClass<std::string>(std::string_view key) {
  return takeValue<std::string>(key, "string");
}

template <>
std::optional<std::vector<std::uint8_t>>
KeyedDecoder::decodeObjectOfClass<std::vector<std::uint8_t>>(std::string_view key) {
  if (cbor::Value* value = find(key)) {
    // A byte string decoded in place is copied into an owned vector, because the result must own
    // its bytes; an owned byte string is moved by takeValue().
    if (auto* shared = std::get_if<cbor::SharedBytes>(&value->v)) {
      return std::vector<std::uint8_t>(shared->begin(), shared->end());
    }
  }
  return takeValue<cbor::Bytes>(key, "byte string");
}

template <>
std::optional<SharedBytes> KeyedDecoder::decodeObjectOfClass<SharedBytes>(std::string_view key) {
  cbor::Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  // Either form of byte string is accepted: the shared one is moved out, and an owned one is
  // wrapped.
  if (auto* shared = std::get_if<cbor::SharedBytes>(&value->v)) return std::move(*shared);
  if (auto* owned = std::get_if<cbor::Bytes>(&value->v)) return SharedBytes(std::move(*owned));
  reject(key, *value, "byte string");
  return std::nullopt;
}

template <>
std::optional<Date> KeyedDecoder::decodeObjectOfClass<Date>(std::string_view key) {
  cbor::Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  const cbor::Tagged* tagged = value->get<cbor::Tagged>();
  // Only tag 1 around an integer or a float counts. A negative integer goes through negativeValue,
  // so magnitude 9 becomes -10 seconds.
  if (tagged != nullptr && tagged->tag == cbor::kTagEpochDate && !tagged->item.isMovedFrom()) {
    const cbor::Value& seconds = *tagged->item;
    if (const auto* n = seconds.get<std::uint64_t>()) return Date{static_cast<double>(*n)};
    if (const auto* n = seconds.get<cbor::NegativeInt>())
      return Date{negativeValue<double>(n->magnitude)};
    if (const auto* f = seconds.get<cbor::Float>()) return Date{f->value};
  }
  reject(key, *value, "date (tag 1 around a number)");
  return std::nullopt;
}

std::optional<std::vector<std::string>> KeyedDecoder::decodeArrayOfStringsForKey(
    std::string_view key) {
  cbor::Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  auto* array = std::get_if<cbor::Array>(&value->v);
  if (array == nullptr) {
    reject(key, *value, "array of strings");
    return std::nullopt;
  }
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    if (auto* text = std::get_if<std::string>(&(*array)[i].v)) {
      texts.push_back(std::move(*text));
    } else if (rejectAt(describeKey(key) + "[" + std::to_string(i) + "]", (*array)[i], "string")) {
      return std::nullopt;
    }
  }
  return texts;
}

std::optional<StringMap> KeyedDecoder::decodeStringMapForKey(std::string_view key) {
  cbor::Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  auto* map = std::get_if<cbor::Map>(&value->v);
  if (map == nullptr) {
    reject(key, *value, "map of strings to strings");
    return std::nullopt;
  }
  StringMap texts;
  for (auto& [name, entry] : *map) {
    if (auto* text = std::get_if<std::string>(&entry.v)) {
      // insert_or_assign lets a later entry with the same name replace an earlier one. A
      // non-string value is dropped, or fails the whole map under secure coding.
      texts.insert_or_assign(name, std::move(*text));
    } else if (rejectAt(describeKey(key) + "." + quoted(std::string_view(name)), entry, "string")) {
      return std::nullopt;
    }
  }
  return texts;
}

bool KeyedDecoder::decodeBoolForKey(std::string_view key) {
  const cbor::Value* value = find(key);
  if (value == nullptr) return false;
  if (const bool* b = value->get<bool>()) return *b;
  // Numbers are read as booleans: any nonzero integer or float is true, and a negative integer is
  // never zero. NaN compares unequal to 0, so it reads as true.
  if (const auto* n = value->get<std::uint64_t>()) return *n != 0;
  if (value->get<cbor::NegativeInt>() != nullptr) return true;
  if (const auto* f = value->get<cbor::Float>()) return f->value != 0;
  reject(key, *value, "boolean");
  return false;
}

float KeyedDecoder::decodeFloatForKey(std::string_view key) {
  const cbor::Value* value = find(key);
  if (value == nullptr) return 0;
  // A float goes through roundToFloat, so out-of-range values become the nearest float or infinity
  // rather than being cast. Integers convert with the usual rounding, and booleans read as 1 or 0.
  if (const auto* f = value->get<cbor::Float>()) return roundToFloat(f->value);
  if (const auto* n = value->get<std::uint64_t>()) return static_cast<float>(*n);
  if (const auto* n = value->get<cbor::NegativeInt>()) return negativeValue<float>(n->magnitude);
  if (const bool* b = value->get<bool>()) return *b ? 1.0f : 0.0f;
  reject(key, *value, "number");
  return 0;
}

double KeyedDecoder::decodeDoubleForKey(std::string_view key) {
  const cbor::Value* value = find(key);
  if (value == nullptr) return 0;
  // The double is returned as decoded, whatever width the item was encoded in.
  if (const auto* f = value->get<cbor::Float>()) return f->value;
  if (const auto* n = value->get<std::uint64_t>()) return static_cast<double>(*n);
  if (const auto* n = value->get<cbor::NegativeInt>()) return negativeValue<double>(n->magnitude);
  if (const bool* b = value->get<bool>()) return *b ? 1.0 : 0.0;
  reject(key, *value, "number");
  return 0;
}

Result<cbor::Map> KeyedDecoder::nestedObjectMap(const cbor::Value& value,
                                                std::string_view className, std::string_view path) {
  if (!isNestedObject(value, className)) return notNestedObjectError(value, className, path);
  // This overload copies the map deeply out of the const tree.
  return mapOfNestedObject(value);
}

Result<cbor::Map> KeyedDecoder::nestedObjectMap(cbor::Value&& value, std::string_view className,
                                                std::string_view path) {
  if (!isNestedObject(value, className)) return notNestedObjectError(value, className, path);
  // `value` owns all of its tree and is the caller's to give up: the map,
  // and any large byte string in it, is moved, not copied.
  return std::move(mapOfNestedObject(value));
}

std::optional<std::vector<KeyedDecoder>> KeyedDecoder::elementDecoders(std::string_view key,
                                                                       std::string_view className) {
  cbor::Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  auto* array = std::get_if<cbor::Array>(&value->v);
  if (array == nullptr) {
    reject(key, *value, "array of " + std::string(className));
    return std::nullopt;
  }
  std::vector<KeyedDecoder> decoders;
  decoders.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    std::string path = describeKey(key) + "[" + std::to_string(i) + "]";
    // Each element is moved out of the array once its shape has been checked. An element that
    // fails stays in place, but the elements before it have already been moved out.
    Result<cbor::Map> map = nestedObjectMap(std::move((*array)[i]), className, path);
    if (!map.ok()) {
      // Without secure coding, a bad element is skipped, so the decoders no longer line up with
      // array positions; each one's path still carries its own index.
      if (!requiresSecureCoding_) continue;
      // With secure coding, the first error is kept and no decoders are returned.
      if (!error_) error_ = map.error();
      return std::nullopt;
    }
    // Each element decoder inherits the secure-coding setting and gets its own path for error
    // messages.
    decoders.emplace_back(std::move(*map), requiresSecureCoding_, std::move(path));
  }
  return decoders;
}

}  // namespace scriva::platform
