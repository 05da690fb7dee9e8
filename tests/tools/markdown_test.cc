// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/note_html.h"
#include "tools/page_testutil.h"

namespace scriva::cli {
namespace {

namespace note_html = records::note_html;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds the check box placeholder the note HTML layer puts in a body, with the checked or
// unchecked value between the token start and end.
std::string checkbox(bool checked) {
  return std::string(note_html::kCheckboxTokenStart) +
         std::string(checked ? note_html::kChecked : note_html::kUnchecked) +
         std::string(note_html::kTokenEnd);
}

// Builds an attachment placeholder for `hash`; renderMarkdownBody looks it up among the
// attachments passed to it.
std::string attachmentToken(std::string_view hash) {
  return std::string(note_html::kAttachmentTokenStart) + std::string(hash) +
         std::string(note_html::kTokenEnd);
}

// Wraps `body` in the document start and end markers renderMarkdownBody expects, and returns only
// the rendered text. Attachments default to none, so any attachment token in `body` would render
// as missing.
std::string markdown(std::string_view body, std::span<const PageAttachment> attachments = {}) {
  return renderMarkdownBody(std::string(note_html::kDocumentStart) + std::string(body) +
                                std::string(note_html::kDocumentEnd),
                            attachments)
      .html;
}

// Each case names one construct. The expected text also shows where the writer falls back to HTML:
// emphasis that Markdown's delimiter rules would not read, merged or uneven table cells, lists in
// cells, and a pre holding markup.
TEST(RenderMarkdownBody, WritesEachConstructAndEscapesText) {
  struct Case {
    const char* name;
    std::string body;
    std::string markdown;
  };
  // A hard break is a backslash before the line end. Ordered lists count on from `start` (9 then
  // 10) and indent continuation lines past the marker, so '10. ' gives four spaces. Adjacent lists
  // alternate '-' with '*' or '.' with ')' so they stay apart. A pipe in a table cell is escaped
  // even inside a code span.
  const Case kCases[] = {
      {"heading and paragraphs", "<h2>Title <i>here</i></h2><div>One</div><p>Two</p>",
       "## Title *here*\n\nOne\n\nTwo"},
      {"line breaks: hard breaks inside, none at the ends",
       "<div><br/>a<br/>b<br/><br/>c<br/></div>", "a\\\nb\\\n\\\nc"},
      {"white space collapses as in HTML", "<div>  a \n\t b  </div>", "a b"},
      {"emphasis", "<b>bold</b> <strong>strong</strong> <i>it</i> <em>em</em> <s>gone</s>",
       "**bold** **strong** *it* *em* ~~gone~~"},
      {"spaces at the ends of emphasis move outside", "a<b> b </b>c", "a **b** c"},
      {"nested emphasis", "<b>a <i>b</i></b>", "**a *b***"},
      {"emphasis Markdown would not read stays HTML", "a<b>-x</b>b", "a<strong>-x</strong>b"},
      {"emphasis right after the same delimiter", "<b>a</b><b>b</b>", "**a**<strong>b</strong>"},
      {"empty emphasis is dropped", "x<b> </b>y<i></i>", "x y"},
      {"underline keeps its text only", "<u>under</u>", "under"},
      {"link", "<a href=\"https://example.org/a b(c)|d\">see <b>this</b></a>",
       "[see **this**](https://example.org/a%20b%28c%29%7Cd)"},
      {"link with a reference-like ampersand", "<a href=\"https://e.org/?a=1&amp;copy=2\">x</a>",
       "[x](https://e.org/?a=1&copy=2)"},
      {"link to a scheme pages refuse keeps its text", "<a href=\"javascript:alert(1)\">x</a>",
       "x"},
      {"a '!' before a link is escaped", "Wow!<a href=\"https://e.org\">x</a>",
       "Wow\\![x](https://e.org)"},
      {"a link holding blocks stays one link",
       "<a href=\"https://e.org\"><div>a</div><div>b</div></a>", "[a\\\nb](https://e.org)"},
      {"an inline element holding blocks carries its emphasis to each",
       "<b><div>a</div><div>b</div></b>", "**a**\n\n**b**"},
      {"unordered and nested lists", "<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>",
       "- a\n- b\n  - c"},
      {"a list right inside a list nests under the item before",
       "<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>", "- a\n  - b\n- c"},
      {"ordered list from its start",
       "<ol start=\"9\"><li>x</li><li><div>y</div><div>z</div></li></ol>", "9. x\n10. y\n\n    z"},
      {"list items of divs", "<ol><li><div>one</div></li><li><div>two</div></li></ol>",
       "1. one\n2. two"},
      {"empty list item", "<ul><li></li><li>a</li></ul>", "-\n- a"},
      {"lists in a row keep apart by their delimiters",
       "<ul><li>a</li></ul><ul><li>b</li></ul><ol><li>c</li></ol><ol start=\"1\"><li>d</li></ol>"
       "<div>" +
           checkbox(false) + "e</div>",
       "- a\n\n* b\n\n1. c\n\n1) d\n\n- [ ] e"},
      {"after a paragraph, an empty first item or a later start needs a blank line",
       "<ul><li>a<ul><li></li></ul></li><li>b<ol start=\"2\"><li>c</li></ol></li></ul>",
       "- a\n\n  -\n- b\n\n  2. c"},
      {"check boxes starting list items are task items",
       "<ul><li>" + checkbox(true) + "done</li><li><div>" + checkbox(false) +
           "open</div></li></ul>",
       "- [x] done\n- [ ] open"},
      {"check boxes starting paragraphs make one task list",
       "<div>" + checkbox(false) + "a</div><div><b>" + checkbox(true) + "b</b></div><div>c</div>",
       "- [ ] a\n- [x] **b**\n\nc"},
      {"a check box elsewhere stays an HTML check box", "<div>a " + checkbox(false) + " b</div>",
       "a <input type=\"checkbox\" disabled> b"},
      {"an empty task item", "<div>" + checkbox(false) + "</div>", "- [ ] "},
      {"pipe table",
       "<table><tr><th>A</th><th>B</th></tr><tr><td><div>1</div><div>2</div></td>"
       "<td>x|y <code>p|q</code></td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1<br>2 | x\\|y `p\\|q` |"},
      {"table in sections", "<table><tbody><tr><td>a</td></tr></tbody></table>", "| a |\n| --- |"},
      {"merged cells stay sanitised HTML on one line",
       "<table><tr><td colspan=\"2\" onclick=\"x()\">a\n\nb</td></tr></table>",
       "<table><tr><td colspan=\"2\">a&#10;&#10;b</td></tr></table>"},
      {"a list in a cell stays HTML", "<table><tr><td><ul><li>a</li></ul></td></tr></table>",
       "<table><tr><td><ul><li>a</li></ul></td></tr></table>"},
      {"rows of different lengths stay HTML",
       "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"},
      {"block quote", "<blockquote><div>a</div><div>b<br/>c</div></blockquote>",
       "> a\n>\n> b\\\n> c"},
      {"pre: fenced, verbatim, the first line end dropped", "<pre>\nx = `a`\n  <b>y</b></pre>",
       "```\nx = `a`\n  y\n```"},
      {"pre with a fence inside gets a longer one", "<pre>```\nz</pre>", "````\n```\nz\n````"},
      {"pre holding a link stays HTML", "<pre>a <a href=\"https://e.org\">b</a>\nc</pre>",
       "<pre>a <a href=\"https://e.org\">b</a>&#10;c</pre>"},
      {"monospace divs in a row make one code block",
       "<div style=\"font-family: 'Courier New'\">a  b</div><div style=\"font-family: monospace\">"
       "<div>c</div><div>*d*</div></div>",
       "```\na b\nc\n*d*\n```"},
      {"code spans", "<code>a`b</code> <tt>x</tt>", "``a`b`` `x`"},
      {"horizontal rule", "a<hr/>b", "a\n\n***\n\nb"},
      {"syntax in text is escaped",
       "*a* _b_ #c [d] `e` &lt;f&gt; ~g~ |h| \\i &amp;lt; &amp;#169; AT&amp;T",
       "\\*a\\* \\_b\\_ \\#c \\[d\\] \\`e\\` \\<f> \\~g\\~ \\|h\\| \\\\i \\&lt; \\&\\#169; AT&T"},
      {"what would open a block at a line start is escaped",
       "<div>1. one</div><div>- two</div><div>+ three</div><div>&gt; four</div><div>===</div>"
       "<div>2) five</div><div>3.14</div><div>a<br/>-b</div>",
       "1\\. one\n\n\\- two\n\n\\+ three\n\n\\> four\n\n\\===\n\n2\\) five\n\n3.14\n\na\\\n\\-b"},
      {"scripts and styles are dropped with their content",
       "a<script>alert(1)</script><style>p{}</style><img src=x onerror=y>b", "ab"},
  };
  // The case name is streamed into each failure, so a mismatch says which construct broke.
  for (const Case& c : kCases) {
    EXPECT_EQ(markdown(c.body), c.markdown) << c.name;
  }
}

// Tokens find attachments by hash without regard to case ('aa' finds 'AA'). Images render as
// Markdown images, and other files as links followed by a size (2048 bytes shows as 2 KB). An
// attachment without a url gives a bracketed no-data note, and an unknown hash a
// missing-attachment note.
TEST(RenderMarkdownBody, ShowsAttachmentsAsThePageDoes) {
  PageAttachment document{.displayName = "a doc [1].pdf",
                          .url = "Note%20files/a%20doc%20%5B1%5D.pdf",
                          .mime = "application/pdf",
                          .md5Hash = "bb",
                          .size = 2048};
  PageAttachment empty{.displayName = "gone.txt",
                       .url = std::nullopt,
                       .mime = "text/plain",
                       .md5Hash = "cc",
                       .size = 0};
  // The fourth attachment is never referenced, which is why isShown ends with false; isShown
  // follows this array's order, not the tokens' order.
  const PageAttachment attachments[] = {image("a.png", "AA"), document, empty,
                                        image("unused.png", "dd")};
  const RenderedBody body =
      renderMarkdownBody("<div>" + attachmentToken("aa") + "</div><div>" + attachmentToken("bb") +
                             " " + attachmentToken("cc") + " " + attachmentToken("ee") + "</div>",
                         attachments);
  // Brackets in the display name are escaped in the link text, while the url is written as given,
  // already percent-encoded.
  EXPECT_EQ(body.html,
            "![a.png](Note%20files/a.png)\n\n"
            "[a doc \\[1\\].pdf](Note%20files/a%20doc%20%5B1%5D.pdf) (2 KB) "
            "\\[attachment gone.txt has no data\\] \\[missing attachment ee\\]");
  EXPECT_THAT(body.isShown, ElementsAre(true, true, true, false));
  // Only the hash with no attachment at all is reported missing; the attachment without data still
  // counts as shown.
  EXPECT_THAT(body.missingHashes, ElementsAre("ee"));
}

// 100,000 alternating inline and block elements would exhaust the stack if the writer recursed
// once per level; the test only asks that the innermost text survives.
TEST(RenderMarkdownBody, DeepNestingKeepsTheTextWithoutDeepRecursion) {
  std::string body;
  for (int i = 0; i < 100'000; ++i) body += i % 2 ? "<div>" : "<b>";
  body += "deep";
  const std::string text = markdown(body);
  EXPECT_THAT(text, HasSubstr("deep"));
}

TEST(RenderMarkdownBody, LongRunsOfMarkupTakeLinearTime) {
  // Each shape once made the writer rescan or shift what came before.
  std::string emphasis;
  std::string blocksInLink = "<a href=\"https://e.org\">";
  // 200,000 repetitions make any rescan or shift of earlier output slow enough to notice. Each
  // bold has a space to move outside it, and each italic follows a closing delimiter directly.
  for (int i = 0; i < 200'000; ++i) {
    emphasis += "<b> w</b><i>x </i>";
    blocksInLink += "<div></div>";
  }
  blocksInLink += "end</a>";
  const std::string text = markdown("<div>" + emphasis + "</div>" + blocksInLink);
  // The leading space of the first bold is dropped at the paragraph start. The italic right after
  // '**' cannot use '*', so it stays HTML as <em>.
  EXPECT_TRUE(text.starts_with("**w**<em>x</em> **w**")) << text.substr(0, 80);
  // The 200,000 empty divs in the link produce nothing, leaving one plain link around the final
  // text.
  EXPECT_TRUE(text.ends_with("[end](https://e.org)"));
}

// Spaces, parentheses, angle brackets, backslash, pipe, backtick and control bytes are
// percent-encoded, so the destination cannot end early. An '&' that would start a character
// reference gets a backslash, while a bare '&' stays. Existing percent escapes and non-ASCII
// letters pass unchanged.
TEST(MarkdownDestination, EncodesWhatWouldEndOrChangeIt) {
  EXPECT_EQ(markdownDestination("a b(c)<d>\\e|f`g\x01"), "a%20b%28c%29%3Cd%3E%5Ce%7Cf%60g%01");
  EXPECT_EQ(markdownDestination("q?a=1&b=2&#x41;&amp;&"), "q?a=1&b=2\\&#x41;\\&amp;&");
  EXPECT_EQ(markdownDestination("Z%C3%BCrich/é"), "Z%C3%BCrich/é");
}

// The fence is three backticks, or one more than the longest backtick run in the text: four inside
// gives five. Empty text gives the two fences with nothing between them.
TEST(FencedCodeBlock, FenceOutrunsTheBackticksInside) {
  EXPECT_EQ(fencedCodeBlock("a"), "```\na\n```");
  EXPECT_EQ(fencedCodeBlock("````x"), "`````\n````x\n`````");
  EXPECT_EQ(fencedCodeBlock(""), "```\n```");
}

}  // namespace
}  // namespace scriva::cli
