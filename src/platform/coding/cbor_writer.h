// Copyright 2026 The Scriva Importer Authors.
//
// The CBOR (RFC 8949) writer: appends items to a byte buffer, heads always
// in their shortest form, containers always of definite length.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/coding/cbor_value.h"

namespace scriva::platform::cbor {

// Appends CBOR items to a growing byte buffer. Confined to one thread.
//
// A writer made with referencesLargeBytes() does not copy a byte string of
// kReferencedBytesMinimum bytes or more: it notes where the string goes and
// refers to the caller's bytes, which must then stay alive and unchanged
// until the writer's output has been used. Such a writer's output is
// pieces(), not buffer() or take(). This lets a reply carrying a large
// attachment go to the socket straight from the record that holds it.
class Writer {
 public:
  static constexpr std::size_t kReferencedBytesMinimum = 64 * 1024;

  Writer() = default;
  static Writer referencesLargeBytes() {
    Writer writer;
    writer.isReferencing_ = true;
    return writer;
  }

  void null();
  void boolean(bool value);
  void unsignedInt(std::uint64_t value);
  void negativeInt(std::uint64_t magnitude);  // encodes -1 - magnitude
  void int64(std::int64_t value);             // major type 0 or 1 as needed
  void float32(float value);
  void float64(double value);
  void text(std::string_view value);
  void bytes(std::span<const std::uint8_t> value);
  // Headers of definite-length containers; the caller writes `count` items
  // (2 * `count` for a map: key, value, key, value...).
  void arrayHeader(std::uint64_t count);
  void mapHeader(std::uint64_t count);
  void tag(std::uint64_t tag);
  // Any decoded Value, re-encoded.
  void value(const Value& value);

  // The output of a writer that refers to no bytes of its callers.
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }
  std::vector<std::uint8_t> take() {
    assert(references_.empty() && "a referencing writer's output is pieces()");
    return std::move(buffer_);
  }
  // Room for `bytes` more bytes of the writer's own (not referenced) output.
  void reserve(std::size_t bytes) { buffer_.reserve(bytes); }

  bool isReferencing() const { return isReferencing_; }
  // Bytes written so far, referenced ones included.
  std::size_t size() const { return buffer_.size() + referencedBytes_; }
  // The whole output in order: runs of the writer's own buffer and the
  // referenced byte strings between them. Valid until the next write.
  std::vector<std::span<const std::uint8_t>> pieces() const;

 private:
  struct Reference {
    std::size_t at;  // where in buffer_ the referenced bytes belong
    std::span<const std::uint8_t> bytes;
  };

  std::vector<std::uint8_t> buffer_;
  bool isReferencing_ = false;
  std::vector<Reference> references_;  // in order of `at`
  std::size_t referencedBytes_ = 0;
};

}  // namespace scriva::platform::cbor
