// Copyright 2026 The Scriva Importer Authors.
//
// SharedBytes: an immutable run of bytes that either owns its buffer (a
// vector given up to it) or borrows bytes that an owner keeps alive (a
// read-only mapping of a record file). Copies share the bytes and their
// owner, so a large attachment is never copied to be handed on, and a
// record decoded in place from a mapping keeps that mapping alive for as
// long as its bytes are held. A value type; the bytes never change, so
// copies may go to other threads freely.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <span>
#include <type_traits>
#include <vector>

namespace scriva::platform {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes `bytes` over without copying them.
  SharedBytes(std::vector<std::uint8_t>&& bytes)  // NOLINT(google-explicit-constructor)
      : SharedBytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  // Borrows `bytes`, which `owner` keeps alive and unchanged.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
      : owner_(std::move(owner)), data_(bytes.data()), size_(bytes.size()) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t front() const { return data_[0]; }
  std::uint8_t back() const { return data_[size_ - 1]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT

  // What keeps the bytes alive (their own vector, or a mapping).
  const std::shared_ptr<const void>& owner() const { return owner_; }

  // Equal when they hold the same bytes, wherever they lie.
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return std::ranges::equal(a.span(), b.span());
  }
  template <typename Bytes>
  requires(std::ranges::contiguous_range<Bytes> &&
           !std::is_same_v<std::remove_cvref_t<Bytes>, SharedBytes>) friend bool
  operator==(const SharedBytes& a, const Bytes& b) {
    return std::ranges::equal(a.span(), std::span<const std::uint8_t>(b));
  }

 private:
  explicit SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>> owned)
      : owner_(owned), data_(owned->data()), size_(owned->size()) {}

  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace scriva::platform
