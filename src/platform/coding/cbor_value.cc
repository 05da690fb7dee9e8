// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor_value.h"

#include <type_traits>

namespace scriva::platform::cbor {

// Containers that grow (an indefinite array, a vector of reply values) must
// move their Values, never copy them deeply.
static_assert(std::is_nothrow_move_constructible_v<Value>);

bool operator==(const Tagged& a, const Tagged& b) {
  if (a.tag != b.tag) return false;
  if (a.item.isMovedFrom() || b.item.isMovedFrom()) {
    return a.item.isMovedFrom() == b.item.isMovedFrom();
  }
  return *a.item == *b.item;
}

bool operator==(const Value& a, const Value& b) { return a.v == b.v; }

const Value* Value::find(std::string_view key) const {
  const Map* map = get<Map>();
  if (map == nullptr) return nullptr;
  for (const auto& [entryKey, entryValue] : *map) {
    if (entryKey == key) return &entryValue;
  }
  return nullptr;
}

}  // namespace scriva::platform::cbor
