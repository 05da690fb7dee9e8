// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor_libcbor_stream.h"

#include <cbor.h>

#include <cstdio>
#include <exception>

#include "platform/coding/cbor_tree_builder.h"

namespace scriva::platform::cbor::internal {

namespace {

// Trampolines from libcbor's C callbacks to the builder. No exception may
// unwind through libcbor's C frames: an allocation failure becomes a
// decoding error.
template <typename Event>
void guarded(void* context, const Event& event) {
  TreeBuilder& builder = *static_cast<TreeBuilder*>(context);
  try {
    event(builder);
  } catch (const std::exception&) {
    builder.onOutOfMemory();
  }
}

template <auto Member, typename... Args>
void call(void* context, Args... args) {
  guarded(context, [&](TreeBuilder& builder) { (builder.*Member)(args...); });
}

// Floats keep the width they were encoded in.
template <int Bits, typename Float>
void callFloat(void* context, Float value) {
  guarded(context, [&](TreeBuilder& builder) { builder.onFloat(value, Bits); });
}

const cbor_callbacks& builderCallbacks() {
  static const cbor_callbacks callbacks = [] {
    using B = TreeBuilder;
    cbor_callbacks c = cbor_empty_callbacks;
    c.uint8 = call<&B::onUnsigned, std::uint8_t>;
    c.uint16 = call<&B::onUnsigned, std::uint16_t>;
    c.uint32 = call<&B::onUnsigned, std::uint32_t>;
    c.uint64 = call<&B::onUnsigned, std::uint64_t>;
    c.negint8 = call<&B::onNegative, std::uint8_t>;
    c.negint16 = call<&B::onNegative, std::uint16_t>;
    c.negint32 = call<&B::onNegative, std::uint32_t>;
    c.negint64 = call<&B::onNegative, std::uint64_t>;
    // libcbor's field names are crossed: byte_string_start is the
    // indefinite start and byte_string a definite string (or chunk).
    c.byte_string = call<&B::onBytes, cbor_data, std::size_t>;
    c.byte_string_start = call<&B::onIndefiniteBytes>;
    c.string = call<&B::onText, cbor_data, std::size_t>;
    c.string_start = call<&B::onIndefiniteText>;
    c.array_start = call<&B::onArray, std::size_t>;
    c.indef_array_start = call<&B::onIndefiniteArray>;
    c.map_start = call<&B::onMap, std::size_t>;
    c.indef_map_start = call<&B::onIndefiniteMap>;
    c.tag = call<&B::onTag, std::uint64_t>;
    c.float2 = callFloat<16, float>;
    c.float4 = callFloat<32, float>;
    c.float8 = callFloat<64, double>;
    c.undefined = call<&B::onUndefined>;
    c.null = call<&B::onNull>;
    c.boolean = call<&B::onBoolean, bool>;
    c.indef_break = call<&B::onBreak>;
    return c;
  }();
  return callbacks;
}

// libcbor 0.8 refuses tags 6 to 20 in their one-byte form (0xc6 to 0xd4),
// which are well-formed and what the Writer emits for them.
bool isOneByteTagThatLibcborRefuses(std::uint8_t initial) {
  return initial >= 0xc6 && initial <= 0xd4;
}

}  // namespace

std::size_t streamOneItem(std::span<const std::uint8_t> input, TreeBuilder& builder) {
  std::size_t offset = 0;
  while (!builder.isDone()) {
    builder.startItemAt(offset);
    if (offset == input.size()) {
      builder.fail("input ends inside an item");
      break;
    }
    if (const std::uint8_t initial = input[offset]; isOneByteTagThatLibcborRefuses(initial)) {
      call<&TreeBuilder::onTag, std::uint64_t>(&builder, initial - 0xc0u);
      offset += 1;
      continue;
    }
    const cbor_decoder_result result = cbor_stream_decode(
        input.data() + offset, input.size() - offset, &builderCallbacks(), &builder);
    if (result.status == CBOR_DECODER_NEDATA) {
      builder.fail("item runs past the end of the input");
      break;
    }
    if (result.status != CBOR_DECODER_FINISHED) {
      char what[64];
      std::snprintf(what, sizeof what, "malformed or unsupported initial byte 0x%02x",
                    input[offset]);
      builder.fail(what);
      break;
    }
    offset += result.read;
  }
  return offset;
}

}  // namespace scriva::platform::cbor::internal
