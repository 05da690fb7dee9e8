// Copyright 2026 The Scriva Importer Authors.
//
// Adoption of a given-up input buffer by the byte string in it. When the
// caller of decode() gives its input vector up, the byte string that fills
// most of it (an attachment in a message) is not copied. It is decoded in
// place, in two steps:
//
//  1. adopt(): while the decoding goes on, the string's Bytes value takes
//     over the input's whole buffer. Moving the vector keeps its buffer
//     where it is, so the bytes still to be read stay where they are.
//  2. settle(): once nothing more is read from the input, the string's
//     bytes are moved to the front of that buffer and the buffer is cut to
//     them.
//
// A large message then costs one buffer, not two. At most one string can
// fill more than half of the input, so at most one is adopted. Belongs to
// one decoding, on its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/coding/cbor_value.h"

namespace scriva::platform::cbor::internal {

class InputAdoption {
 public:
  // Smallest byte string that takes over the input's buffer; below it a
  // copy is as cheap.
  static constexpr std::size_t kMinimumBytes = 64 * 1024;

  // For an input that is only borrowed: nothing is adopted.
  InputAdoption() = default;
  // For the given-up vector `input`, which is moved from if its buffer is
  // adopted; `input` must outlive this object.
  explicit InputAdoption(std::vector<std::uint8_t>& input)
      : input_(&input), inputSize_(input.size()) {}
  // For an input that `owner` keeps alive: every byte string of at least
  // kMinimumBytes borrows it (see borrow()).
  explicit InputAdoption(std::shared_ptr<const void> owner) : owner_(std::move(owner)) {}
  InputAdoption(const InputAdoption&) = delete;
  InputAdoption& operator=(const InputAdoption&) = delete;

  // For a definite byte string of `length` bytes at `data` in the input:
  // the whole input buffer, to become the string's value until settle(),
  // when this string is the one to adopt; otherwise nothing, and the caller
  // copies the string.
  std::optional<Bytes> adopt(const std::uint8_t* data, std::size_t length);

  // For a definite byte string of `length` bytes at `data` in an input
  // with an owner: the bytes where they lie, holding the owner, when the
  // string is large enough; otherwise nothing, and the caller copies it.
  std::optional<SharedBytes> borrow(const std::uint8_t* data, std::size_t length) const {
    if (owner_ == nullptr || length < kMinimumBytes) return std::nullopt;
    return SharedBytes(owner_, {data, length});
  }

  // Moves the adopted string's bytes to the front of its buffer and cuts
  // the buffer to them. Call once, after the last read from the input, on
  // the finished tree that holds the adopted value.
  void settle(Value& root);

 private:
  // The owner of an input whose large strings are borrowed.
  std::shared_ptr<const void> owner_;
  // The input vector while its buffer may still be adopted.
  std::vector<std::uint8_t>* input_ = nullptr;
  std::size_t inputSize_ = 0;
  // The adopted buffer, and the string's bytes within it.
  const std::uint8_t* buffer_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace scriva::platform::cbor::internal
