// Copyright 2026 The Scriva Importer Authors.
#include "content/content_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/corpus.h"
#include "platform/xml/xml_reader.h"
#include "records/note_html.h"

namespace scriva::content {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

namespace note_html = records::note_html;
// Every converted document starts with this; a conversion that stops early returns it plus the
// body written so far, without kDocumentEnd.
constexpr std::string_view kHead = note_html::kDocumentStart;
// A real ENML prologue with its DTD; the case using it shows named entities such as &eacute;
// resolving, while the same kind of entity without it stops the reader.
constexpr std::string_view kEnmlPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// A document whose conversion stopped after `body`, and a whole one.
std::string html(std::string_view body) { return std::string(kHead) + std::string(body); }
// A complete result: note("") is kHead followed directly by kDocumentEnd, which is what
// "<en-note/>" converts to.
std::string note(std::string_view body) {
  return html(body) + std::string(note_html::kDocumentEnd);
}

// The token the converter writes in place of an en-media element; with note_html::kMissingHash it
// gives the token for an attachment that has no hash attribute.
std::string attachmentToken(std::string_view hash) {
  return std::string(note_html::kAttachmentTokenStart) + std::string(hash) +
         std::string(note_html::kTokenEnd);
}

std::string checkboxToken(bool isChecked) {
  return std::string(note_html::kCheckboxTokenStart) +
         std::string(isChecked ? note_html::kChecked : note_html::kUnchecked) +
         std::string(note_html::kTokenEnd);
}

// One table row; its name and input are shown with any failure of that row.
struct Case {
  const char* name;
  std::string input;
  std::optional<std::string> expected;  // nullopt: the result is absent
};

// One converter for the whole table, so state left behind by one case shows
// up in the next.
void expectCases(const std::vector<Case>& cases,
                 std::optional<std::string> (QXEvernoteContentParser::*mode)(std::string_view)) {
  QXEvernoteContentParser converter;
  for (const Case& c : cases) {
    // The trace applies to every expectation in this iteration, so a failing row is identified by
    // name and input.
    SCOPED_TRACE(std::string(c.name) + ": " + c.input);
    // Called through a member pointer so one runner serves both conversion modes, which share the
    // string_view-to-optional-string signature.
    EXPECT_EQ((converter.*mode)(c.input), c.expected);
  }
}

TEST(HtmlStringFromEvernoteContentString, ConvertsTableOfCases) {
  // Results fall into three kinds: note(...) when the body parses, html(...) holding only the
  // output so far when an error comes after en-note starts, and nullopt when the input is blank or
  // ends or fails before any en-note. Text is held until the next tag, so at an error the text
  // since the last tag is dropped, as in the "bad character in text" row giving html("<p>").
  const std::vector<Case> cases = {
      // Spelled out rather than built from records/note_html.h, so that a
      // change of what hosts receive cannot pass unnoticed.
      {"worked example",
       "\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-note><div style=\"color:red\">Fish &amp; "
       "<b>chips</b></div><en-todo checked=\"true\"/>Buy milk<br/><en-media hash=\"0f1e2d\" "
       "type=\"image/png\"/>Done</en-note>",
       "<html><head><meta charset=\"utf-8\"></head><body><div style=\"color:red\">Fish &amp; "
       "<b>chips</b></div>{{ScrivaCheckbox:YES}}Buy milk<br/>{{ScrivaAttachment:0f1e2d}}Done"
       "</body></html>"},
      {"empty note", "<en-note/>", note("")},
      {"element names lower-cased, attribute names kept",
       "<EN-NOTE><DIV Class=\"x\">A</DIV></EN-NOTE>", note("<div Class=\"x\">A</div>")},
      {"non-ASCII element name lower-cased", "<en-note><DIV\xC3\x89>x</DIV\xC3\x89></en-note>",
       note("<div\xC3\xA9>x</div\xC3\xA9>")},
      {"prefix kept as written", "<en-note><SVG:Rect x=\"1\"/></en-note>",
       note("<svg:rect x=\"1\"></svg:rect>")},
      {"attributes in document order, values escaped",
       "<en-note><a href=\"h?a=1&amp;b=2\" title=\"say &quot;hi&quot; &lt;b&gt;\" "
       "style=\"s\" alt='1\"2'>x</a></en-note>",
       note("<a href=\"h?a=1&amp;b=2\" title=\"say &quot;hi&quot; &lt;b&gt;\" style=\"s\" "
            "alt=\"1&quot;2\">x</a>")},
      {"en-note attributes dropped", "<en-note style=\"x\" class=\"y\">t</en-note>", note("t")},
      {"attachment with other attributes and text",
       "<en-note><en-media type=\"image/png\" hash=\"ab\" "
       "width=\"9\">junk</en-media>after</en-note>",
       note(attachmentToken("ab") + "after")},
      {"attachment without a hash", "<en-note><en-media type=\"image/png\"/></en-note>",
       note(attachmentToken(note_html::kMissingHash))},
      {"hash attribute matched exactly", "<en-note><EN-MEDIA HASH=\"ab\"/></en-note>",
       note(attachmentToken(note_html::kMissingHash))},
      {"check boxes",
       "<en-note><en-todo checked=\"true\"/><en-todo checked=\"false\"/><en-todo/>"
       "<EN-TODO checked=\"YES\"/><en-todo CHECKED=\"true\"/><en-todo checked=\" 1\"/></en-note>",
       note(checkboxToken(true) + checkboxToken(false) + checkboxToken(false) +
            checkboxToken(true) + checkboxToken(false) + checkboxToken(true))},
      {"en-crypt leaves no trace",
       "<en-note>before<en-crypt hint=\"h\" cipher=\"AES\" length=\"128\">RU5DMI1mn==</en-crypt>"
       "after</en-note>",
       note("beforeafter")},
      {"void element without its attributes", "<en-note><img src=\"a.png\" alt=\"a\"/></en-note>",
       note("<img/>")},
      {"text inside a void element written before it", "<en-note><p>x<hr>y</hr>z</p></en-note>",
       note("<p>xy<hr/>z</p>")},
      {"void elements in upper case",
       "<en-note><BR CLEAR=\"all\">t</BR><Col/><AREA/><Img/></en-note>",
       note("t<br/><col/><area/><img/>")},
      {"meta is not a void element", "<en-note><meta name=\"a\"/></en-note>",
       note("<meta name=\"a\"></meta>")},
      {"text directly inside en-note", "<en-note>a<div>b</div>c</en-note>", note("a<div>b</div>c")},
      {"text before en-note lost", "<div>lost<en-note>kept</en-note></div>",
       note("kept") + "</div>"},
      {"second en-note restarts the output", "<en-note>a<en-note>b</en-note></en-note>",
       note("b") + std::string(note_html::kDocumentEnd)},
      {"references resolved, then text escaped",
       "<en-note>&lt;a&gt; &amp; &quot;q&quot; &apos;&#160;&#x1F600;&#38;&#x3C;</en-note>",
       note("&lt;a&gt; &amp; \"q\" '\xC2\xA0\xF0\x9F\x98\x80&amp;&lt;")},
      {"markup typed as text stays text",
       "<en-note><div>x &lt;script&gt;alert(1)&lt;/script&gt;</div>Put the page name inside "
       "&lt;title&gt; in the head</en-note>",
       note("<div>x &lt;script&gt;alert(1)&lt;/script&gt;</div>Put the page name inside "
            "&lt;title&gt; in the head")},
      {"CDATA written as escaped text", "<en-note><![CDATA[a<b & c>d]]></en-note>",
       note("a&lt;b &amp; c&gt;d")},
      {"text before a void element's end escaped", "<en-note><br>&lt;</br></en-note>",
       note("&lt;<br/>")},
      {"hash escaped as text", "<en-note><en-media hash=\"&quot;&gt;&lt;b&gt;&amp;\"/></en-note>",
       note(attachmentToken("\"&gt;&lt;b&gt;&amp;"))},
      {"dropped text of an attachment stays dropped after escaping",
       "<en-note>&lt;a<en-media hash=\"h\">&lt;&amp;</en-media>b&gt;</en-note>",
       note("&lt;a" + attachmentToken("h") + "b&gt;")},
      {"comments and instructions write nothing", "<en-note>a<!-- c -->b<?pi x?>c</en-note>",
       note("abc")},
      {"line breaks between elements kept", "<en-note>\n<div>a</div>\n</en-note>",
       note("\n<div>a</div>\n")},
      {"white space around the document trimmed",
       " \t\r\n\xC2\xA0\xE2\x80\xA8\xC2\x85<?xml version=\"1.0\"?><en-note> x "
       "</en-note>\n\xE3\x80\x80",
       note(" x ")},
      {"ENML with its DTD and named entities",
       std::string(kEnmlPrologue) +
           "<en-note><div>Caf&eacute;&nbsp;au&nbsp;lait &euro;5</div><div><br/></div></en-note>",
       note("<div>Caf\xC3\xA9\xC2\xA0"
            "au\xC2\xA0lait \xE2\x82\xAC"
            "5</div><div><br/></div>")},
      {"named entity without a DTD stops the reader", "<en-note><div>a&nbsp;b</div></en-note>",
       html("<div>")},
      {"escaped text after the last tag dropped at an error",
       "<en-note><b>&lt;1&amp;</b>&lt;2&amp;<i>x&lt;3\x01</i></en-note>",
       html("<b>&lt;1&amp;</b>&lt;2&amp;<i>")},
      {"empty", "", std::nullopt},
      {"white space only", " \n\t\xC2\xA0 ", std::nullopt},
      {"no en-note", "<div>x</div>", std::nullopt},
      {"mismatched tag keeps the output so far", "<en-note><b>bold</en-note>", html("<b>")},
      {"error before en-note", "<x></y><en-note/>", std::nullopt},
      {"unclosed en-note start tag", "<en-note", std::nullopt},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"bogus\"?><en-note/>", std::nullopt},
      {"cut short inside en-note", "<en-note><div>a</div><p>b", html("<div>a</div><p>")},
      {"bad character in text",
       "<en-note><p>a\x01"
       "b</p></en-note>",
       html("<p>")},
      {"malformed UTF-8 in text", "<en-note><p>\xFF</p></en-note>", html("<p>")},
      {"junk after en-note", "<en-note>a</en-note><junk/>", note("a")},
  };
  // Cases run in table order on one converter, so each row also checks that the previous row left
  // nothing behind.
  expectCases(cases, &QXEvernoteContentParser::htmlStringFromEvernoteContentString);
}

TEST(TitleFromHTMLString, ExtractsTableOfCases) {
  // Later titles replace earlier ones wherever they stand, and a title whose end is never reached
  // (cut short, or stopped by an error or an undeclared entity) counts as empty, replacing a title
  // read before it; an error after a title has ended keeps it, as "error after the title end"
  // shows.
  const std::vector<Case> cases = {
      {"title", "<html><head><title>Hello</title></head><body><p>x</p></body></html>", "Hello"},
      {"no title", "<html><body><p>x</p></body></html>", std::nullopt},
      {"last title wins", "<html><head><title>A</title><title>B</title></head></html>", "B"},
      {"title anywhere",
       "<html><head><title>Page</title></head><body><svg><title>Logo</title></svg></body></html>",
       "Logo"},
      {"empty title", "<html><head><title></title></head></html>", ""},
      {"empty title element", "<html><head><title/></head></html>", ""},
      {"upper-case names", "<HTML><HEAD><TITLE>Hi</TITLE></HEAD></HTML>", "Hi"},
      {"prefixed title does not count", "<html><svg:title>X</svg:title></html>", std::nullopt},
      {"references resolved", "<html><head><title>Fish &amp; Chips</title></head></html>",
       "Fish & Chips"},
      {"comment inside", "<html><head><title>A<!-- note -->B</title></head></html>", "AB"},
      {"CDATA inside", "<html><title><![CDATA[a<b]]></title></html>", "a<b"},
      {"no trimming inside", "<html><head><title>  T  </title></head></html>", "  T  "},
      {"indentation before the title stays out",
       "<html>\n  <head>\n    <title>T</title>\n  </head>\n</html>", "T"},
      {"text after a child element stays out", "<html><title>A <b>B</b> C</title></html>", ""},
      {"open meta fails only after the title",
       "<html><head><meta charset=\"utf-8\"><title>T</title></head><body></body></html>", "T"},
      {"undeclared entity stops the reader inside the title",
       "<html><head><title>Hi &nbsp; there</title></head></html>", ""},
      {"named entity with a DTD",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
       "<html><head><title>Hi&nbsp;&eacute;</title></head></html>",
       "Hi\xC2\xA0\xC3\xA9"},
      {"error after a title start", "<html><head><title>A</title><title>B</head></html>", ""},
      {"error after the title end", "<html><head><title>A</title></head><p></html>", "A"},
      {"the converter's own output", note("<p>x</p>"), std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", "\n \t", std::nullopt},
  };
  // One converter across all rows, so "no title" right after "title" also checks that a title
  // found earlier is not reported again.
  expectCases(cases, &QXEvernoteContentParser::titleFromHTMLString);
}

TEST(QXEvernoteContentParser, StartsEveryCallAfreshAfterAFailedOne) {
  // Mixes both modes on one converter: each call, successful, partial or failed, must start from
  // an empty result.
  QXEvernoteContentParser converter;
  // Output left open by a document cut short does not leak into the next.
  EXPECT_THAT(converter.htmlStringFromEvernoteContentString("<en-note>abc<b>"),
              Optional(html("abc<b>")));
  // No en-note in this input, so the result is nullopt even though the previous call left an open
  // <b>.
  EXPECT_EQ(converter.htmlStringFromEvernoteContentString("<x/>"), std::nullopt);
  // Neither does text still buffered at the error.
  EXPECT_THAT(converter.htmlStringFromEvernoteContentString("<en-note>left"),
              Optional(std::string(kHead)));
  // A title element with no text gives an empty string, not nullopt.
  EXPECT_THAT(converter.titleFromHTMLString("<title/>"), Optional(std::string()));
  // The title is cut short, so its buffered text is never taken: the result is "" rather than
  // "buffered".
  EXPECT_THAT(converter.titleFromHTMLString("<title>buffered"), Optional(std::string()));
  // Back in content mode after two title calls; an empty note converts to its full form.
  EXPECT_THAT(converter.htmlStringFromEvernoteContentString("<en-note/>"), Optional(note("")));
  EXPECT_THAT(converter.titleFromHTMLString("<html><title>T</title></html>"),
              Optional(std::string("T")));
}

// The two lengths and four characters give 210 runs per character and 840 conversions in all, each
// placing one special character at one position of a run of 'x'.
TEST(QXEvernoteContentParser, EscapesEveryMarkupCharacterAtEveryPositionOfARun) {
  // Runs of text are skipped a word at a time; a character to escape must
  // be found wherever it stands, in text and in attribute values.
  struct Special {
    // The character placed into the run.
    char c;
    // What it must become in element text; '"' stays bare there.
    std::string_view inText;
    // What it must become in an attribute value, where every one of the four is replaced by a
    // reference.
    std::string_view inValue;
  };
  // Output in values uses double quotes, which is why '"' needs &quot; in a value but not in text.
  const Special kSpecials[] = {
      {'&', "&amp;", "&amp;"}, {'<', "&lt;", "&lt;"}, {'>', "&gt;", "&gt;"}, {'"', "\"", "&quot;"}};
  QXEvernoteContentParser converter;
  // Lengths from 1 to 20 with every position put the special character at the start, middle and
  // end of short and long runs.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Special& special : kSpecials) {
        // For example length 3 with at = 1 and '&' gives the run "x&x".
        std::string run(length, 'x');
        run[at] = special.c;
        // Replaces the one special character by a reference: for "x&x" and "&amp;" this gives
        // "x&amp;x".
        auto escaped = [&](std::string_view reference) {
          return run.substr(0, at) + std::string(reference) + run.substr(at + 1);
        };
        // '&' and '<' cannot stand bare in an attribute value.
        std::string value = run;
        if (special.c == '&') value = escaped("&amp;");
        if (special.c == '<') value = escaped("&lt;");
        // CDATA carries the run into the text unescaped, so the converter sees the raw character
        // in text and the resolved one in the value.
        const std::string enml =
            "<en-note><p title='" + value + "'><![CDATA[" + run + "]]></p></en-note>";
        SCOPED_TRACE(enml);
        // The value must come out with inValue and the text with inText, both at the same position
        // as in the input.
        EXPECT_EQ(converter.htmlStringFromEvernoteContentString(enml),
                  note("<p title=\"" + escaped(special.inValue) + "\">" + escaped(special.inText) +
                       "</p>"));
      }
    }
  }
}

// One en-note plus 100000 nested elements is 100001 levels, so this passes only while
// kMaxContentDepth is at least that; the conversion must also not use a stack frame per level.
TEST(QXEvernoteContentParser, ConvertsDeepNestingWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::string enml = "<en-note>";
  std::string expected(kHead);
  // Names are written upper case here and expected lower case below, checking case folding at
  // every level.
  for (int i = 0; i < kDepth; ++i) enml += "<DIV>";
  for (int i = 0; i < kDepth; ++i) enml += "</DIV>";
  for (int i = 0; i < kDepth; ++i) expected += "<div>";
  for (int i = 0; i < kDepth; ++i) expected += "</div>";
  enml += "</en-note>";
  // Every element closes, so the full document end is expected.
  expected += note_html::kDocumentEnd;
  QXEvernoteContentParser converter;
  EXPECT_EQ(converter.htmlStringFromEvernoteContentString(enml), expected);
}

// Unclosed tags past the depth limit end the parse there, as any fatal error
// does, rather than filling memory: the HTML stops before the element that
// would have gone one level deeper.
TEST(QXEvernoteContentParser, StopsAtNestingDeeperThanItsLimit) {
  // Depth is counted with en-note as the first level.
  constexpr std::size_t kLimit = QXEvernoteContentParser::kMaxContentDepth;
  std::string enml = "<en-note>";
  // Twice the limit of unclosed elements ensures the input goes past it; none are ever closed.
  for (std::size_t i = 0; i < 2 * kLimit; ++i) enml += "<i>";
  std::string expected(kHead);  // en-note is the first level
  // Starting at 1 writes kLimit - 1 elements, which with en-note fill kLimit levels; with a limit
  // of 3 the expected result would be kHead followed by "<i><i>".
  for (std::size_t i = 1; i < kLimit; ++i) expected += "<i>";
  QXEvernoteContentParser converter;
  // No kDocumentEnd: stopping at the limit ends the output like any fatal error.
  EXPECT_EQ(converter.htmlStringFromEvernoteContentString(enml), expected);
}

// The cases fix the scanning rule: spaces, tabs, one sign and leading zeros are passed over, a
// newline is not, and the value is true when what follows is a digit 1 to 9 or a leading y, Y, t
// or T; "-0", "000" and "+-1" are false.
TEST(QXEvernoteContentParser, ReadsCheckedAsTrueOnlyForYesTrueOrNonZero) {
  for (std::string_view value : {"true", "TRUE", "True", "yes", "Y", "t", "1", "9", "  1", "\t+1",
                                 "-0001", "00t", "1abc", "\xC2\xA0true"}) {
    EXPECT_TRUE(QXEvernoteContentParser::readsAsTrue(value)) << value;
  }
  for (std::string_view value : {"false", "no", "0", "", " ", "+", "-0", "000", "on", "\ntrue",
                                 "x1", "+-1", "\xEF\xBC\x91"}) {
    EXPECT_FALSE(QXEvernoteContentParser::readsAsTrue(value)) << value;
  }
}

// Matching ignores case but not length, so "brr" and "imgx" do not count, and meta, input, link
// and wbr are not among the five.
TEST(QXEvernoteContentParser, SelfClosesExactlyTheFiveVoidElements) {
  for (std::string_view name : {"area", "br", "col", "hr", "img", "BR", "Img"}) {
    EXPECT_TRUE(QXEvernoteContentParser::shouldSelfCloseTagForStartElementName(name)) << name;
  }
  for (std::string_view name : {"", "meta", "input", "link", "wbr", "base", "b", "brr", "imgx"}) {
    EXPECT_FALSE(QXEvernoteContentParser::shouldSelfCloseTagForStartElementName(name)) << name;
  }
}

// Every note body of the real-world exports converts: present whenever it
// has an en-note, closed exactly when the body is well-formed XML, with one
// token per attachment and the named entities resolved.
class ContentCollector : public platform::XmlReaderDelegate {
 public:
  // Each <content> start opens a fresh buffer, dropping any body left open by a previous one.
  void didStartElement(std::string_view name, const platform::XmlAttributes&) override {
    if (name == "content") current.emplace();
  }
  void foundCharacters(std::string_view text) override {
    // Text is appended, so text given in several callbacks builds one body.
    if (current.has_value()) current->append(text);
  }
  void didEndElement(std::string_view name) override {
    // Only an open buffer is moved out; a stray end tag adds nothing.
    if (name == "content" && current.has_value()) {
      contents.push_back(std::move(*current));
      current.reset();
    }
  }
  // Errors are ignored, so a damaged export still contributes the bodies collected before the
  // error.
  void parseErrorOccurred(const Error&) override {}
  void didEndDocument() override {}

  // The body being read, present only between a content start and its end.
  std::optional<std::string> current;
  std::vector<std::string> contents;
};

// Records nothing; only the boolean returned by parseBytes is used, as the well-formedness
// verdict.
class WellFormedness : public platform::XmlReaderDelegate {
 public:
  void didStartElement(std::string_view, const platform::XmlAttributes&) override {}
  void foundCharacters(std::string_view) override {}
  void didEndElement(std::string_view) override {}
  void parseErrorOccurred(const Error&) override {}
  void didEndDocument() override {}
};

// Counts occurrences that do not overlap: in "aaaa", "aa" counts 2, since each search resumes
// after the previous match.
std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST(QXEvernoteContentParser, ConvertsTheNotesOfRealWorldExports) {
  // Declares corpus, or fails under CI=true and skips elsewhere when the folder is absent.
  SCRIVA_CORPUS_OR_SKIP(corpus);
  QXEvernoteContentParser converter;
  int notes = 0;
  int withEntities = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".enex") continue;
    SCOPED_TRACE(entry.path().string());
    ContentCollector collector;
    // Namespace processing on, so element names arrive as local names and "content" matches.
    platform::XmlReader(&collector, {.processNamespaces = true}).parseFile(entry.path());
    for (const std::string& content : collector.contents) {
      ++notes;
      WellFormedness delegate;
      // Trimmed with the converter's own function, so well-formedness is judged on the same text
      // the converter parses.
      const std::string trimmed(QXEvernoteContentParser::trimmedWhitespaceAndNewlines(content));
      const bool isWellFormed = platform::XmlReader(&delegate).parseBytes(trimmed);
      const std::optional<std::string> result =
          converter.htmlStringFromEvernoteContentString(content);
      // Without an en-note substring there is nothing to convert, so the result must be absent.
      if (content.find("<en-note") == std::string::npos) {
        EXPECT_EQ(result, std::nullopt);
        continue;
      }
      ASSERT_TRUE(result.has_value()) << content;
      EXPECT_TRUE(result->starts_with(kHead));
      // The document end is written exactly when the body parsed to its end, which is what the
      // separate well-formedness parse decides.
      EXPECT_EQ(result->ends_with(note_html::kDocumentEnd), isWellFormed) << *result;
      // Token counts are checked only for well-formed bodies, since a partial result lacks the
      // tokens after the error.
      if (!isWellFormed) continue;
      EXPECT_EQ(countOf(*result, note_html::kAttachmentTokenStart), countOf(content, "<en-media"));
      EXPECT_EQ(countOf(*result, note_html::kCheckboxTokenStart), countOf(content, "<en-todo"));
      // Counts bodies using the entity, so the final check can require that the corpus exercised
      // entity resolution.
      if (content.find("&nbsp;") != std::string::npos) {
        ++withEntities;
        EXPECT_THAT(*result, HasSubstr("\xC2\xA0"));
        EXPECT_THAT(*result, Not(HasSubstr("&nbsp;")));
      }
    }
  }
  // More than 100 notes and at least one with &nbsp; are required, so an almost empty corpus
  // cannot pass unseen.
  EXPECT_GT(notes, 100);
  EXPECT_GT(withEntities, 0);
}

}  // namespace
}  // namespace scriva::content
