// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/html_page.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "enex-import/text.h"
#include "platform/byte_count.h"

namespace scriva::cli {
namespace {

constexpr std::string_view kAttachmentToken = "{{ScrivaAttachment:";
constexpr std::string_view kCheckboxToken = "{{ScrivaCheckbox:";
constexpr std::string_view kTokenEnd = "}}";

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
// Image types that browsers show; other images are offered as links.
constexpr std::string_view kShownImageTypes[] = {"image/png",   "image/jpeg",    "image/jpg",
                                                 "image/pjpeg", "image/gif",     "image/webp",
                                                 "image/bmp",   "image/svg+xml", "image/avif"};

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

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string bareMime(std::string_view mime) {
  std::string_view type = mime.substr(0, mime.find(';'));
  while (!type.empty() && isSpace(type.back())) type.remove_suffix(1);
  while (!type.empty() && isSpace(type.front())) type.remove_prefix(1);
  return asciiLower(type);
}

// Writes the kept part of a note's HTML, resolving placeholders in text.
class BodyWriter {
 public:
  explicit BodyWriter(std::span<const PageAttachment> attachments) : attachments_(attachments) {
    result_.isShown.assign(attachments.size(), false);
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
      const std::size_t token = in.find("{{Scriva", pos);
      if (token == std::string_view::npos) break;
      result_.html += escapeHtml(in.substr(pos, token - pos));
      pos = token;
      if (!isTokenEndKnown || (tokenEnd != std::string_view::npos && tokenEnd < token)) {
        tokenEnd = in.find(kTokenEnd, token);
        isTokenEndKnown = true;
      }
      const std::string_view rest = in.substr(token);
      const std::size_t end =
          tokenEnd == std::string_view::npos ? std::string_view::npos : tokenEnd - token;
      if (end != std::string_view::npos && rest.starts_with(kAttachmentToken)) {
        attachment(rest.substr(kAttachmentToken.size(), end - kAttachmentToken.size()));
        pos += end + kTokenEnd.size();
      } else if (end != std::string_view::npos && rest.starts_with(kCheckboxToken) &&
                 (rest.substr(kCheckboxToken.size(), end - kCheckboxToken.size()) == "YES" ||
                  rest.substr(kCheckboxToken.size(), end - kCheckboxToken.size()) == "NO")) {
        result_.html += checkboxHtml(rest[kCheckboxToken.size()] == 'Y');
        pos += end + kTokenEnd.size();
      } else {
        result_.html += escapeHtml(rest.substr(0, 1));
        pos += 1;
      }
    }
    result_.html += escapeHtml(in.substr(pos));
  }

  void attachment(std::string_view hash) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
      const std::optional<std::string>& md5 = attachments_[i].md5Hash;
      if (!md5 || !equalsIgnoringAsciiCase(*md5, hash)) continue;
      if (!chosen) chosen = i;
      if (!result_.isShown[i]) {
        chosen = i;
        break;
      }
    }
    if (!chosen) {
      result_.missingHashes.emplace_back(hash);
      result_.html +=
          "<span class=\"missing\">[missing attachment " + escapeHtml(hash) + "]</span>";
      return;
    }
    result_.isShown[*chosen] = true;
    result_.html += attachmentHtml(attachments_[*chosen]);
  }

  std::span<const PageAttachment> attachments_;
  RenderedBody result_;
  std::vector<std::string> open_;  // kept elements not yet closed, innermost last
  std::unordered_map<std::string, std::size_t> openCounts_;  // of each name in open_
};

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; img-src file: data:; media-src file:; style-src 'unsafe-inline'";

constexpr std::string_view kStyle =
    R"(body{font:16px/1.5 system-ui,sans-serif;max-width:50em;margin:2em auto;padding:0 1em;color:#222}
nav a,.dates,.count{color:#666}
.dates{font-size:.9em}
.notice{background:#fff4d6;border:1px solid #e0c060;padding:.5em 1em;border-radius:4px}
.missing{color:#a00;font-style:italic}
img.attachment{max-width:100%;height:auto}
.note-body{overflow-wrap:anywhere}
table.notes{border-collapse:collapse;width:100%}
table.notes td,table.notes th{text-align:left;padding:.3em .6em;border-bottom:1px solid #ddd;vertical-align:top}
)";

std::string documentStart(std::string_view title) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  out += escapeHtml(kContentSecurityPolicy);
  out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escapeHtml(title) + "</title>\n<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  return out;
}

std::string timeHtml(const std::optional<platform::Date>& date) {
  if (!date) return "unknown";
  const std::optional<std::string> machine = rfc3339(*date);
  if (!machine) return escapeHtml(readableDate(*date));
  return "<time datetime=\"" + *machine + "\">" + escapeHtml(readableDate(*date)) + "</time>";
}

std::string sizeText(std::uint64_t size) {
  return platform::fileStyleByteCount(static_cast<std::int64_t>(size));
}

}  // namespace

std::string checkboxHtml(bool checked) {
  return checked ? "<input type=\"checkbox\" disabled checked>"
                 : "<input type=\"checkbox\" disabled>";
}

std::string attachmentHtml(const PageAttachment& attachment) {
  const std::string name = escapeHtml(attachment.displayName);
  if (!attachment.url) {
    return "<span class=\"missing\">[attachment " + name + " has no data]</span>";
  }
  const std::string url = escapeHtml(*attachment.url);
  const std::string mime = bareMime(attachment.mime);
  if (contains(kShownImageTypes, mime)) {
    return "<img class=\"attachment\" src=\"" + url + "\" alt=\"" + name + "\" title=\"" + name +
           "\">";
  }
  const std::string link = "<a class=\"attachment\" href=\"" + url + "\">" + name + "</a> (" +
                           escapeHtml(sizeText(attachment.size)) + ")";
  if (mime.starts_with("audio/") || mime.starts_with("video/")) {
    const std::string element = mime.starts_with("audio/") ? "audio" : "video";
    return "<" + element + " class=\"attachment\" controls preload=\"metadata\" src=\"" + url +
           "\" title=\"" + name + "\"></" + element + "> " + link;
  }
  return link;
}

RenderedBody renderNoteBody(std::string_view serviceHtml,
                            std::span<const PageAttachment> attachments) {
  if (serviceHtml.starts_with(kServiceSkeletonStart)) {
    serviceHtml.remove_prefix(kServiceSkeletonStart.size());
  }
  if (serviceHtml.ends_with(kServiceSkeletonEnd)) {
    serviceHtml.remove_suffix(kServiceSkeletonEnd.size());
  }
  return BodyWriter(attachments).write(serviceHtml);
}

std::string renderNotePage(const NotePage& page) {
  std::string out = documentStart(page.title);
  out += "<nav><a href=\"index.html\">All notes</a></nav>\n<header>\n<h1>" +
         escapeHtml(page.title) + "</h1>\n";
  out += "<p class=\"dates\">Created " + timeHtml(page.created) + " &middot; Updated " +
         timeHtml(page.updated) + "</p>\n</header>\n";
  for (const std::string& notice : page.notices) {
    out += "<p class=\"notice\">" + escapeHtml(notice) + "</p>\n";
  }
  out += "<article class=\"note-body\">\n" + page.bodyHtml + "\n</article>\n";
  if (!page.otherAttachments.empty()) {
    out +=
        "<section class=\"other-attachments\">\n<h2>Attachments not shown in the note</h2>\n<ul>\n";
    for (const PageAttachment& attachment : page.otherAttachments) {
      out += "<li>" + attachmentHtml(attachment) + "</li>\n";
    }
    out += "</ul>\n</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

std::string renderIndexPage(std::string_view heading, const std::optional<std::string>& problem,
                            std::span<const IndexEntry> entries) {
  std::string out = documentStart(heading);
  out += "<h1>" + escapeHtml(heading) + "</h1>\n";
  out += "<p class=\"count\">" + countText(entries.size(), "note", "notes") + "</p>\n";
  if (problem) out += "<p class=\"notice\">" + escapeHtml(*problem) + "</p>\n";
  out +=
      "<table class=\"notes\">\n<thead><tr><th>Title</th><th>Created</th><th>Updated</th>"
      "<th>Attachments</th></tr></thead>\n<tbody>\n";
  for (const IndexEntry& entry : entries) {
    out += "<tr><td><a href=\"" + escapeHtml(entry.pageUrl) + "\">" + escapeHtml(entry.title) +
           "</a>" + (entry.hasNotice ? " <span class=\"missing\">(see notice)</span>" : "") +
           "</td><td>" + timeHtml(entry.created) + "</td><td>" + timeHtml(entry.updated) +
           "</td><td>" + std::to_string(entry.attachmentCount) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace scriva::cli
