// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/sanitizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/note_html.h"

namespace scriva::cli {
namespace {

namespace note_html = records::note_html;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string document(std::string_view body) {
  return std::string(note_html::kDocumentStart) + std::string(body) +
         std::string(note_html::kDocumentEnd);
}

std::string attachmentToken(std::string_view hash) {
  return std::string(note_html::kAttachmentTokenStart) + std::string(hash) +
         std::string(note_html::kTokenEnd);
}

std::string checkboxToken(std::string_view value) {
  return std::string(note_html::kCheckboxTokenStart) + std::string(value) +
         std::string(note_html::kTokenEnd);
}

PageAttachment image(std::string name, std::string hash) {
  return {.displayName = name,
          .url = "Note%20files/" + name,
          .mime = "image/png",
          .md5Hash = std::move(hash),
          .size = 10};
}

TEST(RenderNoteBody, KeepsFormattingEscapesTextAndDropsWhatCouldRun) {
  struct Case {
    const char* name;
    std::string body;
    std::string html;
  };
  const Case kCases[] = {
      {"converted worked example",
       "<div style=\"color:red\">Fish & <b>chips</b></div>" + checkboxToken(note_html::kChecked) +
           "Buy milk<br/>Done",
       "<div style=\"color:red\">Fish &amp; <b>chips</b></div>"
       "<input type=\"checkbox\" disabled checked>Buy milk<br>Done"},
      {"unchecked box", checkboxToken(note_html::kUnchecked) + "x",
       "<input type=\"checkbox\" disabled>x"},
      {"not a check box value", checkboxToken("MAYBE"), checkboxToken("MAYBE")},
      {"text that looks like markup", "<p>a < b && c > d</p>",
       "<p>a &lt; b &amp;&amp; c &gt; d</p>"},
      {"entity text stays text", "<p>&amp;lt;</p>", "<p>&amp;amp;lt;</p>"},
      {"script and its content", "a<script>alert(1)</script>b", "ab"},
      {"script never closed", "a<script>alert(1)", "a"},
      {"style element", "<style>body{display:none}</style>x", "x"},
      {"frames", "<iframe src=\"x\">inner</iframe>after", "after"},
      {"event handlers and unknown attributes",
       "<div onclick=\"steal()\" class=\"c\" id=\"i\" align=\"center\">t</div>",
       "<div align=\"center\">t</div>"},
      {"script link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"script link with spaces", "<a href=\" JavaScript:alert(1)\">x</a>", "<a>x</a>"},
      {"web link", "<a href=\"https://e.org/?a=1&b=2\" target=\"_top\">x</a>",
       "<a href=\"https://e.org/?a=1&amp;b=2\">x</a>"},
      {"note link", "<a href=\"evernote:///view/1/s1/abc/abc/\">n</a>",
       "<a href=\"evernote:///view/1/s1/abc/abc/\">n</a>"},
      {"relative link", "<a href=\"../../secret.txt\">x</a>", "<a>x</a>"},
      {"style that loads", "<div style=\"background:url(http://x/t.gif)\">t</div>", "<div>t</div>"},
      {"attribute value with a raw quote", "<span title=\"say \"hi\"\">x</span>",
       "<span title=\"say \">x</span>"},
      {"attribute value with a raw tag", "<span title=\"<b>\">x</span>",
       "<span title=\"&lt;b&gt;\">x</span>"},
      {"placeholder in an attribute stays text",
       "<span title=\"" + checkboxToken(note_html::kChecked) + "\">x</span>",
       "<span title=\"" + checkboxToken(note_html::kChecked) + "\">x</span>"},
      {"unknown elements keep their text", "<foo-bar x=\"1\">kept</foo-bar>", "kept"},
      {"images without a source are dropped", "a<img/>b", "ab"},
      {"unclosed elements are closed", "<b><i>x", "<b><i>x</i></b>"},
      {"stray end tags are dropped", "</div></article>x</p>", "x"},
      {"end tag closes what is open inside", "<div><b>x</div>y", "<div><b>x</b></div>y"},
      {"unterminated tag is text", "x<b class=\"", "x&lt;b class=&quot;"},
      {"a tag that never ends makes the rest text", "<b>x</b><a title=\"y <i>z</i>",
       "<b>x</b>&lt;a title=&quot;y &lt;i&gt;z&lt;/i&gt;"},
      {"lone brackets", "<<>< 3", "&lt;&lt;&gt;&lt; 3"},
      {"upper-case names", "<DIV STYLE=\"color:red\">x</DIV>", "<div style=\"color:red\">x</div>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RenderedBody body = renderNoteBody(document(c.body), {});
    EXPECT_EQ(body.html, c.html);
  }
}

TEST(RenderNoteBody, HostileRepetitionsComeOutWhole) {
  // Each of these once made every later '<', end tag or token search the
  // rest of the input again.
  std::string unendingTags, strayEnds, unfinishedTokens;
  for (int i = 0; i < 100000; ++i) {
    unendingTags += "<a x ";
    strayEnds += "<b></i>";
    unfinishedTokens += note_html::kAttachmentTokenStart;
  }
  unendingTags += "y=\"";
  EXPECT_EQ(renderNoteBody(unendingTags, {}).html.size(), 100000u * 8 + 8);
  const std::string closed = renderNoteBody(strayEnds, {}).html;
  EXPECT_TRUE(closed.starts_with("<b><b>") && closed.ends_with("</b></b>"));
  EXPECT_EQ(closed.size(), 100000u * 7);
  EXPECT_EQ(renderNoteBody(unfinishedTokens, {}).html, unfinishedTokens);
}

TEST(RenderNoteBody, ResolvesAttachmentsByHashAndMarksMissingOnes) {
  const std::vector<PageAttachment> attachments = {image("a.png", "0f1e2d"), image("b.png", "99aa"),
                                                   image("c.png", "77")};
  const RenderedBody body =
      renderNoteBody(document(attachmentToken("0F1E2D") + "|" + attachmentToken("ffff") + "|" +
                              attachmentToken(note_html::kMissingHash)),
                     attachments);
  EXPECT_EQ(body.html,
            "<img class=\"attachment\" src=\"Note%20files/a.png\" alt=\"a.png\" title=\"a.png\">|"
            "<span class=\"missing\">[missing attachment ffff]</span>|"
            "<span class=\"missing\">[missing attachment " +
                std::string(note_html::kMissingHash) + "]</span>");
  EXPECT_THAT(body.isShown, ElementsAre(true, false, false));
  EXPECT_THAT(body.missingHashes, ElementsAre("ffff", note_html::kMissingHash));
}

TEST(RenderNoteBody, PlaceholdersSharingAHashTakeTheAttachmentsInTurn) {
  // Hashes compare without case; once every attachment of a hash is shown,
  // further placeholders show the first one again.
  const std::vector<PageAttachment> attachments = {image("one.png", "aa"), image("other.png", "bb"),
                                                   image("two.png", "AA")};
  const RenderedBody body = renderNoteBody(document(attachmentToken("aa") + attachmentToken("Aa") +
                                                    attachmentToken("bB") + attachmentToken("aA")),
                                           attachments);
  std::vector<std::string> shown;
  for (std::size_t at = 0; (at = body.html.find("files/", at)) != std::string::npos;) {
    at += 6;
    shown.push_back(body.html.substr(at, body.html.find('"', at) - at));
  }
  EXPECT_THAT(shown, ElementsAre("one.png", "two.png", "other.png", "one.png"));
  EXPECT_THAT(body.isShown, ElementsAre(true, true, true));
  EXPECT_TRUE(body.missingHashes.empty());
}

}  // namespace
}  // namespace scriva::cli
