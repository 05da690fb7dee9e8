// Copyright 2026 The Scriva Importer Authors.
//
// A decoding runs in these steps, each its own unit:
//  - the size cap, here;
//  - reading the item head by head through libcbor (cbor_libcbor_stream);
//  - building the tree under the structural rules (cbor_tree_builder),
//    which checks declared counts against the byte budget
//    (cbor_byte_budget) and offers large byte strings for adoption;
//  - no trailing bytes, here;
//  - settling an adopted byte string in its buffer (cbor_input_adoption).
#include "platform/coding/cbor_decoder.h"

#include <string>
#include <utility>

#include "platform/coding/cbor_input_adoption.h"
#include "platform/coding/cbor_libcbor_stream.h"
#include "platform/coding/cbor_tree_builder.h"

namespace scriva::platform::cbor {

namespace {

Result<Value> decodeWith(std::span<const std::uint8_t> input, const DecodeLimits& limits,
                         internal::InputAdoption& adoption) {
  if (input.size() > limits.maxInputBytes) {
    return internal::malformedAt(0, "input of " + std::to_string(input.size()) +
                                        " bytes is over the limit of " +
                                        std::to_string(limits.maxInputBytes));
  }
  internal::TreeBuilder builder(input, limits, adoption);
  const std::size_t end = internal::streamOneItem(input, builder);
  if (!builder.failed() && end != input.size()) {
    builder.failAt(end, std::to_string(input.size() - end) + " trailing bytes after the item");
  }
  Result<Value> root = builder.finish();
  if (root.ok()) adoption.settle(*root);
  return root;
}

}  // namespace

Result<Value> decode(std::span<const std::uint8_t> input, const DecodeLimits& limits) {
  internal::InputAdoption nothingToAdopt;
  return decodeWith(input, limits, nothingToAdopt);
}

Result<Value> decode(std::vector<std::uint8_t>&& input, const DecodeLimits& limits) {
  internal::InputAdoption adoption(input);
  return decodeWith(input, limits, adoption);
}

Result<Value> decode(std::span<const std::uint8_t> input, std::shared_ptr<const void> owner,
                     const DecodeLimits& limits) {
  internal::InputAdoption borrowing(std::move(owner));
  return decodeWith(input, limits, borrowing);
}

}  // namespace scriva::platform::cbor
