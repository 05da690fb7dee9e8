// Copyright 2026 The Scriva Importer Authors.
//
// The budgets of one decoding.
//
// ByteBudget: every CBOR item takes at least one byte, so the items that the
// open containers still expect can never be more than the bytes left after
// the current head. The decoder checks every declared count against that
// before it reserves room for it, which bounds what a header can make it
// allocate by the size of the input.
//
// TreeMemoryBudget: bounding counts by bytes is not enough, since one input
// byte (a null) becomes a whole Value in the tree, some forty bytes. The
// decoder therefore charges every allocation the tree makes, before it makes
// it, to a budget in bytes of memory that grows with the input
// (DecodeLimits), and fails the decoding once the budget is spent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "platform/coding/cbor_head.h"

namespace scriva::platform::cbor::internal {

class ByteBudget {
 public:
  // `input` must outlive the budget.
  explicit ByteBudget(std::span<const std::uint8_t> input) : input_(input) {}

  // Makes the item whose head starts at `offset` the current one.
  void startItemAt(std::size_t offset) { itemOffset_ = offset; }
  std::size_t itemOffset() const { return itemOffset_; }
  // Where the current item's head ends and its payload, if any, starts.
  std::size_t headEnd() const { return itemOffset_ + headLength(input_[itemOffset_]); }
  std::uint64_t bytesLeftAfterHead() const { return input_.size() - headEnd(); }

  // Items owed so far and not yet arrived.
  std::uint64_t owed() const { return owed_; }
  // Owes `needed` more items (the contents of a container, or the break
  // that ends an indefinite one). Returns false, owing nothing, when the
  // bytes left cannot hold them together with those owed already.
  bool owe(std::uint64_t needed) {
    const std::uint64_t left = bytesLeftAfterHead();
    if (needed > left || owed_ + needed > left) return false;
    owed_ += needed;
    return true;
  }
  // One owed item has arrived.
  void pay() { --owed_; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t itemOffset_ = 0;
  std::uint64_t owed_ = 0;
};

class TreeMemoryBudget {
 public:
  // What the heap adds to each allocation (glibc: a size word, rounded up
  // to 16 bytes), charged with every block the tree allocates.
  static constexpr std::uint64_t kAllocationOverhead = 16;

  TreeMemoryBudget(std::uint64_t inputBytes, std::uint64_t perInputByte, std::uint64_t allowance) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t scaled =
        perInputByte != 0 && inputBytes > kMax / perInputByte ? kMax : inputBytes * perInputByte;
    limit_ = scaled > kMax - allowance ? kMax : scaled + allowance;
  }

  std::uint64_t limit() const { return limit_; }
  std::uint64_t spent() const { return spent_; }
  // Spends `bytes`; returns false, spending nothing, when they would take
  // the total past the limit.
  bool spend(std::uint64_t bytes) {
    if (bytes > limit_ - spent_) return false;
    spent_ += bytes;
    return true;
  }
  // Spends a heap block of `bytes` bytes: the block and its overhead.
  bool spendBlock(std::uint64_t bytes) {
    return bytes <= limit_ && spend(bytes + kAllocationOverhead);
  }

 private:
  std::uint64_t limit_ = 0;
  std::uint64_t spent_ = 0;
};

}  // namespace scriva::platform::cbor::internal
