// Copyright 2026 The Scriva Importer Authors.
//
// Feeds arbitrary bytes to the record decoders: as an archive file (both
// modes) and as a nested record inside a decoded CBOR value. Whatever
// decodes must survive a second trip through the encoder unchanged, and a
// decoded CBOR tree must re-encode to bytes that decode to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "platform/coding/cbor.h"
#include "records/evernote_note.h"

namespace {

using scriva::Result;
using namespace scriva::records;
namespace cbor = scriva::platform::cbor;

// Records worth fuzzing are small; a larger input only makes runs slower.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

void check(bool condition) {
  if (!condition) std::abort();
}

// encode(decode(encode(record))) == encode(record), read back restricted.
template <typename T>
void checkStable(const T& record, std::vector<std::uint8_t> (*archive)(const T&),
                 Result<std::shared_ptr<T>> (*unarchive)(std::span<const std::uint8_t>,
                                                         DecodingMode)) {
  const std::vector<std::uint8_t> first = archive(record);
  Result<std::shared_ptr<T>> again = unarchive(first, DecodingMode::kRestricted);
  check(again.ok());
  check(archive(**again) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::span<const std::uint8_t> bytes(data, size);

  for (DecodingMode mode : {DecodingMode::kPermissive, DecodingMode::kRestricted}) {
    if (auto note = unarchivedNote(bytes, mode); note.ok()) {
      checkStable<QXEvernoteNote>(**note, archivedDataWithNote, unarchivedNote);
    }
    if (auto resource = unarchivedResource(bytes, mode); resource.ok()) {
      checkStable<QXEvernoteResource>(**resource, archivedDataWithResource, unarchivedResource);
    }
  }

  Result<cbor::Value> value = cbor::decode(bytes);
  if (!value.ok()) return 0;
  cbor::Writer writer;
  writer.value(*value);
  Result<cbor::Value> reread = cbor::decode(writer.buffer());
  check(reread.ok());
  cbor::Writer rewriter;
  rewriter.value(*reread);
  check(rewriter.buffer() == writer.buffer());

  if (auto note = decodeNestedNote(*value); note.ok()) {
    cbor::Writer nested;
    encodeNestedNote(nested, **note);
    Result<cbor::Value> tree = cbor::decode(nested.buffer());
    check(tree.ok() && decodeNestedNote(std::move(*tree)).ok());
  }
  (void)decodeNestedResource(*value);
  (void)decodeNestedResource(std::move(*value));
  return 0;
}
