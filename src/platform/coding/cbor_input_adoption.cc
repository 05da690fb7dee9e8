// Copyright 2026 The Scriva Importer Authors.
#include "platform/coding/cbor_input_adoption.h"

#include <cstring>
#include <utility>

namespace scriva::platform::cbor::internal {

std::optional<Bytes> InputAdoption::adopt(const std::uint8_t* data, std::size_t length) {
  if (input_ == nullptr || length < kMinimumBytes || length <= inputSize_ / 2) return std::nullopt;
  buffer_ = input_->data();
  data_ = data;
  length_ = length;
  Bytes whole = std::move(*input_);
  input_ = nullptr;
  return whole;
}

void InputAdoption::settle(Value& root) {
  if (data_ == nullptr) return;
  // The adopted value is the one whose storage starts at the buffer; values
  // may have moved while their containers grew, so it is looked for.
  std::vector<Value*> pending = {&root};
  while (!pending.empty()) {
    Value* value = pending.back();
    pending.pop_back();
    if (auto* bytes = std::get_if<Bytes>(&value->v)) {
      if (bytes->data() == buffer_) {
        std::memmove(bytes->data(), data_, length_);
        bytes->resize(length_);
        return;
      }
    } else if (auto* array = std::get_if<Array>(&value->v)) {
      for (Value& item : *array) pending.push_back(&item);
    } else if (auto* map = std::get_if<Map>(&value->v)) {
      for (auto& entry : *map) pending.push_back(&entry.second);
    } else if (auto* tagged = std::get_if<Tagged>(&value->v)) {
      pending.push_back(&*tagged->item);
    }
  }
}

}  // namespace scriva::platform::cbor::internal
