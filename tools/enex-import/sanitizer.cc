// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/sanitizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "enex-import/text.h"
#include "records/note_html.h"

namespace scriva::cli {
namespace {

namespace note_html = records::note_html;

// Elements of a note that a page keeps. Everything else loses its tags but
// keeps its text, except the elements below whose content is dropped too.
constexpr std::string_view kKeptElements[] = {
    "a",    "abbr",     "acronym",    "address", "article", "aside",  "b",     "bdi",
    "bdo",  "big",      "blockquote", "br",      "caption", "center", "cite",  "code",
    "col",  "colgroup", "dd",         "del",     "details", "dfn",    "div",   "dl",
    "dt",   "em",       "figcaption", "figure",  "font",    "footer", "h1",    "h2",
    "h3",   "h4",       "h5",         "h6",      "header",  "hr",     "i",     "ins",
    "kbd",  "li",       "mark",       "ol",      "p",       "pre",    "q",     "s",
    "samp", "section",  "small",      "span",    "strike",  "strong", "sub",   "summary",
    "sup",  "table",    "tbody",      "td",      "tfoot",   "th",     "thead", "tr",
    "tt",   "u",        "ul",         "var",     "wbr",     "hgroup",
};
constexpr std::string_view kVoidElements[] = {"br", "col", "hr", "wbr"};
// Elements whose content is code, data or another document, never text to
// show: dropped with everything up to their end tag.
constexpr std::string_view kDroppedWithContent[] = {
    "script",   "style",     "title",  "textarea", "noscript", "noembed",
    "noframes", "template",  "iframe", "object",   "embed",    "applet",
    "xmp",      "plaintext", "svg",    "math",     "frameset", "select"};
constexpr std::string_view kKeptAttributes[] = {
    "style",       "title",   "dir",     "lang",  "align", "valign", "width",
    "height",      "bgcolor", "color",   "face",  "size",  "border", "cellpadding",
    "cellspacing", "colspan", "rowspan", "start", "span",  "nowrap"};
constexpr std::string_view kLinkSchemes[] = {
    "http:", "https:", "mailto:", "tel:", "ftp:", "evernote:", "#"};
// Style properties a page keeps: how text, boxes, borders, lists and tables
// look. Nothing that places a box outside the flow of the note (position,
// float, transform, z-index), hides or shows what the note does not show,
// or takes a resource (background, list-style-image, content, cursor).
constexpr std::string_view kKeptStyleProperties[] = {
    "color",
    "background-color",
    "font",
    "font-family",
    "font-size",
    "font-style",
    "font-variant",
    "font-weight",
    "font-stretch",
    "text-decoration",
    "text-decoration-line",
    "text-decoration-style",
    "text-decoration-color",
    "text-align",
    "text-indent",
    "text-transform",
    "vertical-align",
    "letter-spacing",
    "word-spacing",
    "white-space",
    "word-wrap",
    "overflow-wrap",
    "word-break",
    "line-height",
    "direction",
    "margin",
    "margin-top",
    "margin-right",
    "margin-bottom",
    "margin-left",
    "padding",
    "padding-top",
    "padding-right",
    "padding-bottom",
    "padding-left",
    "border",
    "border-top",
    "border-right",
    "border-bottom",
    "border-left",
    "border-width",
    "border-style",
    "border-color",
    "border-top-width",
    "border-right-width",
    "border-bottom-width",
    "border-left-width",
    "border-top-style",
    "border-right-style",
    "border-bottom-style",
    "border-left-style",
    "border-top-color",
    "border-right-color",
    "border-bottom-color",
    "border-left-color",
    "border-radius",
    "border-collapse",
    "border-spacing",
    "width",
    "height",
    "min-width",
    "min-height",
    "max-width",
    "max-height",
    "list-style",
    "list-style-type",
    "list-style-position",
    "table-layout",
    "caption-side",
    "empty-cells",
};
// The only functions a kept style value may call: colours.
constexpr std::string_view kKeptStyleFunctions[] = {"rgb", "rgba", "hsl", "hsla"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// One of the longer lists above as a hash table built once, for the
// lookups made for every tag, attribute and style declaration of a note.
// The names are fixed, so a cheap hash does: a lookup probes at most the
// longest run of filled slots, whatever name it is given.
class NameSet {
 public:
  template <std::size_t N>
  explicit NameSet(const std::string_view (&list)[N]) : names_(list) {
    static_assert(N * 4 <= kSlots, "room for a short probe");
    slots_.fill(kEmpty);
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t slot = hash(list[i]);
      while (slots_[slot] != kEmpty) slot = (slot + 1) % kSlots;
      slots_[slot] = static_cast<std::uint16_t>(i);
    }
  }

  // The position of `name` in the list, or absent.
  std::optional<std::size_t> indexOf(std::string_view name) const {
    if (name.empty()) return std::nullopt;  // no list holds it
    for (std::size_t slot = hash(name); slots_[slot] != kEmpty; slot = (slot + 1) % kSlots) {
      if (names_[slots_[slot]] == name) return slots_[slot];
    }
    return std::nullopt;
  }
  bool contains(std::string_view name) const { return indexOf(name).has_value(); }

 private:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::uint16_t kEmpty = 0xffff;

  // Of a name that is not empty.
  static std::size_t hash(std::string_view name) {
    const auto at = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(name[i]));
    };
    return (name.size() * 31 + at(0) * 7 + at(name.size() / 2) * 3 + at(name.size() - 1)) % kSlots;
  }

  std::span<const std::string_view> names_;
  std::array<std::uint16_t, kSlots> slots_;
};

const NameSet& keptElements() {
  static const NameSet set(kKeptElements);
  return set;
}
const NameSet& droppedWithContent() {
  static const NameSet set(kDroppedWithContent);
  return set;
}
const NameSet& keptAttributes() {
  static const NameSet set(kKeptAttributes);
  return set;
}
const NameSet& keptStyleProperties() {
  static const NameSet set(kKeptStyleProperties);
  return set;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isNameStart(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte == ':' || byte >= 0x80;
}

struct Attribute {
  std::string name;  // ASCII lower case
  std::string value;
};

struct Tag {
  std::string name;  // ASCII lower case
  bool isEnd = false;
  bool isSelfClosing = false;
  std::vector<Attribute> attributes;
};

// How readTag() found what starts at a '<'.
enum class TagRead {
  kTag,        // a tag, ending before the returned position
  kText,       // no tag: the '<' is text
  kRunsToEnd,  // a tag that never ends; the rest of the input is text
};

// Reads the tag that starts at in[start] == '<' the way an HTML tokenizer
// would, storing the position after it in `after`.
//
// A tag that runs to the end of the input (no '>', or a quote that never
// closes) ends the markup: whatever follows is text. Trying again at each
// later '<' would read the same unending tag again and again, which makes
// hostile input quadratic.
TagRead readTag(std::string_view in, std::size_t start, Tag& tag, std::size_t& after) {
  std::size_t i = start + 1;
  if (i < in.size() && in[i] == '/') {
    tag.isEnd = true;
    ++i;
  }
  if (i >= in.size() || !isNameStart(in[i])) return TagRead::kText;
  const std::size_t nameStart = i;
  while (i < in.size() && !isSpace(in[i]) && in[i] != '/' && in[i] != '>') ++i;
  tag.name = asciiLower(in.substr(nameStart, i - nameStart));
  while (true) {
    while (i < in.size() && isSpace(in[i])) ++i;
    if (i >= in.size()) return TagRead::kRunsToEnd;
    if (in[i] == '>') {
      after = i + 1;
      return TagRead::kTag;
    }
    if (in[i] == '/') {
      if (i + 1 < in.size() && in[i + 1] == '>') {
        tag.isSelfClosing = true;
        after = i + 2;
        return TagRead::kTag;
      }
      ++i;
      continue;
    }
    Attribute attribute;
    const std::size_t attributeStart = i++;
    while (i < in.size() && !isSpace(in[i]) && in[i] != '=' && in[i] != '>' && in[i] != '/') ++i;
    attribute.name = asciiLower(in.substr(attributeStart, i - attributeStart));
    std::size_t j = i;
    while (j < in.size() && isSpace(in[j])) ++j;
    if (j < in.size() && in[j] == '=') {
      i = j + 1;
      while (i < in.size() && isSpace(in[i])) ++i;
      if (i >= in.size()) return TagRead::kRunsToEnd;
      if (in[i] == '"' || in[i] == '\'') {
        const std::size_t close = in.find(in[i], i + 1);
        if (close == std::string_view::npos) return TagRead::kRunsToEnd;
        attribute.value = std::string(in.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const std::size_t valueStart = i;
        while (i < in.size() && !isSpace(in[i]) && in[i] != '>') ++i;
        attribute.value = std::string(in.substr(valueStart, i - valueStart));
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
}

// The position after the end tag that closes a dropped element `name`
// opened before `from`, or the end of the input when none does.
std::size_t skipElementContent(std::string_view in, std::size_t from, std::string_view name) {
  std::size_t i = from;
  while ((i = in.find("</", i)) != std::string_view::npos) {
    const std::size_t nameStart = i + 2;
    if (in.size() - nameStart >= name.size() &&
        asciiLower(in.substr(nameStart, name.size())) == name) {
      const std::size_t after = nameStart + name.size();
      if (after >= in.size()) return in.size();
      if (isSpace(in[after]) || in[after] == '>' || in[after] == '/') {
        const std::size_t close = in.find('>', after);
        return close == std::string_view::npos ? in.size() : close + 1;
      }
    }
    i = nameStart;
  }
  return in.size();
}

// The service's HTML writes exactly these references (src/content escapes
// every "&", "<" and ">" of text and also '"' in attribute values); any
// other "&" stands for itself.
constexpr std::pair<std::string_view, char> kServiceReferences[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};

// `text` of the service's HTML with its references replaced by the
// characters they stand for.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t amp = text.find('&', pos);
    out.append(text.substr(pos, amp == std::string_view::npos ? text.size() - pos : amp - pos));
    if (amp == std::string_view::npos) return out;
    pos = amp + 1;
    out += '&';
    for (const auto& [reference, character] : kServiceReferences) {
      if (text.substr(amp).starts_with(reference)) {
        out.back() = character;
        pos = amp + reference.size();
        break;
      }
    }
  }
}

bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters of a kept style value outside strings and function names:
// lengths, numbers, colours, keywords, lists and the font shorthand's "/".
// Non-ASCII bytes are letters of font names.
bool isStyleValueCharacter(char c) {
  return isAsciiAlphanumeric(c) || isSpace(c) || c == '#' || c == '%' || c == '.' || c == ',' ||
         c == '-' || c == '+' || c == '_' || c == '/' || static_cast<unsigned char>(c) >= 0x80;
}

// Characters of a quoted font name.
bool isStyleStringCharacter(char c) {
  return isAsciiAlphanumeric(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == ',' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether `value` (one declaration's value, trimmed, "!important" taken
// off) can load, run or hide nothing: words, numbers, quoted font names and
// the colour functions, and no other function (so no url(), image-set(),
// expression(), var() or attr()), backslash escape, comment or at-rule.
bool isKeptStyleValue(std::string_view value) {
  if (value.empty()) return false;
  if (asciiLower(value).find("expression") != std::string::npos) return false;
  bool isInFunction = false;
  std::size_t wordStart = 0;  // of the name (CSS identifier) before a '('
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '(') {
      const std::string name = asciiLower(value.substr(wordStart, i - wordStart));
      if (isInFunction || !contains(kKeptStyleFunctions, name)) return false;
      isInFunction = true;
    } else if (c == ')') {
      if (!isInFunction) return false;
      isInFunction = false;
    } else if ((c == '"' || c == '\'') && !isInFunction) {
      const std::size_t close = value.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view text = value.substr(i + 1, close - i - 1);
      if (!std::all_of(text.begin(), text.end(), isStyleStringCharacter)) return false;
      i = close;
    } else if (c == '/' && i + 1 < value.size() && value[i + 1] == '*') {
      return false;
    } else if (!isStyleValueCharacter(c)) {
      return false;
    }
    const bool isNameCharacter =
        isAsciiAlphanumeric(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    if (!isNameCharacter) wordStart = i + 1;
  }
  return !isInFunction;
}

std::string_view trimmedSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isSafeLink(std::string_view href) {
  while (!href.empty() && static_cast<unsigned char>(href.front()) <= ' ') href.remove_prefix(1);
  const std::string lower = asciiLower(href.substr(0, 16));
  return std::any_of(std::begin(kLinkSchemes), std::end(kLinkSchemes),
                     [&](std::string_view scheme) { return lower.starts_with(scheme); });
}

// A negative length ("-2em", "-.5px"): a margin that pulls a box of the
// note over what stands before it on the page.
bool hasNegativeNumber(std::string_view value) {
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    const char next = value[i + 1];
    if (value[i] == '-' && ((next >= '0' && next <= '9') || next == '.')) return true;
  }
  return false;
}

}  // namespace

bool isKeptElement(std::string_view name) { return keptElements().contains(name); }

bool isKeptAttribute(std::string_view element, std::string_view attribute) {
  if (attribute == "href") return element == "a";
  if (attribute == "type") return element == "ol" || element == "ul" || element == "li";
  return attribute == "style" || keptAttributes().contains(attribute);
}

bool isKeptStyleProperty(std::string_view property) {
  return keptStyleProperties().contains(property);
}

std::string keptStyle(std::string_view style) {
  constexpr std::string_view kImportant = "!important";
  std::string kept;
  // A ';' inside a quoted value splits it too; each part is then judged on
  // its own and written anew, so nothing can hide in a broken string.
  std::size_t pos = 0;
  while (pos <= style.size()) {
    std::size_t end = style.find(';', pos);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = style.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = asciiLower(trimmedSpace(declaration.substr(0, colon)));
    std::string_view value = trimmedSpace(declaration.substr(colon + 1));
    const bool isImportant =
        value.size() >= kImportant.size() &&
        asciiLower(value.substr(value.size() - kImportant.size())) == kImportant;
    if (isImportant) value = trimmedSpace(value.substr(0, value.size() - kImportant.size()));
    if (!isKeptStyleProperty(property) || !isKeptStyleValue(value)) continue;
    if (property.starts_with("margin") && hasNegativeNumber(value)) continue;
    if (!kept.empty()) kept += ';';
    kept += property;
    kept += ':';
    kept += value;
    if (isImportant) kept += kImportant;
  }
  return kept;
}

namespace {

// What a kept attribute of `tag` is written with, or absent when it is
// dropped.
std::optional<std::string> keptAttributeValue(const Tag& tag, const Attribute& attribute) {
  if (!isKeptAttribute(tag.name, attribute.name)) return std::nullopt;
  if (attribute.name == "href" && !isSafeLink(attribute.value)) return std::nullopt;
  if (attribute.name == "style") {
    std::string style = keptStyle(attribute.value);
    if (style.empty()) return std::nullopt;
    return style;
  }
  return attribute.value;
}

// Hashing and equality of attachment hashes without regard to ASCII case,
// with no copies.
struct AsciiCaseInsensitiveHash {
  std::size_t operator()(std::string_view text) const {
    std::size_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : text) {
      hash = (hash ^ static_cast<unsigned char>(platform::asciiLower(c))) * 1099511628211u;
    }
    return hash;
  }
};
struct AsciiCaseInsensitiveEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return platform::asciiLower(x) == platform::asciiLower(y);
    });
  }
};

// Walks the kept part of a note's HTML, resolving placeholders in text, and
// hands what it keeps to a sink.
class BodyWalker {
 public:
  BodyWalker(std::span<const PageAttachment> attachments, BodySink& sink)
      : attachments_(attachments), sink_(sink) {
    result_.isShown.assign(attachments.size(), false);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      if (attachments[i].md5Hash) byHash_[*attachments[i].md5Hash].indices.push_back(i);
    }
  }

  BodyPlaceholders walk(std::string_view in) {
    std::size_t pos = 0;
    while (pos < in.size()) {
      const std::size_t open = in.find('<', pos);
      text(in.substr(pos, open == std::string_view::npos ? in.size() - pos : open - pos));
      if (open == std::string_view::npos) break;
      Tag tag;
      std::size_t after = 0;
      const TagRead read = readTag(in, open, tag, after);
      if (read == TagRead::kRunsToEnd) {
        text(in.substr(open));
        break;
      }
      if (read == TagRead::kText) {
        text("<");
        pos = open + 1;
      } else if (!tag.isEnd && !tag.isSelfClosing && droppedWithContent().contains(tag.name)) {
        pos = skipElementContent(in, after, tag.name);
      } else {
        element(tag);
        pos = after;
      }
    }
    while (!open_.empty()) {
      closeTop();
    }
    return std::move(result_);
  }

 private:
  void element(const Tag& tag) {
    const std::optional<std::size_t> kept = keptElements().indexOf(tag.name);
    if (!kept) return;
    const bool isVoid = contains(kVoidElements, tag.name);
    if (tag.isEnd) {
      if (isVoid) return;
      // An end tag closes its element and any left open inside it; a stray
      // one is dropped, so the note can never close the page's own markup.
      if (openCounts_[*kept] == 0) return;
      while (open_.back() != *kept) closeTop();
      closeTop();
      return;
    }
    attributes_.clear();
    for (Attribute attribute : tag.attributes) {
      attribute.value = unescaped(attribute.value);
      std::optional<std::string> value = keptAttributeValue(tag, attribute);
      if (!value) continue;
      attributes_.push_back({std::move(attribute.name), std::move(*value)});
    }
    sink_.startElement(tag.name, attributes_, isVoid);
    if (isVoid) return;
    if (tag.isSelfClosing) {
      sink_.endElement(tag.name);
    } else {
      open_.push_back(*kept);
      ++openCounts_[*kept];
    }
  }

  void closeTop() {
    sink_.endElement(kKeptElements[open_.back()]);
    --openCounts_[open_.back()];
    open_.pop_back();
  }

  void text(std::string_view escapedText) {
    // Placeholders are found in the text the note holds, so that a hash is
    // compared as the attachment has it.
    std::string decoded;
    std::string_view in = escapedText;
    if (in.find('&') != std::string_view::npos) {
      decoded = unescaped(escapedText);
      in = decoded;
    }
    std::size_t pos = 0;
    // The first "}}" after the last token that searched for one, reused
    // while it lies ahead, so that many unfinished tokens do not each
    // search to the end.
    std::size_t tokenEnd = 0;
    bool isTokenEndKnown = false;
    // Text before `to` not yet handed to the sink starts at `textStart`.
    std::size_t textStart = 0;
    const auto flushText = [&](std::size_t to) {
      if (to > textStart) sink_.text(in.substr(textStart, to - textStart));
    };
    while (pos < in.size()) {
      const std::size_t token = in.find(note_html::kTokenPrefix, pos);
      if (token == std::string_view::npos) break;
      pos = token;
      if (!isTokenEndKnown || (tokenEnd != std::string_view::npos && tokenEnd < token)) {
        tokenEnd = in.find(note_html::kTokenEnd, token);
        isTokenEndKnown = true;
      }
      const std::string_view rest = in.substr(token);
      const std::size_t end =
          tokenEnd == std::string_view::npos ? std::string_view::npos : tokenEnd - token;
      // What stands between `start` and the token's end, when `start` begins
      // the token and it ends.
      auto valueAfter = [&](std::string_view start) -> std::optional<std::string_view> {
        if (end == std::string_view::npos || !rest.starts_with(start)) return std::nullopt;
        return rest.substr(start.size(), end - start.size());
      };
      if (const std::optional<std::string_view> hash =
              valueAfter(note_html::kAttachmentTokenStart)) {
        flushText(token);
        attachment(*hash);
        pos += end + note_html::kTokenEnd.size();
        textStart = pos;
      } else if (const std::optional<std::string_view> box =
                     valueAfter(note_html::kCheckboxTokenStart);
                 box && (*box == note_html::kChecked || *box == note_html::kUnchecked)) {
        flushText(token);
        sink_.checkbox(*box == note_html::kChecked);
        pos += end + note_html::kTokenEnd.size();
        textStart = pos;
      } else {
        pos += 1;
      }
    }
    flushText(in.size());
  }

  void attachment(std::string_view hash) {
    const auto found = byHash_.find(hash);
    if (found == byHash_.end()) {
      result_.missingHashes.emplace_back(hash);
      sink_.missingAttachment(hash);
      return;
    }
    // The next attachment with this hash not shown yet; once all are, the
    // first one again.
    SameHash& same = found->second;
    const std::size_t chosen =
        same.next < same.indices.size() ? same.indices[same.next++] : same.indices.front();
    result_.isShown[chosen] = true;
    sink_.attachment(attachments_[chosen]);
  }

  // The attachments that share one hash, in order, and how many of them
  // placeholders have shown (always the first ones).
  struct SameHash {
    std::vector<std::size_t> indices;
    std::size_t next = 0;
  };

  std::span<const PageAttachment> attachments_;
  BodySink& sink_;
  BodyPlaceholders result_;
  // Keys view the hashes of attachments_.
  std::unordered_map<std::string_view, SameHash, AsciiCaseInsensitiveHash,
                     AsciiCaseInsensitiveEqual>
      byHash_;
  // Kept elements not yet closed, innermost last, as positions in
  // kKeptElements, and how many of each are open.
  std::vector<std::size_t> open_;
  std::vector<std::size_t> openCounts_ = std::vector<std::size_t>(std::size(kKeptElements));
  std::vector<KeptAttribute> attributes_;  // of the element being started
};

// Writes the page's markup for what the walk keeps.
class HtmlBodySink final : public BodySink {
 public:
  explicit HtmlBodySink(std::string& out) : out_(out) {}

  void startElement(std::string_view name, std::span<const KeptAttribute> attributes,
                    bool /*isVoid*/) override {
    out_ += '<';
    out_ += name;
    for (const KeptAttribute& attribute : attributes) {
      out_ += ' ';
      out_ += attribute.name;
      out_ += "=\"";
      out_ += escapeHtml(attribute.value);
      out_ += '"';
    }
    out_ += '>';
  }
  void endElement(std::string_view name) override {
    out_ += "</";
    out_ += name;
    out_ += '>';
  }
  void text(std::string_view text) override { out_ += escapeHtml(text); }
  void attachment(const PageAttachment& attachment) override { out_ += attachmentHtml(attachment); }
  void missingAttachment(std::string_view hash) override {
    out_ += "<span class=\"missing\">[missing attachment " + escapeHtml(hash) + "]</span>";
  }
  void checkbox(bool checked) override { out_ += checkboxHtml(checked); }

 private:
  std::string& out_;
};

}  // namespace

BodyPlaceholders walkNoteBody(std::string_view serviceHtml,
                              std::span<const PageAttachment> attachments, BodySink& sink) {
  if (serviceHtml.starts_with(note_html::kDocumentStart)) {
    serviceHtml.remove_prefix(note_html::kDocumentStart.size());
  }
  if (serviceHtml.ends_with(note_html::kDocumentEnd)) {
    serviceHtml.remove_suffix(note_html::kDocumentEnd.size());
  }
  return BodyWalker(attachments, sink).walk(serviceHtml);
}

RenderedBody renderNoteBody(std::string_view serviceHtml,
                            std::span<const PageAttachment> attachments) {
  RenderedBody rendered;
  HtmlBodySink sink(rendered.html);
  BodyPlaceholders placeholders = walkNoteBody(serviceHtml, attachments, sink);
  rendered.isShown = std::move(placeholders.isShown);
  rendered.missingHashes = std::move(placeholders.missingHashes);
  return rendered;
}

}  // namespace scriva::cli
