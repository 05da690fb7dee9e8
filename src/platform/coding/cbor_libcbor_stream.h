// Copyright 2026 The Scriva Importer Authors.
//
// The one place that calls libcbor. Its streaming decoder reads one head
// per call and reports it through C callbacks; it never allocates, unlike
// cbor_load, which allocates whatever a header asks for. This unit adapts it
// to the TreeBuilder's events and works around what libcbor (0.8) gets
// wrong or leaves to its caller; see the .cc file. Runs on the calling
// thread and keeps no state (libcbor's streaming decoder keeps none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace scriva::platform::cbor::internal {

class TreeBuilder;

// Feeds the heads of the one item at the start of `input` to `builder`, in
// order, until the builder is done (has its root or has failed); a
// truncated or malformed head fails the builder. Returns the offset where
// reading stopped: just past the item when it is complete.
std::size_t streamOneItem(std::span<const std::uint8_t> input, TreeBuilder& builder);

}  // namespace scriva::platform::cbor::internal
