// Copyright 2026 The Scriva Importer Authors.
//
// Builds the Value tree of one decoding from item events: one call per head
// (a definite string with its bytes), in input order. It holds the
// decoder's rules about structure: nesting depth, counts against the byte
// budget, text keys only, no duplicate keys, strict UTF-8, chunks of an
// indefinite string of its own type, and the memory the tree may take
// (every block charged before it is allocated). Containers that are still open live on
// an explicit stack, so the input decides how much data is stacked but
// never how deep the C++ stack goes. Knows nothing of libcbor. Belongs to
// one decoding, on its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/coding/cbor_byte_budget.h"
#include "platform/coding/cbor_decoder.h"
#include "platform/coding/cbor_head.h"
#include "platform/coding/cbor_input_adoption.h"
#include "platform/coding/cbor_value.h"
#include "platform/status.h"

namespace scriva::platform::cbor::internal {

// The error of a malformed input: `what`, at byte `offset`.
Error malformedAt(std::size_t offset, const std::string& what);

class TreeBuilder {
 public:
  // `input`, `limits` and `adoption` must outlive the builder; a byte string
  // that `adoption` takes becomes the input buffer's owner.
  TreeBuilder(std::span<const std::uint8_t> input, const DecodeLimits& limits,
              InputAdoption& adoption)
      : limits_(limits),
        adoption_(adoption),
        budget_(input),
        memory_(input.size(), limits.treeMemoryPerInputByte, limits.treeMemoryAllowance) {}
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // The next event is for the item whose head starts at `offset`.
  void startItemAt(std::size_t offset) { budget_.startItemAt(offset); }
  // True once the root item is complete or the decoding has failed.
  bool isDone() const { return root_.has_value() || failed(); }
  bool failed() const { return error_.has_value(); }
  // Records the first failure only: at the current item, or at `offset`.
  void fail(const std::string& what) { failAt(budget_.itemOffset(), what); }
  void failAt(std::size_t offset, const std::string& what);
  // The root item, or the failure. Call once, when isDone().
  Result<Value> finish();

  // Item events.
  void onUnsigned(std::uint64_t value) {
    if (beginItem(kMajorUnsigned)) emit(Value{value});
  }
  void onNegative(std::uint64_t magnitude) {
    if (beginItem(kMajorNegative)) emit(Value{NegativeInt{magnitude}});
  }
  // A definite byte or text string, or a chunk of an indefinite one.
  void onBytes(const std::uint8_t* data, std::size_t length);
  void onText(const std::uint8_t* data, std::size_t length);
  void onIndefiniteBytes() { openIndefiniteString(kMajorBytes); }
  void onIndefiniteText() { openIndefiniteString(kMajorText); }
  void onArray(std::uint64_t count) { openContainer(Frame::kArray, count); }
  void onIndefiniteArray() { openIndefinite(Frame::kArray); }
  void onMap(std::uint64_t count) { openContainer(Frame::kMap, count); }
  void onIndefiniteMap() { openIndefinite(Frame::kMap); }
  void onTag(std::uint64_t tag);
  // `bits` is the width the float was encoded in: 16, 32 or 64.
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

  // Owes `needed` items to the byte budget; fails when they cannot fit.
  bool owe(std::uint64_t needed);
  // Charges a heap block of `bytes` to the memory budget; fails when it is
  // spent.
  bool spendBlock(std::uint64_t bytes);
  // Charges a string of `length` bytes (its block, when it is too long to
  // be kept inside the std::string itself).
  bool spendString(std::size_t length);
  // Makes room in `items` for one more, doubling its capacity when it is
  // full and charging the new block; false when the budget is spent.
  template <typename Items>
  bool roomForOneMore(Items& items);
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
  // Appends a chunk to the open indefinite string; false when none is open.
  bool appendChunk(Frame::Kind kind, const std::uint8_t* data, std::size_t length);
  // Delivers a finished item to the open container, closing every
  // container that it completes.
  void emit(Value value);
  // Adds a finished item to `frame`; true when the frame is complete.
  bool addTo(Frame& frame, Value&& value);
  bool checkKey(Frame& frame, const std::string& key);

  const DecodeLimits& limits_;
  InputAdoption& adoption_;
  ByteBudget budget_;
  TreeMemoryBudget memory_;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::optional<Error> error_;
};

}  // namespace scriva::platform::cbor::internal
