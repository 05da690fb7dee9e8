// Copyright 2026 The Scriva Importer Authors.
//
// JsonWriter builds one JSON text (RFC 8259) in memory, indented two spaces
// per level. Strings are written as UTF-8 with the escapes JSON requires;
// bytes that are not UTF-8 become U+FFFD, so the text is always valid.
// Numbers that JSON cannot hold (NaN, infinities) are written as null.
// Confined to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scriva::cli {

// Appends `text` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next value; only inside an object.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void number(double value);
  void integer(std::uint64_t value);
  void integer(std::int64_t value);
  void string(std::string_view value);
  void stringOrNull(const std::optional<std::string>& value);

  // The text written so far, followed by a line feed once every object and
  // array is closed.
  std::string text() const;

 private:
  struct Level {
    bool isObject;
    bool isEmpty = true;
  };
  void beforeValue();
  void newline();

  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace scriva::cli
