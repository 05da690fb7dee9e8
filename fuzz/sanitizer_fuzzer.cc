// Copyright 2026 The Scriva Importer Authors.
//
// The page sanitizer of enex-import on arbitrary HTML. Whatever comes in,
// the body that comes out must be markup a browser reads exactly one way:
// only listed elements with listed attributes (hrefs to listed schemes,
// styles of listed properties whose values call no function but the
// colour ones), every element closed in order, and text and values whose
// only '&' starts a reference. The checks here read the output on their
// own; they share only the name lists with the sanitizer. The Markdown
// writer runs on the same input, from the same walk: it must not crash or
// hang, and it must resolve the placeholders as the page does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "enex-import/html_page.h"
#include "enex-import/markdown.h"
#include "enex-import/sanitizer.h"
#include "enex-import/text.h"

namespace {

using scriva::cli::PageAttachment;

// Bodies are larger, but nothing new happens past a few pages of markup; a
// cap keeps each run fast.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

// One attachment of each kind the page shows differently, by hash.
const std::vector<PageAttachment>& attachments() {
  static const std::vector<PageAttachment> list = {
      {.displayName = "a<b>.png", .url = "f/a.png", .mime = "image/png", .md5Hash = "aa"},
      {.displayName = "s.mp3", .url = "f/s.mp3", .mime = "audio/mpeg", .md5Hash = "bb"},
      {.displayName = "d.pdf", .url = "f/d.pdf", .mime = "application/pdf", .md5Hash = "cc"},
      {.displayName = "gone", .url = std::nullopt, .mime = "image/png", .md5Hash = "dd"},
  };
  return list;
}

[[noreturn]] void fail() { __builtin_trap(); }

bool isVoid(std::string_view name) {
  return name == "br" || name == "col" || name == "hr" || name == "wbr";
}

// The references escapeHtml() writes; nothing else may follow a '&'.
std::size_t referenceLength(std::string_view rest) {
  for (std::string_view reference : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
    if (rest.starts_with(reference)) return reference.size();
  }
  fail();
}

// `text` (no '<', '>' or '"' allowed) with its references decoded.
std::string decodedText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<' || c == '>' || c == '"') fail();
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t length = referenceLength(text.substr(i));
    const std::string_view reference = text.substr(i, length);
    out += reference == "&amp;"    ? '&'
           : reference == "&lt;"   ? '<'
           : reference == "&gt;"   ? '>'
           : reference == "&quot;" ? '"'
                                   : '\'';
    i += length;
  }
  return out;
}

void checkStyle(std::string_view style) {
  if (style.empty()) fail();
  const std::string lower = scriva::cli::asciiLower(style);
  for (std::string_view bad : {"\\", "/*", "url(", "expression", "@", "{", "}", "<", ">"}) {
    if (lower.find(bad) != std::string::npos) fail();
  }
  std::size_t pos = 0;
  while (pos <= lower.size()) {
    std::size_t end = lower.find(';', pos);
    if (end == std::string::npos) end = lower.size();
    const std::string_view declaration = std::string_view(lower).substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) fail();
    if (!scriva::cli::isKeptStyleProperty(declaration.substr(0, colon))) fail();
    const std::string_view value = declaration.substr(colon + 1);
    if (value.find(':') != std::string_view::npos) fail();
    // Every '(' opens one of the colour functions.
    for (std::size_t open = value.find('('); open != std::string_view::npos;
         open = value.find('(', open + 1)) {
      const std::string_view before = value.substr(0, open);
      if (!before.ends_with("rgb") && !before.ends_with("rgba") && !before.ends_with("hsl") &&
          !before.ends_with("hsla")) {
        fail();
      }
      const std::size_t nameLength = before.ends_with("a") ? 4 : 3;
      if (open > nameLength) {
        const char c = before[open - nameLength - 1];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            static_cast<unsigned char>(c) >= 0x80) {
          fail();
        }
      }
    }
  }
}

void checkHref(std::string_view href) {
  std::size_t start = 0;
  while (start < href.size() && static_cast<unsigned char>(href[start]) <= ' ') ++start;
  const std::string lower = scriva::cli::asciiLower(href.substr(start, 16));
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:", "ftp:", "evernote:", "#"}) {
    if (std::string_view(lower).starts_with(scheme)) return;
  }
  fail();
}

// Reads one start tag's inside, "name attr=\"value\" ...", and checks it.
// Returns the element name.
std::string checkStartTag(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size() && ((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= '0' && tag[i] <= '9'))) {
    ++i;
  }
  const std::string name(tag.substr(0, i));
  if (!scriva::cli::isKeptElement(name)) fail();
  std::vector<std::string> seen;
  while (i < tag.size()) {
    if (tag[i] != ' ') fail();
    const std::size_t nameStart = ++i;
    while (i < tag.size() && ((tag[i] >= 'a' && tag[i] <= 'z') || tag[i] == '-')) ++i;
    const std::string attribute(tag.substr(nameStart, i - nameStart));
    if (!scriva::cli::isKeptAttribute(name, attribute)) fail();
    if (tag.substr(i, 2) != "=\"") fail();
    const std::size_t valueStart = i + 2;
    const std::size_t close = tag.find('"', valueStart);
    if (close == std::string_view::npos) fail();
    const std::string value = decodedText(tag.substr(valueStart, close - valueStart));
    if (attribute == "style") checkStyle(value);
    if (attribute == "href") checkHref(value);
    i = close + 1;
  }
  return name;
}

void checkBody(std::string html) {
  // The placeholders' markup is the page's own: take it out first, leaving
  // a byte that no tag may hold, so it cannot complete a tag around it.
  std::vector<std::string> pageMarkup = {scriva::cli::checkboxHtml(true),
                                         scriva::cli::checkboxHtml(false)};
  for (const PageAttachment& attachment : attachments()) {
    pageMarkup.push_back(scriva::cli::attachmentHtml(attachment));
  }
  for (const std::string& markup : pageMarkup) {
    for (std::size_t at = html.find(markup); at != std::string::npos; at = html.find(markup, at)) {
      html.replace(at, markup.size(), "\x01");
    }
  }
  constexpr std::string_view kMissingStart = "span class=\"missing\"";

  std::vector<std::string> open;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t tagStart = html.find('<', pos);
    decodedText(std::string_view(html).substr(
        pos, tagStart == std::string::npos ? std::string::npos : tagStart - pos));
    if (tagStart == std::string::npos) break;
    const std::size_t tagEnd = html.find('>', tagStart);
    if (tagEnd == std::string::npos) fail();
    const std::string_view tag = std::string_view(html).substr(tagStart + 1, tagEnd - tagStart - 1);
    pos = tagEnd + 1;
    if (tag.starts_with('/')) {
      if (open.empty() || open.back() != tag.substr(1)) fail();
      open.pop_back();
    } else if (tag == kMissingStart) {
      open.push_back("span");
    } else {
      std::string name = checkStartTag(tag);
      if (!isVoid(name)) open.push_back(std::move(name));
    }
  }
  if (!open.empty()) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return -1;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  scriva::cli::RenderedBody page = scriva::cli::renderNoteBody(html, attachments());
  const scriva::cli::RenderedBody markdown = scriva::cli::renderMarkdownBody(html, attachments());
  if (markdown.isShown != page.isShown || markdown.missingHashes != page.missingHashes) fail();
  checkBody(std::move(page.html));
  return 0;
}
