// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/html_page.h"

#include <algorithm>
#include <iterator>

#include "enex-import/note_metadata_view.h"
#include "enex-import/text.h"
#include "platform/byte_count.h"

namespace scriva::cli {
namespace {

// Image types that browsers show; other images are offered as links.
constexpr std::string_view kShownImageTypes[] = {"image/png",   "image/jpeg",    "image/jpg",
                                                 "image/pjpeg", "image/gif",     "image/webp",
                                                 "image/bmp",   "image/svg+xml", "image/avif"};

// Every page gets this policy through documentStart. With 'none' as the default, scripts, fonts
// and fetches are blocked. Images may come only from file: and data: URLs, audio and video only
// from file:, and styles only from inline blocks such as kStyle.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; img-src file: data:; media-src file:; style-src 'unsafe-inline'";

// Copied unchanged into each page's head. The class names here (notice, missing, attachment, tags,
// attributes, notes) are the ones the render functions below emit, so renaming one on either side
// drops its look without any error.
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
dl.attributes{display:grid;grid-template-columns:max-content auto;gap:0 1em;margin:.5em 0;font-size:.9em}
dl.attributes dt{color:#666}
dl.attributes dd{margin:0;overflow-wrap:anywhere}
a.tag{display:inline-block;background:#eef;border-radius:3px;padding:0 .4em;margin:0 .2em .2em 0;text-decoration:none}
details.attributes{margin-top:2em;font-size:.9em;color:#444}
details.attributes td{padding:0 1em 0 0;vertical-align:top;overflow-wrap:anywhere}
)";

// Writes everything up to and including the opening body tag. Each render function calls it first
// and closes body and html itself, so the two halves have to stay in step.
std::string documentStart(std::string_view title) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  // The policy holds single quotes and goes inside a double-quoted content attribute, so it passes
  // through escapeHtml like any other text.
  out += escapeHtml(kContentSecurityPolicy);
  out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escapeHtml(title) + "</title>\n<style>\n";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  return out;
}

// An absent date reads "unknown". When rfc3339 gives a machine form, the readable date is wrapped
// in a time element carrying it; otherwise only the readable text is written.
std::string timeHtml(const std::optional<platform::Date>& date) {
  if (!date) return "unknown";
  const std::optional<std::string> machine = rfc3339(*date);
  if (!machine) return escapeHtml(readableDate(*date));
  return "<time datetime=\"" + *machine + "\">" + escapeHtml(readableDate(*date)) + "</time>";
}

// The tags of a note or the folder, linked to their pages; `prefix` leads
// from the page to the top of the folder.
std::string tagLinks(std::span<const PageTag> tags, std::string_view prefix = "") {
  std::string out;
  for (const PageTag& tag : tags) {
    // One space between links, none before the first.
    if (!out.empty()) out += " ";
    // The prefix is joined to the URL before escaping. For example, prefix "../" and url
    // "tags/work.html" give href "../tags/work.html" on a page inside kTagFolder.
    out += "<a class=\"tag\" href=\"" + escapeHtml(std::string(prefix) + tag.url) + "\">" +
           escapeHtml(tag.name) + "</a>";
  }
  return out;
}

// The prefix leads back to the folder top: "" on a note page, "../" on a tag page. The notebook
// part appears only when the name is non-empty.
std::string navigation(std::string_view prefix, std::string_view notebook) {
  std::string out = "<nav><a href=\"" + escapeHtml(prefix) + "index.html\">All notes</a>";
  if (!notebook.empty()) {
    out += " &middot; Notebook <span class=\"notebook\">" + escapeHtml(notebook) + "</span>";
  }
  return out + "</nav>\n";
}

// The attributes a reader wants, under the dates.
std::string readableAttributesHtml(const records::Attributes& attributes) {
  // readableAttributes picks which attributes to show. When it picks none, nothing is written, not
  // even an empty list.
  const std::vector<ReadableAttribute> shown = readableAttributes(attributes);
  if (shown.empty()) return {};
  std::string out = "<dl class=\"attributes\">\n";
  for (const ReadableAttribute& attribute : shown) {
    out += "<dt>" + escapeHtml(attribute.label) + "</dt><dd>";
    // A date wins over a link. The text is shown inside the link when there is one, or alone.
    if (attribute.date) {
      out += timeHtml(attribute.date);
    } else if (attribute.link) {
      // With rel="noreferrer", following the link sends no Referer header.
      out += "<a href=\"" + escapeHtml(*attribute.link) + "\" rel=\"noreferrer\">" +
             escapeHtml(attribute.text) + "</a>";
    } else {
      out += escapeHtml(attribute.text);
    }
    out += "</dd>\n";
  }
  return out + "</dl>\n";
}

// Every attribute, by name, in a list that starts collapsed.
std::string allAttributesHtml(const records::Attributes& attributes) {
  // With no attributes at all, no details element is written. Otherwise the summary carries the
  // count, e.g. "All attributes (3)".
  if (attributes.empty()) return {};
  std::string out = "<details class=\"attributes\"><summary>All attributes (" +
                    std::to_string(attributes.size()) + ")</summary>\n<table>\n";
  for (const auto& [name, value] : attributes) {
    out += "<tr><td>" + escapeHtml(name) + "</td><td>" + escapeHtml(value) + "</td></tr>\n";
  }
  return out + "</table>\n</details>\n";
}

std::string sizeText(std::uint64_t size) {
  return platform::fileStyleByteCount(static_cast<std::int64_t>(size));
}

}  // namespace

// The match is exact, so callers must pass the bare lower-case type. "image/PNG" or "image/png;
// x=1" is not found and ends up as a link.
bool isShownImageType(std::string_view mime) {
  return std::find(std::begin(kShownImageTypes), std::end(kShownImageTypes), mime) !=
         std::end(kShownImageTypes);
}

// Disabled, so the box shows its state but cannot be toggled.
std::string checkboxHtml(bool checked) {
  return checked ? "<input type=\"checkbox\" disabled checked>"
                 : "<input type=\"checkbox\" disabled>";
}

// There are three outcomes. With no URL, the missing marker is written. A shown image type gives
// an img with the name as alt and title. Anything else gives a link with its size, led by an audio
// or video player for those types.
std::string attachmentHtml(const PageAttachment& attachment) {
  const std::string name = escapeHtml(attachment.displayName);
  if (!attachment.url) {
    return "<span class=\"missing\">[attachment " + name + " has no data]</span>";
  }
  const std::string url = escapeHtml(*attachment.url);
  // Every check below compares against the type as bareMimeType returns it, not the raw field.
  const std::string mime = bareMimeType(attachment.mime);
  if (isShownImageType(mime)) {
    return "<img class=\"attachment\" src=\"" + url + "\" alt=\"" + name + "\" title=\"" + name +
           "\">";
  }
  const std::string link = "<a class=\"attachment\" href=\"" + url + "\">" + name + "</a> (" +
                           escapeHtml(sizeText(attachment.size)) + ")";
  // The player is followed by the plain link, so the file can still be opened directly.
  if (mime.starts_with("audio/") || mime.starts_with("video/")) {
    const std::string element = mime.starts_with("audio/") ? "audio" : "video";
    // preload="metadata" has the browser fetch only the media's metadata until play is pressed.
    return "<" + element + " class=\"attachment\" controls preload=\"metadata\" src=\"" + url +
           "\" title=\"" + name + "\"></" + element + "> " + link;
  }
  return link;
}

// The page is built in a fixed order: nav, header (title, dates, readable attributes, tags),
// notices, body, leftover attachments, then the full attribute list. The empty prefixes assume the
// note page sits at the folder top beside index.html.
std::string renderNotePage(const NotePage& page) {
  std::string out = documentStart(page.title);
  out += navigation("", page.notebook) + "<header>\n<h1>" + escapeHtml(page.title) + "</h1>\n";
  out += "<p class=\"dates\">Created " + timeHtml(page.created) + " &middot; Updated " +
         timeHtml(page.updated) + "</p>\n";
  if (page.attributes) out += readableAttributesHtml(*page.attributes);
  if (!page.tags.empty()) out += "<p class=\"tags\">Tags: " + tagLinks(page.tags) + "</p>\n";
  out += "</header>\n";
  for (const std::string& notice : page.notices) {
    out += "<p class=\"notice\">" + escapeHtml(notice) + "</p>\n";
  }
  // Inserted as is, unlike every other field on the page.
  out += "<article class=\"note-body\">\n" + page.bodyHtml + "\n</article>\n";
  if (!page.otherAttachments.empty()) {
    out +=
        "<section class=\"other-attachments\">\n<h2>Attachments not shown in the note</h2>\n<ul>\n";
    for (const PageAttachment& attachment : page.otherAttachments) {
      out += "<li>" + attachmentHtml(attachment) + "</li>\n";
    }
    out += "</ul>\n</section>\n";
  }
  // When attributes are present they appear twice: the readable pick in the header and every one
  // of them here.
  if (page.attributes) out += allAttributesHtml(*page.attributes);
  out += "</body>\n</html>\n";
  return out;
}

// No navigation bar is written here, since this is the page the other pages link back to.
std::string renderIndexPage(std::string_view heading, const std::optional<std::string>& problem,
                            std::span<const IndexEntry> entries, std::span<const PageTag> tags) {
  std::string out = documentStart(heading);
  out += "<h1>" + escapeHtml(heading) + "</h1>\n";
  out += "<p class=\"count\">" + countText(entries.size(), "note", "notes") + "</p>\n";
  if (problem) out += "<p class=\"notice\">" + escapeHtml(*problem) + "</p>\n";
  if (!tags.empty()) out += "<p class=\"tags\">Tags: " + tagLinks(tags) + "</p>\n";
  out +=
      "<table class=\"notes\">\n<thead><tr><th>Title</th><th>Created</th><th>Updated</th>"
      "<th>Attachments</th><th>Tags</th></tr></thead>\n<tbody>\n";
  for (const IndexEntry& entry : entries) {
    // hasNotice adds a marker that points the reader to the notices on the note's own page.
    out += "<tr><td><a href=\"" + escapeHtml(entry.pageUrl) + "\">" + escapeHtml(entry.title) +
           "</a>" + (entry.hasNotice ? " <span class=\"missing\">(see notice)</span>" : "") +
           "</td><td>" + timeHtml(entry.created) + "</td><td>" + timeHtml(entry.updated) +
           "</td><td>" + std::to_string(entry.attachmentCount) + "</td><td>" +
           tagLinks(entry.tags) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return out;
}

// Tag pages sit one folder down in kTagFolder. Every link to the folder top therefore gets "../":
// the nav, each note URL and each entry's tag URLs.
std::string renderTagPage(std::string_view notebook, std::string_view tag,
                          std::span<const IndexEntry> entries) {
  const std::string up = "../";
  std::string out = documentStart(tag);
  out += navigation(up, notebook);
  out += "<h1>Tag <span class=\"tag\">" + escapeHtml(tag) + "</span></h1>\n";
  out += "<p class=\"count\">" + countText(entries.size(), "note", "notes") + "</p>\n";
  // Unlike the index, this table has no Attachments column.
  out +=
      "<table class=\"notes\">\n<thead><tr><th>Title</th><th>Created</th><th>Updated</th>"
      "<th>Tags</th></tr></thead>\n<tbody>\n";
  for (const IndexEntry& entry : entries) {
    // For example, pageUrl "a.html" becomes "../a.html" before escaping.
    out += "<tr><td><a href=\"" + escapeHtml(up + entry.pageUrl) + "\">" + escapeHtml(entry.title) +
           "</a></td><td>" + timeHtml(entry.created) + "</td><td>" + timeHtml(entry.updated) +
           "</td><td>" + tagLinks(entry.tags, up) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace scriva::cli
