// Copyright 2026 The Scriva Importer Authors.
//
// The CBOR decoder: turns untrusted bytes into a tree of typed Values under
// hard limits. It runs on libcbor's streaming decoder, never on cbor_load,
// which allocates whatever a header asks for.
//
// Maps have text keys only; a map with any other key, or with the same key
// twice, is malformed. Indefinite-length items are accepted. Thread-safe:
// each call decodes on its own, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/coding/cbor_value.h"
#include "platform/status.h"

namespace scriva::platform::cbor {

// Limits applied while decoding untrusted bytes.
struct DecodeLimits {
  // Deepest nesting of arrays, maps, tags and indefinite-length strings,
  // counting empty ones. A note with resources nests five deep (note map,
  // array, tag 27, its two-element array, resource map) and a reply around
  // it a few more; 16 leaves room and bounds work.
  std::size_t maxDepth = 16;
  // Largest input accepted at all.
  std::size_t maxInputBytes = std::size_t{1} << 32;
  // The memory the decoded tree may take: this many bytes per input byte,
  // plus `treeMemoryAllowance`. Every block the tree allocates (the Values
  // of an array, the entries of a map, a string's or byte string's bytes,
  // a tagged item, the key index of a large map) is counted, with the
  // heap's overhead, before it is allocated; an input that needs more
  // fails. A byte string that takes over a given-up input costs nothing.
  // A Value takes 40 bytes and a map entry 72, so an input of nulls or of
  // short keys would otherwise make a tree some 40 times its size. Strings
  // and byte strings cost about their size, short items several times
  // theirs; the allowance admits any input of a few megabytes whatever its
  // shape. ipc::Interface sets its own for calls and replies.
  std::size_t treeMemoryPerInputByte = 2;
  std::size_t treeMemoryAllowance = std::size_t{16} << 20;
};

// Decodes exactly one item that fills `input` (no trailing bytes). Fails with
// a message naming the byte offset on: truncation, malformed or reserved
// encodings, nesting deeper than the limit, a declared length or element
// count larger than the bytes left, a non-text or duplicate map key, text
// that is not UTF-8, a tree that would take more memory than the limits
// allow. So the tree never takes more than the limits' multiple of the
// input size plus their allowance.
Result<Value> decode(std::span<const std::uint8_t> input, const DecodeLimits& limits = {});

// The same for an input that the caller gives up. A byte string that holds
// most of it (an attachment in a message) takes over the input's buffer,
// its bytes moved to the front in place, instead of being copied into a
// new one; so a large message costs one buffer, not two.
Result<Value> decode(std::vector<std::uint8_t>&& input, const DecodeLimits& limits = {});

// The same for an input that `owner` keeps alive and unchanged (a mapped
// file): every definite byte string of 64 KiB or more is decoded in place,
// a SharedBytes that borrows the input and holds `owner`, instead of being
// copied. Such strings cost the tree nothing.
Result<Value> decode(std::span<const std::uint8_t> input, std::shared_ptr<const void> owner,
                     const DecodeLimits& limits = {});

}  // namespace scriva::platform::cbor
