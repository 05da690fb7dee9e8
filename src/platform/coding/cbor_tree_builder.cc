// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor_tree_builder.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/utf8.h"

namespace scriva::platform::cbor::internal {

namespace {

// Renders a key for an error message: at most 40 bytes are shown, control bytes, the quote, the
// backslash and DEL become \xNN, and "..." marks a cut. For example, the key a"b becomes "a\x22b".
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

// Longest string that std::string keeps inside itself, without a block.
const std::size_t kInlineStringCapacity = std::string().capacity();

// What one more key costs the duplicate index of a large map, besides the
// heap's overhead and the key's own block: its node (the string, the hash
// and the link) and its share of the bucket array, which is reallocated as
// the index grows.
constexpr std::uint64_t kKeyIndexEntryBytes = sizeof(std::string) + 4 * sizeof(void*);

}  // namespace

// The offset goes after the message, so a decoding that stops 10 bytes into a 13-byte input reads
// "CBOR: 3 trailing bytes after the item at byte offset 10".
Error malformedAt(std::size_t offset, const std::string& what) {
  Error error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kReadCorruptErrorCode;
  error.localizedDescription = "CBOR: " + what + " at byte offset " + std::to_string(offset);
  return error;
}

// Only the first error is kept. Later failures, including those that follow from the first, are
// dropped, so the message names where decoding first went wrong.
void TreeBuilder::failAt(std::size_t offset, const std::string& what) {
  if (error_) return;
  error_ = malformedAt(offset, what);
}

// Called once streaming has stopped, when the builder has either failed or set its root.
Result<Value> TreeBuilder::finish() {
  if (error_) return *error_;
  return std::move(*root_);
}

// Wraps the byte budget with a message. For example, a declared 1000 items with 3 bytes left fails
// here, and nothing is reserved for them.
bool TreeBuilder::owe(std::uint64_t needed) {
  if (budget_.owe(needed)) return true;
  fail("declared count of " + std::to_string(needed) + " items (with " +
       std::to_string(budget_.owed()) + " more still owed) does not fit in the " +
       std::to_string(budget_.bytesLeftAfterHead()) + " bytes left");
  return false;
}

bool TreeBuilder::spendBlock(std::uint64_t bytes) {
  if (memory_.spendBlock(bytes)) return true;
  fail("the decoded items would take more than " + std::to_string(memory_.limit()) +
       " bytes of memory (" + std::to_string(memory_.spent()) + " taken)");
  return false;
}

// A string short enough for std::string's inline buffer needs no block of its own; its Value is
// charged with its container. A longer one is charged its length plus one for the terminating
// null. With an inline capacity of 15, a 16-byte key costs 17 bytes plus the 16 bytes of overhead.
bool TreeBuilder::spendString(std::size_t length) {
  return length <= kInlineStringCapacity || spendBlock(std::uint64_t{length} + 1);
}

template <typename Items>
bool TreeBuilder::roomForOneMore(Items& items) {
  // Definite containers were reserved to their declared count, so only indefinite ones reach the
  // growth below. Their capacity is grown explicitly, 0, 4, 8, 16 and so on, so the charge matches
  // the block that reserve() makes.
  if (items.size() < items.capacity()) return true;
  // Every block is charged in full and the old one is never refunded: the
  // sum stays below twice the last block, and covers the moment when the
  // old and the new block are both held.
  const std::size_t capacity = items.capacity() == 0 ? 4 : 2 * items.capacity();
  if (!spendBlock(std::uint64_t{capacity} * sizeof(typename Items::value_type))) return false;
  items.reserve(capacity);
  return true;
}

// Runs at the head of every item except string chunks. It checks that the item may go in the open
// container, and for a definite container it pays for one owed item. An indefinite container owes
// only its break, so its contents pay nothing.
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
  if (!top.isIndefinite) budget_.pay();
  return true;
}

bool TreeBuilder::checkDepth() {
  // The stack holds the open containers. With maxDepth 16, opening a 17th nested one fails.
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
  // beginItem comes first, so that this item is paid for in its parent before its own contents are
  // owed.
  if (!beginItem(kind == Frame::kArray ? kMajorArray : kMajorMap) || !checkDepth()) return;
  const std::uint64_t left = budget_.bytesLeftAfterHead();
  // Checking count against the bytes left first keeps 2 * count, and count * slot below, from
  // overflowing.
  if (count > left) {
    fail("declared count " + std::to_string(count) + " is more than the " + std::to_string(left) +
         " bytes left");
    return;
  }
  // A map owes a key and a value per entry: 3 entries owe 6 items.
  const std::uint64_t items = kind == Frame::kMap ? 2 * count : count;
  if (!owe(items)) return;
  // The reservation is bounded by the bytes that are left, see owe(), and
  // by the memory budget.
  const std::uint64_t slot = kind == Frame::kArray ? sizeof(Value) : sizeof(Map::value_type);
  if (count > 0 && !spendBlock(count * slot)) return;
  Frame frame;
  frame.kind = kind;
  frame.remaining = items;
  if (kind == Frame::kArray) {
    Array array;
    array.reserve(count);
    frame.value.v = std::move(array);
  } else {
    Map map;
    map.reserve(count);
    frame.value.v = std::move(map);
  }
  // An empty container completes at once, since no item will arrive to finish it.
  if (count == 0) {
    emit(std::move(frame.value));
    return;
  }
  push(std::move(frame));
}

// An indefinite container owes only its break and reserves nothing; its items are charged as
// roomForOneMore grows it.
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

// Chunks of the string arrive through onBytes or onText and are appended by appendChunk; the break
// ends it.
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

// The Value that Indirect will hold is charged before the tagged item exists. The frame completes
// with its one item.
void TreeBuilder::onTag(std::uint64_t tag) {
  if (!beginItem(kMajorTag)) return;
  if (!owe(1)) return;
  if (!spendBlock(sizeof(Value))) return;  // the tagged item, held by Indirect
  Frame frame;
  frame.kind = Frame::kTag;
  frame.tag = tag;
  frame.remaining = 1;
  push(std::move(frame));
}

// Returns true when the event was taken as a chunk, or when it is ignored after a failure. Returns
// false when the caller must treat it as a standalone string.
bool TreeBuilder::appendChunk(Frame::Kind kind, const std::uint8_t* data, std::size_t length) {
  if (failed()) return true;
  if (stack_.empty()) return false;
  Frame& top = stack_.back();
  if (top.kind != Frame::kBytes && top.kind != Frame::kText) return false;
  if (top.kind != kind) {
    fail("an indefinite-length string holds a chunk of another type");
    return true;
  }
  // The string grows by doubling, each new block charged in full.
  const auto grow = [&](auto& string, std::uint64_t extra) {
    const std::size_t needed = string.size() + length;
    if (needed <= string.capacity()) return true;
    // For example, with a capacity of 100, a chunk that makes 150 bytes grows the capacity to 200,
    // while one that makes 300 grows it to exactly 300. Text adds one byte for the terminator.
    const std::size_t capacity = std::max(needed, 2 * string.capacity());
    if (!spendBlock(capacity + extra)) return false;
    string.reserve(capacity);
    return true;
  };
  if (kind == Frame::kBytes) {
    Bytes& bytes = std::get<Bytes>(top.value.v);
    if (grow(bytes, 0)) bytes.insert(bytes.end(), data, data + length);
  } else {
    std::string& text = std::get<std::string>(top.value.v);
    if (grow(text, 1)) text.append(reinterpret_cast<const char*>(data), length);
  }
  return true;
}

// The order of the cases matters. A chunk is appended to its string first. Otherwise borrowing,
// which costs the tree nothing, is tried, then adoption, and only then a charged copy. An empty
// copy allocates nothing, so it is not charged.
void TreeBuilder::onBytes(const std::uint8_t* data, std::size_t length) {
  if (appendChunk(Frame::kBytes, data, length)) return;
  if (!beginItem(kMajorBytes)) return;
  if (std::optional<SharedBytes> borrowed = adoption_.borrow(data, length)) {
    emit(Value{std::move(*borrowed)});
    return;
  }
  if (std::optional<Bytes> whole = adoption_.adopt(data, length)) {
    emit(Value{std::move(*whole)});
    return;
  }
  if (length > 0 && !spendBlock(length)) return;
  emit(Value{Bytes(data, data + length)});
}

void TreeBuilder::onText(const std::uint8_t* data, std::size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  // Each chunk is checked on its own. The error offset is the end of the head plus the index of
  // the bad byte.
  if (std::optional<std::size_t> bad = firstInvalidUtf8(text)) {
    failAt(budget_.headEnd() + *bad, "text is not valid UTF-8");
    return;
  }
  if (appendChunk(Frame::kText, data, length)) return;
  if (beginItem(kMajorText) && spendString(length)) emit(Value{std::string(text)});
}

// The break pays the item owed when the container was opened, then the finished container goes to
// its parent.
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
  budget_.pay();
  Value value = std::move(stack_.back().value);
  stack_.pop_back();
  emit(std::move(value));
}

bool TreeBuilder::checkKey(Frame& frame, const std::string& key) {
  Map& map = std::get<Map>(frame.value.v);
  bool isDuplicate = false;
  // Small maps are scanned linearly. The first key beyond kLinearKeyScan builds a hash index of
  // all the keys so far, and later keys are added to it, each charged to the memory budget. A
  // failed insert means the key is a duplicate.
  if (map.size() < kLinearKeyScan) {
    for (const auto& entry : map) {
      if (entry.first == key) isDuplicate = true;
    }
  } else {
    // The index holds a copy of every key. Adds `indexed`; false when it
    // was there already or the budget is spent.
    const auto index = [&](const std::string& indexed) {
      return spendBlock(kKeyIndexEntryBytes) && spendString(indexed.size()) &&
             frame.keys.insert(indexed).second;
    };
    if (frame.keys.empty()) {
      for (const auto& entry : map) {
        if (!index(entry.first)) return false;  // only the budget: the keys are distinct
      }
    }
    isDuplicate = !index(key);
    if (failed()) return false;
  }
  if (isDuplicate) {
    fail("duplicate map key " + quotedKey(key));
    return false;
  }
  return true;
}

// Returns true when the frame is complete and must be passed to its parent. A map counts each key
// and each value, so for two entries remaining goes 4, 3, 2, 1, 0, and it completes on the last
// value.
bool TreeBuilder::addTo(Frame& frame, Value&& value) {
  switch (frame.kind) {
    case Frame::kArray: {
      Array& array = std::get<Array>(frame.value.v);
      if (!roomForOneMore(array)) return false;
      array.push_back(std::move(value));
      break;
    }
    case Frame::kMap:
      if (!frame.pendingKey) {
        std::string& key = std::get<std::string>(value.v);  // beginItem checked the type
        if (!checkKey(frame, key)) return false;
        frame.pendingKey = std::move(key);
        // A key alone never completes a map.
        if (!frame.isIndefinite) --frame.remaining;
        return false;
      }
      {
        Map& map = std::get<Map>(frame.value.v);
        if (!roomForOneMore(map)) return false;
        map.emplace_back(std::move(*frame.pendingKey), std::move(value));
      }
      frame.pendingKey.reset();
      break;
    case Frame::kTag:
      frame.value.v = Tagged{frame.tag, Indirect<Value>(std::move(value))};
      return true;
    case Frame::kBytes:
    case Frame::kText:
      return false;  // chunks never arrive here
  }
  // Indefinite containers complete only on their break.
  if (frame.isIndefinite) return false;
  return --frame.remaining == 0;
}

// Each completed container is added to the one below it, which may complete in turn. For [[1]],
// the 1 completes the inner array, which completes the outer one, which becomes the root.
void TreeBuilder::emit(Value value) {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (!addTo(top, std::move(value)) || failed()) return;
    value = std::move(top.value);
    stack_.pop_back();
  }
  root_ = std::move(value);
}

}  // namespace scriva::platform::cbor::internal
