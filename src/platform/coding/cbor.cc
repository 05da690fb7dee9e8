// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor.h"

#include <cbor.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

namespace scriva::platform::cbor {

bool operator==(const Tagged& a, const Tagged& b) {
  if (a.tag != b.tag) return false;
  if (a.item == nullptr || b.item == nullptr) return a.item == b.item;
  return *a.item == *b.item;
}

bool operator==(const Value& a, const Value& b) { return a.v == b.v; }

const Value* Value::find(std::string_view key) const {
  const Map* map = get<Map>();
  if (map == nullptr) return nullptr;
  for (const auto& [entryKey, entryValue] : *map) {
    if (entryKey == key) return &entryValue;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

constexpr std::uint8_t kMajorUnsigned = 0;
constexpr std::uint8_t kMajorNegative = 1;
constexpr std::uint8_t kMajorBytes = 2;
constexpr std::uint8_t kMajorText = 3;
constexpr std::uint8_t kMajorArray = 4;
constexpr std::uint8_t kMajorMap = 5;
constexpr std::uint8_t kMajorTag = 6;
constexpr std::uint8_t kMajorSimple = 7;  // also floats

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The half-precision bits of `value` when it is exactly representable at
// 16 bits (NaN and the infinities included), otherwise nothing.
std::optional<std::uint16_t> exactHalf(double value) {
  if (std::isnan(value)) return std::uint16_t{0x7e00};
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  if (std::isinf(value)) return static_cast<std::uint16_t>(sign | 0x7c00);
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return sign;
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
  if (exponent > 16) return std::nullopt;                    // above 65504
  if (exponent >= -13) {
    // Normal: 1.m * 2^(exponent - 1), ten bits of m.
    const double scaled = fraction * 2048.0;  // in [1024, 2048)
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

// Heads are always written in their shortest form.
void writeHead(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t value) {
  const auto initial = static_cast<std::uint8_t>(major << 5);
  if (value < 24) {
    out.push_back(static_cast<std::uint8_t>(initial | value));
  } else if (value <= 0xff) {
    out.push_back(initial | 24);
    appendBigEndian(out, value, 1);
  } else if (value <= 0xffff) {
    out.push_back(initial | 25);
    appendBigEndian(out, value, 2);
  } else if (value <= 0xffffffff) {
    out.push_back(initial | 26);
    appendBigEndian(out, value, 4);
  } else {
    out.push_back(initial | 27);
    appendBigEndian(out, value, 8);
  }
}

}  // namespace

void Writer::null() { buffer_.push_back(0xf6); }

void Writer::boolean(bool value) { buffer_.push_back(value ? 0xf5 : 0xf4); }

void Writer::unsignedInt(std::uint64_t value) { writeHead(buffer_, kMajorUnsigned, value); }

void Writer::negativeInt(std::uint64_t magnitude) { writeHead(buffer_, kMajorNegative, magnitude); }

void Writer::int64(std::int64_t value) {
  if (value >= 0) {
    unsignedInt(static_cast<std::uint64_t>(value));
  } else {
    // -1 - value, computed without overflow for INT64_MIN.
    negativeInt(~static_cast<std::uint64_t>(value));
  }
}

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

void Writer::bytes(std::span<const std::uint8_t> value) {
  writeHead(buffer_, kMajorBytes, value.size());
  if (isReferencing_ && value.size() >= kReferencedBytesMinimum) {
    references_.push_back({buffer_.size(), value});
    referencedBytes_ += value.size();
    return;
  }
  buffer_.insert(buffer_.end(), value.begin(), value.end());
}

std::vector<std::span<const std::uint8_t>> Writer::pieces() const {
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(2 * references_.size() + 1);
  const std::span<const std::uint8_t> own(buffer_);
  std::size_t from = 0;
  for (const Reference& reference : references_) {
    if (reference.at > from) pieces.push_back(own.subspan(from, reference.at - from));
    pieces.push_back(reference.bytes);
    from = reference.at;
  }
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
    void operator()(const Float& f) const {
      // Keep the width the item was read with, as far as the value allows.
      if (f.bits <= 16) {
        if (std::optional<std::uint16_t> half = exactHalf(f.value)) {
          writer.buffer_.push_back(0xf9);
          appendBigEndian(writer.buffer_, *half, 2);
          return;
        }
      }
      if (f.bits <= 32 &&
          (std::isnan(f.value) || static_cast<double>(static_cast<float>(f.value)) == f.value)) {
        writer.float32(static_cast<float>(f.value));
        return;
      }
      writer.float64(f.value);
    }
    void operator()(const std::string& s) const { writer.text(s); }
    void operator()(const Bytes& b) const { writer.bytes(b); }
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
      if (t.item != nullptr) {
        writer.value(*t.item);
      } else {
        writer.null();
      }
    }
  };
  std::visit(Visitor{*this}, value.v);
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// Bytes of a head (initial byte and argument) from its initial byte.
std::size_t headLength(std::uint8_t initial) {
  switch (initial & 0x1f) {
    case 24:
      return 2;
    case 25:
      return 3;
    case 26:
      return 5;
    case 27:
      return 9;
    default:
      return 1;
  }
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF. Returns the offset of the first bad byte, or nothing.
std::optional<std::size_t> firstInvalidUtf8(const std::uint8_t* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t lead = text[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      extra = 2;
      if (lead == 0xe0) low = 0xa0;   // overlong
      if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      extra = 3;
      if (lead == 0xf0) low = 0x90;   // overlong
      if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
    } else {
      return i;
    }
    if (length - i <= extra) return i;
    if (text[i + 1] < low || text[i + 1] > high) return i;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((text[i + k] & 0xc0) != 0x80) return i;
    }
    i += extra + 1;
  }
  return std::nullopt;
}

std::string quotedKey(std::string_view key) {
  constexpr std::size_t kMaxShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < key.size() && i < kMaxShown; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (key.size() > kMaxShown) out += "...";
  return out + "\"";
}

// Builds the Value tree from libcbor's streaming callbacks. Containers that
// are still open live on an explicit stack, so the input decides how much
// data is stacked but never how deep the C++ stack goes.
class TreeBuilder {
 public:
  TreeBuilder(std::span<const std::uint8_t> input, const DecodeLimits& limits)
      : input_(input), limits_(limits) {}
  // `input` is the vector that `input_` views; its buffer may become the
  // value of the byte string that fills most of it.
  TreeBuilder(std::vector<std::uint8_t>& input, const DecodeLimits& limits)
      : input_(input), limits_(limits), adoptable_(&input) {}

  Result<Value> run();

  // libcbor callbacks.
  void onUnsigned(std::uint64_t value) {
    if (beginItem(kMajorUnsigned)) emit(Value{value});
  }
  void onNegative(std::uint64_t magnitude) {
    if (beginItem(kMajorNegative)) emit(Value{NegativeInt{magnitude}});
  }
  void onBytes(const std::uint8_t* data, std::size_t length);
  void onText(const std::uint8_t* data, std::size_t length);
  void onIndefiniteBytes() { openIndefiniteString(kMajorBytes); }
  void onIndefiniteText() { openIndefiniteString(kMajorText); }
  void onArray(std::size_t count) { openContainer(Frame::kArray, count); }
  void onIndefiniteArray() { openIndefinite(Frame::kArray); }
  void onMap(std::size_t count) { openContainer(Frame::kMap, count); }
  void onIndefiniteMap() { openIndefinite(Frame::kMap); }
  void onTag(std::uint64_t tag);
  void onHalf(float value) { onFloat(value, 16); }
  void onSingle(float value) { onFloat(value, 32); }
  void onDouble(double value) { onFloat(value, 64); }
  void onFloat(double value, int bits) {
    if (beginItem(kMajorSimple)) emit(Value{Float{value, bits}});
  }
  void onNull() {
    if (beginItem(kMajorSimple)) emit(Value{Null{}});
  }
  void onUndefined() { fail("the simple value undefined is not supported"); }
  void onBoolean(bool value) {
    if (beginItem(kMajorSimple)) emit(Value{value});
  }
  void onBreak();
  void onOutOfMemory() { fail("out of memory"); }

 private:
  struct Frame {
    enum Kind { kArray, kMap, kTag, kBytes, kText };
    Kind kind = kArray;
    bool isIndefinite = false;
    // Items still to come in a definite array or map (keys and values
    // counted separately).
    std::uint64_t remaining = 0;
    std::uint64_t tag = 0;
    Value value;  // Array, Map, Bytes or std::string being built
    // Maps: the key read and waiting for its value.
    std::optional<std::string> pendingKey;
    // Maps with many entries: the keys seen, for the duplicate check.
    std::unordered_set<std::string> keys;
  };

  // Linear scan below this many entries; a hash set from there on.
  static constexpr std::size_t kLinearKeyScan = 16;
  // Smallest byte string that takes over the input's buffer; below it a
  // copy is as cheap.
  static constexpr std::size_t kAdoptedBytesMinimum = 64 * 1024;

  bool failed() const { return error_.has_value(); }
  void fail(const std::string& what) { failAt(itemOffset_, what); }
  void failAt(std::size_t offset, const std::string& what) {
    if (error_) return;
    Error error;
    error.domain = std::string(kCocoaErrorDomain);
    error.code = kReadCorruptErrorCode;
    error.localizedDescription = "CBOR: " + what + " at byte offset " + std::to_string(offset);
    error_ = std::move(error);
  }
  std::size_t bytesLeftAfterHead() const {
    return input_.size() - itemOffset_ - headLength(input_[itemOffset_]);
  }
  // Accounts for one more item that `needed` further items must follow;
  // fails when the input cannot hold them.
  bool owe(std::uint64_t needed);
  // Called at the head of every item except the chunks of an indefinite
  // string. Checks where the item stands and counts it against its parent.
  bool beginItem(int major);
  // Every array, map, tag and indefinite string counts as one level, also
  // an empty one.
  bool checkDepth();
  void push(Frame frame);
  void openContainer(Frame::Kind kind, std::uint64_t count);
  void openIndefinite(Frame::Kind kind);
  void openIndefiniteString(int major);
  bool appendChunk(Frame::Kind kind, const std::uint8_t* data, std::size_t length);
  // Delivers a finished item to the open container, closing every
  // container that it completes.
  void emit(Value value);
  // Adds a finished item to `frame`; true when the frame is complete.
  bool addTo(Frame& frame, Value&& value);
  bool checkKey(Frame& frame, const std::string& key);

  std::span<const std::uint8_t> input_;
  const DecodeLimits& limits_;
  std::size_t itemOffset_ = 0;
  std::vector<Frame> stack_;
  // Items the open containers still expect in total (each takes at least
  // one byte), so no declared count can exceed the bytes that are left.
  std::uint64_t owed_ = 0;
  // Moves the adopted byte string to the front of its buffer and cuts the
  // buffer to it, once nothing more is read from the input.
  void settleAdoptedBytes();

  std::optional<Value> root_;
  std::optional<Error> error_;
  // The input's vector while its buffer may still be adopted.
  std::vector<std::uint8_t>* adoptable_ = nullptr;
  // The byte string whose value holds the whole input buffer for now.
  const std::uint8_t* adoptedData_ = nullptr;
  std::size_t adoptedLength_ = 0;
};

bool TreeBuilder::owe(std::uint64_t needed) {
  const std::uint64_t left = bytesLeftAfterHead();
  if (needed > left || owed_ + needed > left) {
    fail("declared count of " + std::to_string(needed) + " items (with " + std::to_string(owed_) +
         " more still owed) does not fit in the " + std::to_string(left) + " bytes left");
    return false;
  }
  owed_ += needed;
  return true;
}

bool TreeBuilder::beginItem(int major) {
  if (failed()) return false;
  if (stack_.empty()) return true;
  Frame& top = stack_.back();
  if (top.kind == Frame::kBytes || top.kind == Frame::kText) {
    fail("an indefinite-length string holds an item that is not a definite string of its type");
    return false;
  }
  if (top.kind == Frame::kMap && !top.pendingKey && major != kMajorText) {
    fail("map key is not a text string");
    return false;
  }
  if (!top.isIndefinite) --owed_;
  return true;
}

bool TreeBuilder::checkDepth() {
  if (stack_.size() >= limits_.maxDepth) {
    fail("nesting deeper than " + std::to_string(limits_.maxDepth));
    return false;
  }
  return true;
}

void TreeBuilder::push(Frame frame) {
  if (!checkDepth()) return;
  stack_.push_back(std::move(frame));
}

void TreeBuilder::openContainer(Frame::Kind kind, std::uint64_t count) {
  if (!beginItem(kind == Frame::kArray ? kMajorArray : kMajorMap) || !checkDepth()) return;
  const std::uint64_t left = bytesLeftAfterHead();
  if (count > left) {
    fail("declared count " + std::to_string(count) + " is more than the " + std::to_string(left) +
         " bytes left");
    return;
  }
  const std::uint64_t items = kind == Frame::kMap ? 2 * count : count;
  if (!owe(items)) return;
  Frame frame;
  frame.kind = kind;
  frame.remaining = items;
  // The reservation is bounded by the bytes that are left, see owe().
  if (kind == Frame::kArray) {
    Array array;
    array.reserve(count);
    frame.value.v = std::move(array);
  } else {
    Map map;
    map.reserve(count);
    frame.value.v = std::move(map);
  }
  if (count == 0) {
    emit(std::move(frame.value));
    return;
  }
  push(std::move(frame));
}

void TreeBuilder::openIndefinite(Frame::Kind kind) {
  if (!beginItem(kind == Frame::kArray ? kMajorArray : kMajorMap)) return;
  if (!owe(1)) return;  // the break
  Frame frame;
  frame.kind = kind;
  frame.isIndefinite = true;
  if (kind == Frame::kArray) {
    frame.value.v = Array{};
  } else {
    frame.value.v = Map{};
  }
  push(std::move(frame));
}

void TreeBuilder::openIndefiniteString(int major) {
  if (!beginItem(major)) return;
  if (!owe(1)) return;  // the break
  Frame frame;
  frame.isIndefinite = true;
  if (major == kMajorBytes) {
    frame.kind = Frame::kBytes;
    frame.value.v = Bytes{};
  } else {
    frame.kind = Frame::kText;
    frame.value.v = std::string{};
  }
  push(std::move(frame));
}

void TreeBuilder::onTag(std::uint64_t tag) {
  if (!beginItem(kMajorTag)) return;
  if (!owe(1)) return;
  Frame frame;
  frame.kind = Frame::kTag;
  frame.tag = tag;
  frame.remaining = 1;
  push(std::move(frame));
}

bool TreeBuilder::appendChunk(Frame::Kind kind, const std::uint8_t* data, std::size_t length) {
  if (failed()) return true;
  if (stack_.empty()) return false;
  Frame& top = stack_.back();
  if (top.kind != Frame::kBytes && top.kind != Frame::kText) return false;
  if (top.kind != kind) {
    fail("an indefinite-length string holds a chunk of another type");
    return true;
  }
  if (kind == Frame::kBytes) {
    Bytes& bytes = std::get<Bytes>(top.value.v);
    bytes.insert(bytes.end(), data, data + length);
  } else {
    std::get<std::string>(top.value.v).append(reinterpret_cast<const char*>(data), length);
  }
  return true;
}

void TreeBuilder::onBytes(const std::uint8_t* data, std::size_t length) {
  if (appendChunk(Frame::kBytes, data, length)) return;
  if (!beginItem(kMajorBytes)) return;
  // At most one string can fill more than half of the input. Moving the
  // vector keeps its buffer where it is, so input_ stays valid; the bytes
  // are moved into place when the decoding is done.
  if (adoptable_ != nullptr && length >= kAdoptedBytesMinimum && length > input_.size() / 2) {
    adoptedData_ = data;
    adoptedLength_ = length;
    Bytes whole = std::move(*adoptable_);
    adoptable_ = nullptr;
    emit(Value{std::move(whole)});
    return;
  }
  emit(Value{Bytes(data, data + length)});
}

void TreeBuilder::settleAdoptedBytes() {
  if (adoptedData_ == nullptr || !root_) return;
  std::vector<Value*> pending = {&*root_};
  while (!pending.empty()) {
    Value* value = pending.back();
    pending.pop_back();
    if (auto* bytes = std::get_if<Bytes>(&value->v)) {
      if (bytes->data() == input_.data()) {
        std::memmove(bytes->data(), adoptedData_, adoptedLength_);
        bytes->resize(adoptedLength_);
        return;
      }
    } else if (auto* array = std::get_if<Array>(&value->v)) {
      for (Value& item : *array) pending.push_back(&item);
    } else if (auto* map = std::get_if<Map>(&value->v)) {
      for (auto& entry : *map) pending.push_back(&entry.second);
    } else if (auto* tagged = std::get_if<Tagged>(&value->v)) {
      // emit() made the item as a non-const Value, and the tree is still
      // this builder's alone.
      pending.push_back(const_cast<Value*>(tagged->item.get()));
    }
  }
}

void TreeBuilder::onText(const std::uint8_t* data, std::size_t length) {
  if (std::optional<std::size_t> bad = firstInvalidUtf8(data, length)) {
    failAt(itemOffset_ + headLength(input_[itemOffset_]) + *bad, "text is not valid UTF-8");
    return;
  }
  if (appendChunk(Frame::kText, data, length)) return;
  if (beginItem(kMajorText)) emit(Value{std::string(reinterpret_cast<const char*>(data), length)});
}

void TreeBuilder::onBreak() {
  if (failed()) return;
  if (stack_.empty() || !stack_.back().isIndefinite) {
    fail("break outside an indefinite-length item");
    return;
  }
  if (stack_.back().pendingKey) {
    fail("map ends between a key and its value");
    return;
  }
  --owed_;
  Value value = std::move(stack_.back().value);
  stack_.pop_back();
  emit(std::move(value));
}

bool TreeBuilder::checkKey(Frame& frame, const std::string& key) {
  Map& map = std::get<Map>(frame.value.v);
  bool isDuplicate = false;
  if (map.size() < kLinearKeyScan) {
    for (const auto& entry : map) {
      if (entry.first == key) isDuplicate = true;
    }
  } else {
    if (frame.keys.empty()) {
      for (const auto& entry : map) frame.keys.insert(entry.first);
    }
    isDuplicate = !frame.keys.insert(key).second;
  }
  if (isDuplicate) {
    fail("duplicate map key " + quotedKey(key));
    return false;
  }
  return true;
}

bool TreeBuilder::addTo(Frame& frame, Value&& value) {
  switch (frame.kind) {
    case Frame::kArray:
      std::get<Array>(frame.value.v).push_back(std::move(value));
      break;
    case Frame::kMap:
      if (!frame.pendingKey) {
        std::string& key = std::get<std::string>(value.v);  // beginItem checked the type
        if (!checkKey(frame, key)) return false;
        frame.pendingKey = std::move(key);
        // A key alone never completes a map.
        if (!frame.isIndefinite) --frame.remaining;
        return false;
      }
      std::get<Map>(frame.value.v).emplace_back(std::move(*frame.pendingKey), std::move(value));
      frame.pendingKey.reset();
      break;
    case Frame::kTag:
      frame.value.v = Tagged{frame.tag, std::make_shared<Value>(std::move(value))};
      return true;
    case Frame::kBytes:
    case Frame::kText:
      return false;  // chunks never arrive here
  }
  if (frame.isIndefinite) return false;
  return --frame.remaining == 0;
}

void TreeBuilder::emit(Value value) {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (!addTo(top, std::move(value)) || failed()) return;
    value = std::move(top.value);
    stack_.pop_back();
  }
  root_ = std::move(value);
}

// Trampolines from libcbor's C callbacks to the builder. No exception may
// unwind through libcbor's C frames: an allocation failure becomes a
// decoding error.
template <auto Member, typename... Args>
void call(void* context, Args... args) {
  TreeBuilder& builder = *static_cast<TreeBuilder*>(context);
  try {
    (builder.*Member)(args...);
  } catch (const std::exception&) {
    builder.onOutOfMemory();
  }
}

const cbor_callbacks& treeCallbacks() {
  static const cbor_callbacks callbacks = [] {
    using B = TreeBuilder;
    cbor_callbacks c = cbor_empty_callbacks;
    c.uint8 = call<&B::onUnsigned, std::uint8_t>;
    c.uint16 = call<&B::onUnsigned, std::uint16_t>;
    c.uint32 = call<&B::onUnsigned, std::uint32_t>;
    c.uint64 = call<&B::onUnsigned, std::uint64_t>;
    c.negint8 = call<&B::onNegative, std::uint8_t>;
    c.negint16 = call<&B::onNegative, std::uint16_t>;
    c.negint32 = call<&B::onNegative, std::uint32_t>;
    c.negint64 = call<&B::onNegative, std::uint64_t>;
    // libcbor's field names are crossed: byte_string_start is the
    // indefinite start and byte_string a definite string (or chunk).
    c.byte_string = call<&B::onBytes, cbor_data, std::size_t>;
    c.byte_string_start = call<&B::onIndefiniteBytes>;
    c.string = call<&B::onText, cbor_data, std::size_t>;
    c.string_start = call<&B::onIndefiniteText>;
    c.array_start = call<&B::onArray, std::size_t>;
    c.indef_array_start = call<&B::onIndefiniteArray>;
    c.map_start = call<&B::onMap, std::size_t>;
    c.indef_map_start = call<&B::onIndefiniteMap>;
    c.tag = call<&B::onTag, std::uint64_t>;
    c.float2 = call<&B::onHalf, float>;
    c.float4 = call<&B::onSingle, float>;
    c.float8 = call<&B::onDouble, double>;
    c.undefined = call<&B::onUndefined>;
    c.null = call<&B::onNull>;
    c.boolean = call<&B::onBoolean, bool>;
    c.indef_break = call<&B::onBreak>;
    return c;
  }();
  return callbacks;
}

Result<Value> TreeBuilder::run() {
  if (input_.size() > limits_.maxInputBytes) {
    failAt(0, "input of " + std::to_string(input_.size()) + " bytes is over the limit of " +
                  std::to_string(limits_.maxInputBytes));
    return *error_;
  }
  std::size_t offset = 0;
  while (!root_ && !failed()) {
    itemOffset_ = offset;
    if (offset == input_.size()) {
      fail("input ends inside an item");
      break;
    }
    // libcbor 0.8 refuses tags 6 to 20 in their one-byte form (0xc6 to
    // 0xd4), which are well-formed and what the Writer emits for them.
    if (const std::uint8_t initial = input_[offset]; initial >= 0xc6 && initial <= 0xd4) {
      call<&TreeBuilder::onTag, std::uint64_t>(this, initial - 0xc0u);
      offset += 1;
      continue;
    }
    const cbor_decoder_result result =
        cbor_stream_decode(input_.data() + offset, input_.size() - offset, &treeCallbacks(), this);
    if (result.status == CBOR_DECODER_NEDATA) {
      fail("item runs past the end of the input");
      break;
    }
    if (result.status != CBOR_DECODER_FINISHED) {
      char what[64];
      std::snprintf(what, sizeof what, "malformed or unsupported initial byte 0x%02x",
                    input_[offset]);
      fail(what);
      break;
    }
    offset += result.read;
  }
  if (!failed() && offset != input_.size()) {
    failAt(offset, std::to_string(input_.size() - offset) + " trailing bytes after the item");
  }
  if (failed()) return *error_;
  settleAdoptedBytes();
  return std::move(*root_);
}

}  // namespace

Result<Value> decode(std::span<const std::uint8_t> input, const DecodeLimits& limits) {
  TreeBuilder builder(input, limits);
  return builder.run();
}

Result<Value> decode(std::vector<std::uint8_t>&& input, const DecodeLimits& limits) {
  TreeBuilder builder(input, limits);
  return builder.run();
}

}  // namespace scriva::platform::cbor
