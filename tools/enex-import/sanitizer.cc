// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/sanitizer.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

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
// Style text that could load something or run something in some browser.
constexpr std::string_view kUnsafeStyle[] = {"url(",     "expression", "javascript", "@import",
                                             "behavior", "binding",    "\\",         "<"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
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

bool isSafeLink(std::string_view href) {
  while (!href.empty() && static_cast<unsigned char>(href.front()) <= ' ') href.remove_prefix(1);
  const std::string lower = asciiLower(href.substr(0, 16));
  return std::any_of(std::begin(kLinkSchemes), std::end(kLinkSchemes),
                     [&](std::string_view scheme) { return lower.starts_with(scheme); });
}

bool isSafeStyle(std::string_view style) {
  const std::string lower = asciiLower(style);
  return std::none_of(std::begin(kUnsafeStyle), std::end(kUnsafeStyle),
                      [&](std::string_view bad) { return lower.find(bad) != std::string::npos; });
}

bool isKeptAttribute(const Tag& tag, const Attribute& attribute) {
  if (attribute.name == "href") return tag.name == "a" && isSafeLink(attribute.value);
  if (attribute.name == "type") return tag.name == "ol" || tag.name == "ul" || tag.name == "li";
  if (attribute.name == "style") return isSafeStyle(attribute.value);
  return contains(kKeptAttributes, attribute.name);
}

char asciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Hashing and equality of attachment hashes without regard to ASCII case,
// with no copies.
struct AsciiCaseInsensitiveHash {
  std::size_t operator()(std::string_view text) const {
    std::size_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : text) {
      hash = (hash ^ static_cast<unsigned char>(asciiLowerChar(c))) * 1099511628211u;
    }
    return hash;
  }
};
struct AsciiCaseInsensitiveEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLowerChar(x) == asciiLowerChar(y); });
  }
};

// Writes the kept part of a note's HTML, resolving placeholders in text.
class BodyWriter {
 public:
  explicit BodyWriter(std::span<const PageAttachment> attachments) : attachments_(attachments) {
    result_.isShown.assign(attachments.size(), false);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      if (attachments[i].md5Hash) byHash_[*attachments[i].md5Hash].indices.push_back(i);
    }
  }

  RenderedBody write(std::string_view in) {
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
      } else if (!tag.isEnd && !tag.isSelfClosing && contains(kDroppedWithContent, tag.name)) {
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
    if (!contains(kKeptElements, tag.name)) return;
    const bool isVoid = contains(kVoidElements, tag.name);
    if (tag.isEnd) {
      if (isVoid) return;
      // An end tag closes its element and any left open inside it; a stray
      // one is dropped, so the note can never close the page's own markup.
      if (openCounts_[tag.name] == 0) return;
      while (open_.back() != tag.name) closeTop();
      closeTop();
      return;
    }
    std::string& out = result_.html;
    out += '<';
    out += tag.name;
    for (const Attribute& attribute : tag.attributes) {
      if (!isKeptAttribute(tag, attribute)) continue;
      out += ' ';
      out += attribute.name;
      out += "=\"";
      out += escapeHtml(attribute.value);
      out += '"';
    }
    out += '>';
    if (isVoid) return;
    if (tag.isSelfClosing) {
      out += "</" + tag.name + ">";
    } else {
      open_.push_back(tag.name);
      ++openCounts_[tag.name];
    }
  }

  void closeTop() {
    result_.html += "</" + open_.back() + ">";
    --openCounts_[open_.back()];
    open_.pop_back();
  }

  void text(std::string_view in) {
    std::size_t pos = 0;
    // The first "}}" after the last token that searched for one, reused
    // while it lies ahead, so that many unfinished tokens do not each
    // search to the end.
    std::size_t tokenEnd = 0;
    bool isTokenEndKnown = false;
    while (pos < in.size()) {
      const std::size_t token = in.find(note_html::kTokenPrefix, pos);
      if (token == std::string_view::npos) break;
      result_.html += escapeHtml(in.substr(pos, token - pos));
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
        attachment(*hash);
        pos += end + note_html::kTokenEnd.size();
      } else if (const std::optional<std::string_view> box =
                     valueAfter(note_html::kCheckboxTokenStart);
                 box && (*box == note_html::kChecked || *box == note_html::kUnchecked)) {
        result_.html += checkboxHtml(*box == note_html::kChecked);
        pos += end + note_html::kTokenEnd.size();
      } else {
        result_.html += escapeHtml(rest.substr(0, 1));
        pos += 1;
      }
    }
    result_.html += escapeHtml(in.substr(pos));
  }

  void attachment(std::string_view hash) {
    const auto found = byHash_.find(hash);
    if (found == byHash_.end()) {
      result_.missingHashes.emplace_back(hash);
      result_.html +=
          "<span class=\"missing\">[missing attachment " + escapeHtml(hash) + "]</span>";
      return;
    }
    // The next attachment with this hash not shown yet; once all are, the
    // first one again.
    SameHash& same = found->second;
    const std::size_t chosen =
        same.next < same.indices.size() ? same.indices[same.next++] : same.indices.front();
    result_.isShown[chosen] = true;
    result_.html += attachmentHtml(attachments_[chosen]);
  }

  // The attachments that share one hash, in order, and how many of them
  // placeholders have shown (always the first ones).
  struct SameHash {
    std::vector<std::size_t> indices;
    std::size_t next = 0;
  };

  std::span<const PageAttachment> attachments_;
  RenderedBody result_;
  // Keys view the hashes of attachments_.
  std::unordered_map<std::string_view, SameHash, AsciiCaseInsensitiveHash,
                     AsciiCaseInsensitiveEqual>
      byHash_;
  std::vector<std::string> open_;  // kept elements not yet closed, innermost last
  std::unordered_map<std::string, std::size_t> openCounts_;  // of each name in open_
};

}  // namespace

RenderedBody renderNoteBody(std::string_view serviceHtml,
                            std::span<const PageAttachment> attachments) {
  if (serviceHtml.starts_with(note_html::kDocumentStart)) {
    serviceHtml.remove_prefix(note_html::kDocumentStart.size());
  }
  if (serviceHtml.ends_with(note_html::kDocumentEnd)) {
    serviceHtml.remove_suffix(note_html::kDocumentEnd.size());
  }
  return BodyWriter(attachments).write(serviceHtml);
}

}  // namespace scriva::cli
