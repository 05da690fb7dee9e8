// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/json_writer.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "enex-import/text.h"

namespace scriva::cli {

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> codePoint = nextCodePoint(text, pos);
    if (!codePoint) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (*codePoint) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (*codePoint < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(*codePoint));
          out += escape;
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

// Indents two spaces per open level, so the depth must already reflect any push or pop.
void JsonWriter::newline() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

// Runs before every value. After a key it adds nothing, since key() already wrote the comma, line
// break and "name: ". At top level it adds nothing. Inside an array it writes a comma unless the
// value is first, then a line break.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  assert(!levels_.back().isObject && "a value inside an object needs a key");
  if (!levels_.back().isEmpty) out_ += ',';
  levels_.back().isEmpty = false;
  newline();
}

void JsonWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().isObject && !afterKey_);
  if (!levels_.back().isEmpty) out_ += ',';
  levels_.back().isEmpty = false;
  newline();
  appendJsonString(out_, name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({.isObject = true});
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({.isObject = false});
}

// The level is popped before the line break, so the closing brace lines up with its parent. An
// empty object stays "{}" on one line.
void JsonWriter::endObject() {
  assert(!levels_.empty() && levels_.back().isObject && !afterKey_);
  const bool wasEmpty = levels_.back().isEmpty;
  levels_.pop_back();
  if (!wasEmpty) newline();
  out_ += '}';
}

void JsonWriter::endArray() {
  assert(!levels_.empty() && !levels_.back().isObject);
  const bool wasEmpty = levels_.back().isEmpty;
  levels_.pop_back();
  if (!wasEmpty) newline();
  out_ += ']';
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::number(double value) {
  beforeValue();
  out_ += std::isfinite(value) ? shortestNumber(value) : "null";
}

void JsonWriter::integer(std::uint64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
}

void JsonWriter::stringOrNull(const std::optional<std::string>& value) {
  if (value) {
    string(std::string_view(*value));
  } else {
    null();
  }
}

// The trailing line feed is added only once every level is closed; partial text comes back without
// it.
std::string JsonWriter::text() const { return levels_.empty() ? out_ + '\n' : out_; }

}  // namespace scriva::cli
