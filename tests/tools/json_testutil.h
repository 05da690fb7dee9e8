// Copyright 2026 The Scriva Importer Authors.
//
// A small strict JSON reader for checking what enex-import prints.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scriva::testing {

struct Json {
  using Array = std::vector<Json>;
  // Members in the order written, so tests can check which keys are there.
  using Object = std::vector<std::pair<std::string, Json>>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  double number() const { return std::get<double>(value); }
  bool boolean() const { return std::get<bool>(value); }
  const Array& array() const { return std::get<Array>(value); }
  const Object& object() const { return std::get<Object>(value); }
  std::vector<std::string> keys() const;
  // The member `key` of an object; fails the test's expectations loudly
  // (throws) when there is none.
  const Json& operator[](std::string_view key) const;
  bool has(std::string_view key) const;
};

// The value of `text` (one JSON text, white space around it allowed), or
// absent when it is not valid JSON.
std::optional<Json> parseJson(std::string_view text);

}  // namespace scriva::testing
