// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/sanitizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/note_html.h"
#include "tools/page_testutil.h"

namespace scriva::cli {
namespace {

namespace note_html = records::note_html;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Wraps `body` in the document start and end markers renderNoteBody expects around a note body.
std::string document(std::string_view body) {
  return std::string(note_html::kDocumentStart) + std::string(body) +
         std::string(note_html::kDocumentEnd);
}

// Builds an attachment placeholder for `hash`, to be matched against the attachments given to
// renderNoteBody.
std::string attachmentToken(std::string_view hash) {
  return std::string(note_html::kAttachmentTokenStart) + std::string(hash) +
         std::string(note_html::kTokenEnd);
}

// Takes any value, so a test can also build a token whose value is neither checked nor unchecked.
std::string checkboxToken(std::string_view value) {
  return std::string(note_html::kCheckboxTokenStart) + std::string(value) +
         std::string(note_html::kTokenEnd);
}

// Each case renders one body with no attachments. Listed elements and attributes are kept, text is
// re-escaped so typed markup stays text, script, style and frames go with their content, and link
// and style values are filtered.
TEST(RenderNoteBody, KeepsFormattingEscapesTextAndDropsWhatCouldRun) {
  struct Case {
    const char* name;
    std::string body;
    std::string html;
  };
  // A check box token with an unknown value is left as typed. An entity other than &lt;, &gt;,
  // &amp; and &quot; has its ampersand escaped, so &nbsp; and &#60; show literally. Only web and
  // note-link hrefs survive, and leading spaces do not hide a script scheme.
  const Case kCases[] = {
      {"converted worked example",
       "<div style=\"color:red\">Fish &amp; <b>chips</b></div>" +
           checkboxToken(note_html::kChecked) + "Buy milk<br/>Done",
       "<div style=\"color:red\">Fish &amp; <b>chips</b></div>"
       "<input type=\"checkbox\" disabled checked>Buy milk<br>Done"},
      {"unchecked box", checkboxToken(note_html::kUnchecked) + "x",
       "<input type=\"checkbox\" disabled>x"},
      {"not a check box value", checkboxToken("MAYBE"), checkboxToken("MAYBE")},
      {"text that looks like markup", "<p>a &lt; b &amp;&amp; c &gt; d</p>",
       "<p>a &lt; b &amp;&amp; c &gt; d</p>"},
      {"markup typed in a note stays text",
       "<p>x &lt;script&gt;alert(1)&lt;/script&gt;</p>Put the page name inside &lt;title&gt; in "
       "the head",
       "<p>x &lt;script&gt;alert(1)&lt;/script&gt;</p>Put the page name inside &lt;title&gt; in "
       "the head"},
      {"a reference typed in a note stays text", "<p>&amp;lt; &amp;amp;</p>",
       "<p>&amp;lt; &amp;amp;</p>"},
      {"other ampersands stand for themselves", "a & b &nbsp; &#60; &amp",
       "a &amp; b &amp;nbsp; &amp;#60; &amp;amp"},
      {"raw markup characters still read as a browser would", "<p>a < b && c > d</p>",
       "<p>a &lt; b &amp;&amp; c &gt; d</p>"},
      {"script and its content", "a<script>alert(1)</script>b", "ab"},
      {"script never closed", "a<script>alert(1)", "a"},
      {"style element", "<style>body{display:none}</style>x", "x"},
      {"frames", "<iframe src=\"x\">inner</iframe>after", "after"},
      {"event handlers and unknown attributes",
       "<div onclick=\"steal()\" class=\"c\" id=\"i\" align=\"center\">t</div>",
       "<div align=\"center\">t</div>"},
      {"script link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"script link with spaces", "<a href=\" JavaScript:alert(1)\">x</a>", "<a>x</a>"},
      {"web link", "<a href=\"https://e.org/?a=1&amp;b=2\" target=\"_top\">x</a>",
       "<a href=\"https://e.org/?a=1&amp;b=2\">x</a>"},
      {"note link", "<a href=\"evernote:///view/1/s1/abc/abc/\">n</a>",
       "<a href=\"evernote:///view/1/s1/abc/abc/\">n</a>"},
      {"relative link", "<a href=\"../../secret.txt\">x</a>", "<a>x</a>"},
      {"style that loads", "<div style=\"background:url(http://x/t.gif)\">t</div>", "<div>t</div>"},
      {"style that loads an image set",
       "<div style=\"color:red;background-image:-webkit-image-set(&quot;http://x/t.gif&quot; "
       "1x)\">t</div>",
       "<div style=\"color:red\">t</div>"},
      {"style that places a link over the page",
       "<a href=\"https://e.org/\" style=\"position:fixed;top:0;left:0;width:100%;height:100%;"
       "z-index:9\">x</a>",
       "<a href=\"https://e.org/\" style=\"width:100%;height:100%\">x</a>"},
      {"style with quoted font names",
       "<span style=\"font-family:&quot;Helvetica Neue&quot;, Arial\">x</span>",
       "<span style=\"font-family:&quot;Helvetica Neue&quot;, Arial\">x</span>"},
      {"attribute value with escaped quotes",
       "<span title=\"say &quot;hi&quot; &lt;b&gt;\">x</span>",
       "<span title=\"say &quot;hi&quot; &lt;b&gt;\">x</span>"},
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
  // SCOPED_TRACE labels each failure with the case name. The empty attachment list is enough
  // because these cases hold check box tokens but no attachment tokens.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RenderedBody body = renderNoteBody(document(c.body), {});
    EXPECT_EQ(body.html, c.html);
  }
}

// The allow-lists are looked up by hash: names at their edges, names that
// differ from a listed one by a letter or its length, and names no list has.
TEST(AllowLists, FindListedNamesAndNothingElse) {
  struct Case {
    std::string_view name;
    bool isElement;
    bool isAttribute;  // of a td
    bool isStyleProperty;
  };
  // Near misses such as h7, abbrx and border-left-colour check that the lookups reject names close
  // to listed ones. color is both a td attribute and a style property, while script, img, onclick,
  // position and the empty name are in no list.
  const Case kCases[] = {
      {"a", true, false, false},
      {"hgroup", true, false, false},
      {"figcaption", true, false, false},
      {"wbr", true, false, false},
      {"h6", true, false, false},
      {"h7", false, false, false},
      {"abbrx", false, false, false},
      {"script", false, false, false},
      {"img", false, false, false},
      {"color", false, true, true},
      {"nowrap", false, true, false},
      {"cellspacing", false, true, false},
      {"onclick", false, false, false},
      {"empty-cells", false, false, true},
      {"border-left-color", false, false, true},
      {"border-left-colour", false, false, false},
      {"position", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isKeptElement(c.name), c.isElement);
    // Attributes are checked on td, so the attribute column holds only for that element.
    EXPECT_EQ(isKeptAttribute("td", c.name), c.isAttribute);
    EXPECT_EQ(isKeptStyleProperty(c.name), c.isStyleProperty);
  }
}

// keptStyle writes kept declarations anew: names lower-cased, spaces around ':' and ';' removed,
// empty declarations dropped, value case kept. Only listed properties survive.
TEST(KeptStyle, KeepsListedPropertiesWithValuesThatLoadAndRunNothing) {
  struct Case {
    std::string_view style;
    std::string_view kept;
  };
  // Colour functions rgb, rgba, hsl and hsla are kept in any case, but not nested, prefixed or
  // unclosed. A negative margin, whether shorthand or one side, is dropped while the rest of the
  // style stays (padding:1px).
  const Case kCases[] = {
      // Kept, written anew.
      {"color:red", "color:red"},
      {" COLOR : Red ;; font-size: 12px ; ", "color:Red;font-size:12px"},
      {"background-color: rgb(255, 0, 0); color: rgba(0,0,0,.5)",
       "background-color:rgb(255, 0, 0);color:rgba(0,0,0,.5)"},
      {"color:hsl(120 50% 50% / 0.5);border-color:HSLA(1,2%,3%,1)",
       "color:hsl(120 50% 50% / 0.5);border-color:HSLA(1,2%,3%,1)"},
      {"font: italic bold 12px/1.5 'Times New Roman', serif",
       "font:italic bold 12px/1.5 'Times New Roman', serif"},
      {"font-family: \xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91",
       "font-family:\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91"},
      {"text-decoration:underline line-through;text-align:center;vertical-align:-2px",
       "text-decoration:underline line-through;text-align:center;vertical-align:-2px"},
      {"margin:0 auto;padding:1em 2em;border:1px solid #ccc;border-left-width:3px",
       "margin:0 auto;padding:1em 2em;border:1px solid #ccc;border-left-width:3px"},
      {"width:50%;max-width:600px;min-height:1em;height:auto",
       "width:50%;max-width:600px;"
       "min-height:1em;height:auto"},
      {"list-style:square inside;white-space:pre-wrap;line-height:1.4",
       "list-style:square inside;white-space:pre-wrap;line-height:1.4"},
      {"color:red !important", "color:red!important"},
      // Dropped: properties not listed.
      {"position:fixed;top:0;left:0;z-index:99", ""},
      {"float:left;display:none;visibility:hidden;opacity:0;transform:scale(9)", ""},
      {"background:red;background-image:none;list-style-image:none;content:'x';cursor:wait", ""},
      {"--x:1;-webkit-user-modify:read-write;-evernote-webclip:true", ""},
      // Dropped: values that call a function or escape the language.
      {"background-color:-webkit-image-set('a.png' 1x)", ""},
      {"color:image-set(url(a.png) 1x)", ""},
      {"width:expression(alert(1))", ""},
      {"font-family:expression", ""},
      {"list-style:url(a.png)", ""},
      {"list-style:URL (a.png)", ""},
      {"color:var(--x)", ""},
      {"width:calc(100% - 1px)", ""},
      {"color:rgb(rgb(1,2,3))", ""},
      {"color:-rgb(1,2,3);color:xrgb(1,2,3);color:1rgb(1,2,3);color:\xC3\xA9rgb(1,2,3)", ""},
      {"color:rgb(1,2,3", ""},
      {"color:red)", ""},
      {"color:r\\65 d", ""},
      {"font-family:'a\\'", ""},
      {"color:red/**/", ""},
      {"color:red;/*x*/color:blue", "color:red"},
      {"font-family:\"a;position:fixed\"", ""},
      {"font-family:\"a<b\"", ""},
      {"font-family:\"open", ""},
      {"color:@import", ""},
      {"color:red}body{color:blue", ""},
      {"color:", ""},
      {"color", ""},
      {"width:10px\ncolor:red", ""},
      // Dropped: a margin that pulls the note over the page.
      {"margin-top:-999px;margin:0 -.5em;padding:1px", "padding:1px"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(keptStyle(c.style), c.kept) << c.style;
  }
}

TEST(RenderNoteBody, HostileRepetitionsComeOutWhole) {
  // Each of these once made every later '<', end tag or token search the
  // rest of the input again.
  std::string unendingTags, strayEnds, unfinishedTokens;
  // 100,000 repeats make any per-'<', per-end-tag or per-token rescan of the remaining input slow
  // enough to notice.
  for (int i = 0; i < 100000; ++i) {
    unendingTags += "<a x ";
    strayEnds += "<b></i>";
    unfinishedTokens += note_html::kAttachmentTokenStart;
  }
  unendingTags += "y=\"";
  // Each '<a x ' becomes 8 characters of escaped text ('&lt;a x '), and the final 'y="' becomes
  // 'y=&quot;', also 8, since the last tag never ends.
  EXPECT_EQ(renderNoteBody(unendingTags, {}).html.size(), 100000u * 8 + 8);
  // Each '</i>' finds no open i and is dropped while every <b> stays open. The output is 100,000
  // '<b>' followed by as many '</b>', 7 characters per pair.
  const std::string closed = renderNoteBody(strayEnds, {}).html;
  EXPECT_TRUE(closed.starts_with("<b><b>") && closed.ends_with("</b></b>"));
  EXPECT_EQ(closed.size(), 100000u * 7);
  // Token starts with no end are left in the output as the same text.
  EXPECT_EQ(renderNoteBody(unfinishedTokens, {}).html, unfinishedTokens);
}

// Hash lookup ignores case, so 0F1E2D finds 0f1e2d. An unknown hash and the missing-hash marker
// both render as a missing span and are reported in token order. The unused attachments stay
// marked as not shown.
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

  // The service escapes a hash that is not hexadecimal; it is compared and
  // reported as the note has it.
  const RenderedBody odd = renderNoteBody(
      document(attachmentToken("&lt;b&gt;&amp;&quot;") + attachmentToken("0f1e&amp;")),
      attachments);
  EXPECT_EQ(odd.html,
            "<span class=\"missing\">[missing attachment &lt;b&gt;&amp;&quot;]</span>"
            "<span class=\"missing\">[missing attachment 0f1e&amp;]</span>");
  // missingHashes holds the hash with its entities decoded, while the HTML escapes it again.
  EXPECT_THAT(odd.missingHashes, ElementsAre("<b>&\"", "0f1e&"));
}

TEST(RenderNoteBody, PlaceholdersSharingAHashTakeTheAttachmentsInTurn) {
  // Hashes compare without case; once every attachment of a hash is shown,
  // further placeholders show the first one again.
  const std::vector<PageAttachment> attachments = {image("one.png", "aa"), image("other.png", "bb"),
                                                   image("two.png", "AA")};
  const RenderedBody body = renderNoteBody(document(attachmentToken("aa") + attachmentToken("Aa") +
                                                    attachmentToken("bB") + attachmentToken("aA")),
                                           attachments);
  // Collects each src file name in order by scanning for 'files/' up to the next quote.
  std::vector<std::string> shown;
  for (std::size_t at = 0; (at = body.html.find("files/", at)) != std::string::npos;) {
    at += 6;
    shown.push_back(body.html.substr(at, body.html.find('"', at) - at));
  }
  // 'aa' and 'Aa' take one.png and two.png in turn, and 'bB' takes other.png. 'aA', arriving after
  // both attachments of that hash are used, goes back to one.png.
  EXPECT_THAT(shown, ElementsAre("one.png", "two.png", "other.png", "one.png"));
  EXPECT_THAT(body.isShown, ElementsAre(true, true, true));
  EXPECT_TRUE(body.missingHashes.empty());
}

}  // namespace
}  // namespace scriva::cli
