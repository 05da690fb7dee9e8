// Copyright 2026 The Scriva Importer Authors.
#include "tools/json_testutil.h"

#include <charconv>
#include <stdexcept>

namespace scriva::testing {
namespace {

// A recursive-descent parser with one cursor, pos_. Each step consumes text from pos_, and on
// failure it returns nullopt with pos_ left wherever it stopped, so a failed parse cannot be
// resumed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly one value is allowed, with only white space after it. For "1 2", the reader takes 1,
  // skips the space and stops at '2'; pos_ is not at the end, so the whole document is absent.
  std::optional<Json> document() {
    std::optional<Json> value = read(0);
    space();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // Caps the nesting depth so that deeply nested input fails instead of recursing without bound.
  static constexpr int kMaxDepth = 64;

  void space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // substr clamps at the end of the text, so a short remainder simply fails to match. pos_ moves
  // only when the word matches.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Depth grows by one for each array element or object member. Anything that is not a literal,
  // string, array or object is handed to number(), which rejects it.
  std::optional<Json> read(int depth) {
    space();
    if (pos_ >= text_.size() || depth > kMaxDepth) return std::nullopt;
    const char c = text_[pos_];
    if (literal("null")) return Json{nullptr};
    if (literal("true")) return Json{true};
    if (literal("false")) return Json{false};
    if (c == '"') {
      std::optional<std::string> s = string();
      if (!s) return std::nullopt;
      return Json{std::move(*s)};
    }
    if (c == '[') {
      ++pos_;
      Json::Array array;
      space();
      // The empty array is handled before the loop. After a comma another value is required, so
      // "[1,]" fails when number() meets ']'.
      if (literal("]")) return Json{std::move(array)};
      while (true) {
        std::optional<Json> element = read(depth + 1);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
        space();
        if (literal("]")) return Json{std::move(array)};
        if (!literal(",")) return std::nullopt;
      }
    }
    if (c == '{') {
      ++pos_;
      Json::Object object;
      space();
      if (literal("}")) return Json{std::move(object)};
      // Keys must be strings. Duplicate keys are all kept in order, since Object is a vector and
      // nothing checks for repeats.
      while (true) {
        space();
        std::optional<std::string> key = string();
        space();
        if (!key || !literal(":")) return std::nullopt;
        std::optional<Json> member = read(depth + 1);
        if (!member) return std::nullopt;
        object.emplace_back(std::move(*key), std::move(*member));
        space();
        if (literal("}")) return Json{std::move(object)};
        if (!literal(",")) return std::nullopt;
      }
    }
    return number();
  }

  // Scans the longest run of number characters, then requires from_chars to consume all of it. For
  // "1-2", the whole run is scanned but from_chars stops at '-', so ptr differs and the number is
  // rejected.
  std::optional<Json> number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    double value = 0;
    const auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (start == pos_ || result.ec != std::errc() || result.ptr != text_.data() + pos_) {
      return std::nullopt;
    }
    return Json{value};
  }

  // Raw bytes below 0x20 are rejected, while other bytes are copied as they are, so UTF-8 passes
  // through. Reaching the end without a closing quote makes the string absent.
  std::optional<std::string> string() {
    if (!literal("\"")) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          // Exactly four hex digits are required; from_chars stops at the first non-hex character,
          // which the ptr check catches.
          if (text_.size() - pos_ < 4) return std::nullopt;
          const auto result =
              std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
          if (result.ptr != text_.data() + pos_ + 4) return std::nullopt;
          pos_ += 4;
          if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;  // not used by the writer
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Every lookup is a linear scan of object(). That accessor uses std::get, so calling these on a
// non-object throws bad_variant_access.
std::vector<std::string> Json::keys() const {
  std::vector<std::string> names;
  for (const auto& member : object()) names.push_back(member.first);
  return names;
}

// With duplicate keys, the first member written wins.
const Json& Json::operator[](std::string_view key) const {
  for (const auto& member : object()) {
    if (member.first == key) return member.second;
  }
  throw std::out_of_range("no member " + std::string(key));
}

bool Json::has(std::string_view key) const {
  for (const auto& member : object()) {
    if (member.first == key) return true;
  }
  return false;
}

// Each call uses a fresh Reader, so no cursor state carries over between calls.
std::optional<Json> parseJson(std::string_view text) { return Reader(text).document(); }

}  // namespace scriva::testing
