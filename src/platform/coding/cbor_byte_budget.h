// Copyright 2026 The Scriva Importer Authors.
//
// The byte budget of one decoding. Every CBOR item takes at least one
// byte, so the items that the open containers still expect can never be
// more than the bytes left after the current head. The decoder checks every
// declared count against that before it reserves room for it, which bounds
// what a header can make it allocate by the size of the input. Belongs to
// one decoding, on its thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace scriva::platform::cbor::internal
