// Copyright 2026 The Scriva Importer Authors.
//
// The JSON that enex-import prints with --json: nlohmann::ordered_json
// values, whose object members keep the order they were added in, written
// out by jsonText(). Pure and thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace scriva::cli {

using Json = nlohmann::ordered_json;

// `value` as a JSON number: a whole value as an integer ("1024", never
// "1024.0") as long as a 64-bit integer holds it, any other finite value
// as a floating-point number written in the shortest text that reads back
// as it ("12.345000267028809", "1e+21"); null for NaN and the infinities,
// which JSON cannot hold.
Json jsonNumber(double value);

// `text` as a JSON string, or null when absent.
Json jsonStringOrNull(const std::optional<std::string>& text);

// One JSON text (RFC 8259) for `value`, indented two spaces per level, with
// a line feed at the end. Strings are written as UTF-8 with only the escapes
// JSON requires; each ill-formed UTF-8 sequence in them becomes U+FFFD, so
// the text is always valid.
std::string jsonText(const Json& value);

// The reply of one subcommand as JSON: output.h's write*Json functions, or
// stringOrNull(), set its value; text() is what gets printed.
struct JsonWriter {
  Json value;

  void stringOrNull(const std::optional<std::string>& text) { value = jsonStringOrNull(text); }
  std::string text() const { return jsonText(value); }
};

}  // namespace scriva::cli
