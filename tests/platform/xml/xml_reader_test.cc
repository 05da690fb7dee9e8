// Copyright 2026 The Scriva Importer Authors.
#include "platform/xml/xml_reader.h"

#include <expat.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch_dir.h"
#include "platform/xml/xhtml_entities.h"

namespace scriva::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records the events of a run as lines; the pieces of one run of text are
// joined, so the record does not depend on how expat splits text.
class RecordingDelegate : public XmlReaderDelegate {
 public:
  // Attributes are written in the order XmlAttributes yields them, so tests that list them check
  // both content and order.
  void didStartElement(std::string_view name, const XmlAttributes& attributes) override {
    std::string line = "start " + std::string(name);
    for (const auto& [key, value] : attributes) {
      line += " " + std::string(key) + "=" + std::string(value);
    }
    add(line);
  }
  // Consecutive text callbacks join into one line, so text split by blocks, CDATA sections, entity
  // references or skipped comments compares as one run. Any other event in between starts a new
  // line.
  void foundCharacters(std::string_view text) override {
    if (!events.empty() && events.back().starts_with("text ")) {
      events.back() += text;
    } else {
      add("text " + std::string(text));
    }
  }
  void didEndElement(std::string_view name) override { add("end " + std::string(name)); }
  // Keeps the whole Error for checks on domain, code and details, and also logs an "error" line so
  // the event list shows where the run stopped.
  void parseErrorOccurred(const Error& error) override {
    errors.push_back(error);
    add("error");
  }
  void didEndDocument() override { add("end of document"); }

  std::vector<std::string> events;
  std::vector<Error> errors;

 private:
  void add(std::string line) { events.push_back(std::move(line)); }
};

// Uses a fresh delegate and reader for each call and drops the result of parseBytes. Callers learn
// whether the run succeeded from its last line, "end of document" or "error".
std::vector<std::string> eventsOf(std::string_view document, XmlReaderOptions options = {}) {
  RecordingDelegate delegate;
  XmlReader reader(&delegate, options);
  reader.parseBytes(document);
  return delegate.events;
}

using scriva::testing::ScratchDir;

// Hands out a document a few bytes per read, as a caller's source may.
class ChunkedSource : public XmlByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::size_t chunk) : rest_(bytes), chunk_(chunk) {}
  // Takes the least of capacity, chunk_ and what is left, so every read is short whatever the
  // reader's block size. Once rest_ is empty it returns 0, which marks the end of the input.
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    const std::size_t length = std::min({capacity, chunk_, rest_.size()});
    std::copy_n(rest_.data(), length, buffer);
    rest_.remove_prefix(length);
    return length;
  }

 private:
  std::string_view rest_;
  std::size_t chunk_;
};

// Runs `parse`, which reads `fifo`, and fails if it has not returned within
// a few seconds; then releases a reader stuck on the FIFO by opening its
// other end, so that a regression fails instead of hanging the suite.
void expectToReturnPromptly(const std::filesystem::path& fifo, const std::function<void()>& parse) {
  // Gives the parse five seconds on its own thread. If it is still running, the loop opens the
  // FIFO for writing without blocking; that open fails while nothing has the FIFO open for
  // reading, so it is retried every 50 ms. Once it succeeds, the close gives the stuck reader end
  // of file. The loop ends only when parse has returned, so the references the lambda captured
  // stay valid.
  std::future<void> done = std::async(std::launch::async, parse);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
  ADD_FAILURE() << "still waiting on the FIFO " << fifo;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
}

// Names an external DTD by system id. Tests use this prefix to get the XHTML entity set, which the
// reader supplies without fetching anything.
constexpr std::string_view kEnmlDoctype =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n";

// The XML declaration, the comment and the processing instruction give no events. Text on both
// sides of the PI and the CDATA section joins into one run. Attributes keep their written order z,
// a, m, and the "&lt;" in a value arrives decoded.
TEST(XmlReader, ReportsEventsInDocumentOrderWithAttributesInDocumentOrder) {
  EXPECT_THAT(eventsOf("<?xml version=\"1.0\"?><!-- c --><root z=\"1\" a=\"2\" m=\"&lt;3\">"
                       "<child/>one<?pi x?>two<![CDATA[<raw> & ]]>three</root>"),
              ElementsAre("start root z=1 a=2 m=<3", "start child", "end child",
                          "text onetwo<raw> & three", "end root", "end of document"));
}

// With namespaces on, prefixes are dropped from element and attribute names and the xmlns
// declarations are not reported. With them off, names arrive as written and the declarations
// arrive as ordinary attributes.
TEST(XmlReader, ReportsLocalNamesWithNamespacesOnAndNamesAsWrittenOff) {
  constexpr std::string_view kDocument =
      "<e:export xmlns:e=\"urn:e\" xmlns=\"urn:d\" e:version=\"3\" plain=\"p\">"
      "<note><E:Title xmlns:E=\"urn:t\">T</E:Title></note></e:export>";
  EXPECT_THAT(eventsOf(kDocument, {.processNamespaces = true}),
              ElementsAre("start export version=3 plain=p", "start note", "start Title", "text T",
                          "end Title", "end note", "end export", "end of document"));
  EXPECT_THAT(eventsOf(kDocument, {.processNamespaces = false}),
              ElementsAre("start e:export xmlns:e=urn:e xmlns=urn:d e:version=3 plain=p",
                          "start note", "start E:Title xmlns:E=urn:t", "text T", "end E:Title",
                          "end note", "end e:export", "end of document"));
}

// Block sizes 1 and 2 split the four-byte UTF-8 sequence, the entity references and the CDATA
// markers across blocks. The events must still match a parse with the default options.
TEST(XmlReader, GivesTheSameEventsWhateverTheBlockSizeAndSource) {
  const std::string document = std::string(kEnmlDoctype) +
                               "<en-note><div style=\"a:b\">Fish &amp; chips&nbsp;&eacute;</div>\n"
                               "<![CDATA[x<y]]>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"
                               "<!-- comment --><en-media hash=\"0f\"/>&#x1F600;</en-note>";
  const std::vector<std::string> whole = eventsOf(document);
  ASSERT_EQ(whole.back(), "end of document");
  const ScratchDir directory{"xml_reader_test"};
  const std::filesystem::path file = directory.write("note.xml", document);
  // Each block size is tried three ways: from memory, from a file, and through ChunkedSource,
  // whose five-byte reads do not depend on the block size.
  for (std::size_t blockSize : {1, 2, 7, 64 * 1024}) {
    SCOPED_TRACE(blockSize);
    EXPECT_EQ(eventsOf(document, {.blockSize = blockSize}), whole);
    RecordingDelegate delegate;
    XmlReader reader(&delegate, {.blockSize = blockSize});
    EXPECT_TRUE(reader.parseFile(file));
    EXPECT_EQ(delegate.events, whole);
    RecordingDelegate fromSource;
    ChunkedSource source(document, 5);
    EXPECT_TRUE(XmlReader(&fromSource, {.blockSize = blockSize}).parseSource(source));
    EXPECT_EQ(fromSource.events, whole);
  }
}

// Names each start tag with the bytes the reader says it spans.
class RangeDelegate : public RecordingDelegate {
 public:
  // Reads the current byte range inside the callback and cuts the tag out of the whole document.
  // The range must therefore be an offset into the whole input, not into the current block.
  void didStartElement(std::string_view name, const XmlAttributes& attributes) override {
    const XmlByteRange range = reader->currentEventBytes();
    tags.push_back(document.substr(range.offset, range.length));
    RecordingDelegate::didStartElement(name, attributes);
  }
  std::string_view document;
  XmlReader* reader = nullptr;
  std::vector<std::string_view> tags;
};

TEST(XmlReader, SaysWhichBytesAnEventAndAnErrorLieAt) {
  const std::string document = "<?xml version=\"1.0\"?>\n<a x=\"1\">\n  <b>t\xC3\xA9</b><c\n/>" +
                               std::string(100, ' ') + "</a>";
  // With a block size of 3 every tag spans several blocks, including "<c\n/>" across its line
  // break.
  for (std::size_t blockSize : {std::size_t{3}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE(blockSize);
    RangeDelegate delegate;
    XmlReader reader(&delegate, {.blockSize = blockSize});
    delegate.document = document;
    delegate.reader = &reader;
    EXPECT_TRUE(reader.parseBytes(document));
    EXPECT_THAT(delegate.tags, ElementsAre("<a x=\"1\">", "<b>", "<c\n/>"));
    // No event is current once the run has returned, so the range is empty.
    EXPECT_EQ(reader.currentEventBytes().length, 0u);  // outside a run

    // The same reader is reused; its offsets and positions count from the start of this new input.
    const std::string broken = "<a>\n  <b>\xC3\xA9</a>";
    EXPECT_FALSE(reader.parseBytes(broken));
    // A mismatched end tag is reported at its name.
    EXPECT_EQ(reader.errorByteOffset(), broken.find("</a>") + 2);
    EXPECT_EQ(delegate.errors.back().details, "line 2, column 8");
  }
}

TEST(XmlReader, StopsAtTheFirstFatalErrorAndReportsItOnceWithItsPosition) {
  RecordingDelegate delegate;
  XmlReader reader(&delegate, {.blockSize = 3});
  EXPECT_FALSE(reader.parseBytes("<a>\n  <b></a><c/>&bad;</a>"));
  EXPECT_THAT(delegate.events, ElementsAre("start a", "text \n  ", "start b", "error"));
  ASSERT_EQ(delegate.errors.size(), 1u);
  const Error& error = delegate.errors[0];
  EXPECT_EQ(error.domain, kXmlParserErrorDomain);
  EXPECT_EQ(error.code, XML_ERROR_TAG_MISMATCH);
  EXPECT_EQ(error.localizedDescription, "mismatched tag");
  // Column 7, counted from 0 on the line "  <b></a>", is the name just after "</".
  EXPECT_EQ(error.details, "line 2, column 7");
}

// Each run ends with exactly one final event, and the return value is true only when that event is
// "end of document". Empty input, white space only, and input cut off inside open elements all
// fail with XML_ERROR_NO_ELEMENTS.
TEST(XmlReader, EndsEveryRunWithExactlyOneFinalEvent) {
  struct Case {
    const char* name;
    std::string_view document;
    std::string_view last;
    long code;
  };
  const Case kCases[] = {
      {"well-formed", "<a/>", "end of document", 0},
      {"empty", "", "error", XML_ERROR_NO_ELEMENTS},
      {"white space only", " \n ", "error", XML_ERROR_NO_ELEMENTS},
      {"cut short", "<a><b>text", "error", XML_ERROR_NO_ELEMENTS},
      {"junk after the root", "<a/><b/>", "error", XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
      {"unquoted attribute", "<a x=1/>", "error", XML_ERROR_INVALID_TOKEN},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate delegate;
    XmlReader reader(&delegate);
    EXPECT_EQ(reader.parseBytes(c.document), c.last == "end of document");
    EXPECT_EQ(delegate.events.back(), c.last);
    // Counting both final events over the whole list catches an error followed by an end of
    // document, as well as two of either.
    EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "error") +
                  std::count(delegate.events.begin(), delegate.events.end(), "end of document"),
              1);
    if (c.code != 0) {
      ASSERT_EQ(delegate.errors.size(), 1u);
      EXPECT_EQ(delegate.errors[0].code, c.code);
    }
  }
}

// Each path fails before any parsing, with one POSIX error whose code is the errno in the table
// and whose details name the path. A FIFO must be refused with EINVAL rather than waited on, and
// expectToReturnPromptly turns any wait into a failure instead of a hung suite.
TEST(XmlReader, ReportsAFileThatCannotBeReadAsOneErrorInThePosixDomain) {
  const ScratchDir directory{"xml_reader_test"};
  const std::filesystem::path regular = directory.write("plain", "<a/>");
  const std::filesystem::path fifo = directory.path() / "fifo.enex";
  // The FIFO never gets a writer, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::filesystem::path path;
    int errnum;
  };
  const Case kCases[] = {
      {"missing", directory.path() / "missing.enex", ENOENT},
      {"through a regular file", regular / "x.enex", ENOTDIR},
      {"a directory", directory.path(), EISDIR},
      {"a FIFO, without waiting for a writer", fifo, EINVAL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate delegate;
    XmlReader reader(&delegate, {.processNamespaces = true});
    // The lambda runs on another thread and captures reader and c by reference;
    // expectToReturnPromptly does not return before it has finished.
    expectToReturnPromptly(fifo, [&] { EXPECT_FALSE(reader.parseFile(c.path)); });
    // A file that cannot be opened gives exactly one event, with no "end of document" after it.
    EXPECT_THAT(delegate.events, ElementsAre("error"));
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].domain, kPosixErrorDomain);
    EXPECT_EQ(delegate.errors[0].code, c.errnum);
    EXPECT_THAT(delegate.errors[0].details, HasSubstr(c.path.string()));
  }
}

// Once the doctype names any external DTD, XHTML entities resolve in attribute values and in text,
// alongside the predefined ones. &nbsp; becomes the same two UTF-8 bytes in both places.
TEST(XmlReader, ResolvesXhtmlEntitiesWhenTheDocumentNamesAnExternalDtd) {
  EXPECT_THAT(eventsOf(std::string(kEnmlDoctype) +
                       "<en-note title=\"a&nbsp;b\">x&nbsp;y &eacute;&euro;&lt;&amp;&apos;"
                       "&Omega;&hellip;</en-note>"),
              ElementsAre("start en-note title=a\xC2\xA0"
                          "b",
                          "text x\xC2\xA0y \xC3\xA9\xE2\x82\xAC<&'\xCE\xA9\xE2\x80\xA6",
                          "end en-note", "end of document"));
  // Any system id will do, with a public id too; nothing is fetched.
  EXPECT_THAT(eventsOf("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
                       "<html>&copy;</html>"),
              ElementsAre("start html", "text \xC2\xA9", "end html", "end of document"));
}

// A document in memory is given only the entities it names; these are the
// cases where a scan of its bytes could not see them all.
TEST(XmlReader, ResolvesXhtmlEntitiesThatAByteScanCannotSee) {
  // A reference built from character references in the internal subset.
  EXPECT_THAT(eventsOf("<!DOCTYPE x SYSTEM \"x.dtd\" [<!ENTITY e \"&#38;nbsp;&#38;eacute;\">]>"
                       "<x>&e;</x>"),
              ElementsAre("start x", "text \xC2\xA0\xC3\xA9", "end x", "end of document"));
  // UTF-16, where "&nbsp;" is not spelled in ASCII bytes.
  std::string utf16 = "\xFF\xFE";
  // A BOM of FF FE, then each ASCII character followed by a zero byte, gives UTF-16 little-endian.
  // No run of bytes in the input spells "&nbsp;", so a scan for entity names finds nothing.
  for (char c : std::string_view("<!DOCTYPE x SYSTEM \"x.dtd\"><x a=\"&eacute;\">&nbsp;</x>")) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_THAT(eventsOf(utf16),
              ElementsAre("start x a=\xC3\xA9", "text \xC2\xA0", "end x", "end of document"));
}

// Only complete references to names in the XHTML set are declared, each once. "&amp" and "&Eacute"
// lack the semicolon, "&bogus;" is unknown, "&;" and a bare "&" name nothing, and the repeated
// &nbsp; gives a single line. The value for lt is escaped twice, so the entity expands to a
// character reference and "<" stays text instead of starting a tag.
TEST(XhtmlEntities, DeclaresOnlyTheEntitiesATextNames) {
  EXPECT_EQ(xhtmlEntityDeclarationsNamedIn(
                "&eacute; a&nbsp;b &nbsp; &thetasym; &amp &bogus; &Eacute &; & &lt;"),
            "<!ENTITY nbsp \"&#160;\">\n"
            "<!ENTITY eacute \"&#233;\">\n"
            "<!ENTITY thetasym \"&#977;\">\n"
            "<!ENTITY lt \"&#38;#60;\">\n");
  // Text without any reference gives an empty string.
  EXPECT_EQ(xhtmlEntityDeclarationsNamedIn("no references & here"), "");
  EXPECT_THAT(std::string(xhtmlEntityDeclarations()), HasSubstr("<!ENTITY euro \"&#8364;\">\n"));
}

// Without a system id in the doctype, XHTML names stay undeclared. A missing doctype, a doctype
// with no id, and an internal subset that declares other entities all make &nbsp; a fatal
// undefined entity.
TEST(XmlReader, TreatsAnUndeclaredEntityAsFatalWithoutAnExternalDtd) {
  for (std::string_view document :
       {"<en-note>a&nbsp;b</en-note>", "<!DOCTYPE en-note><en-note>&nbsp;</en-note>",
        "<!DOCTYPE en-note [<!ENTITY x \"y\">]><en-note>&x;&nbsp;</en-note>"}) {
    SCOPED_TRACE(document);
    RecordingDelegate delegate;
    XmlReader reader(&delegate);
    EXPECT_FALSE(reader.parseBytes(document));
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code, XML_ERROR_UNDEFINED_ENTITY);
  }
}

// The files hold the marker that every event line is checked for. The four documents reach them
// through an external general entity, an external parameter entity, and an external DTD named by
// system id, used in text and in an attribute. Whether a run fails or succeeds, no event may carry
// the marker.
TEST(XmlReader, NeverReadsAnExternalEntityOrDtd) {
  const ScratchDir directory{"xml_reader_test"};
  const std::filesystem::path secret = directory.write("secret.txt", "SECRET");
  // The DTD file also declares nbsp, so taking nbsp from the file instead of from the reader's own
  // set would surface the marker too.
  const std::filesystem::path dtd =
      directory.write("evil.dtd", "<!ENTITY leak \"SECRET\"><!ENTITY nbsp \"SECRET\">");
  const std::string uri = "file://" + secret.string();
  const std::string dtdUri = "file://" + dtd.string();
  const std::string documents[] = {
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + uri + "\">]><x>&e;</x>",
      "<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + dtdUri + "\"> %p;]><x>&leak;</x>",
      "<!DOCTYPE x SYSTEM \"" + dtdUri + "\"><x>&leak;&nbsp;</x>",
      "<!DOCTYPE x SYSTEM \"" + dtdUri + "\"><x a=\"&leak;\"/>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    for (const std::string& event : eventsOf(document)) {
      EXPECT_THAT(event, Not(HasSubstr("SECRET")));
    }
  }
  // An export names a DTD that cannot be reached; it parses all the same.
  EXPECT_THAT(eventsOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE en-export SYSTEM "
                       "\"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
                       "<en-export><note><title>T</title></note></en-export>",
                       {.processNamespaces = true}),
              ElementsAre("start en-export", "start note", "start title", "text T", "end title",
                          "end note", "end en-export", "end of document"));
}

// Only attributes written in the tag are reported; the default for d declared in the internal
// subset is not added.
TEST(XmlReader, DoesNotReportAttributeDefaultsFromTheDtd) {
  EXPECT_THAT(eventsOf("<!DOCTYPE x [<!ATTLIST x d CDATA \"default\">]><x a=\"1\"/>"),
              ElementsAre("start x a=1", "end x", "end of document"));
}

TEST(XmlReader, StopsEntityAmplificationQuickly) {
  // Each lolN holds ten references to the one before it. lol9 would therefore expand to 10^9
  // copies of "lol", 3·10^9 bytes, and the run must end with the amplification error instead of
  // building them.
  std::string document = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    document += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) document += "&lol" + std::to_string(i - 1) + ";";
    document += "\">";
  }
  document += "]><lolz>&lol9;</lolz>";
  RecordingDelegate delegate;
  XmlReader reader(&delegate);
  EXPECT_FALSE(reader.parseBytes(document));
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0].code, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
}

// Expat 2.5 expands nested entities by recursion; without a bound, a chain
// of 50000 entities (1.3 MB) runs the stack out.
TEST(XmlReader, RefusesADocumentThatDeclaresTooManyEntities) {
  // e0 holds &nbsp;, which needs the XHTML set that the "x.dtd" system id brings in. Each later
  // entity refers only to the one before it, so expanding the last one nests length levels deep
  // yet yields a single nbsp.
  auto chainOf = [](int length) {
    std::string document = "<!DOCTYPE x SYSTEM \"x.dtd\" [<!ENTITY e0 \"&nbsp;\">";
    for (int i = 1; i < length; ++i) {
      document += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    }
    return document + "]><x>&e" + std::to_string(length - 1) + ";</x>";
  };
  // A chain of 200 still resolves in full.
  EXPECT_THAT(eventsOf(chainOf(200)),
              ElementsAre("start x", "text \xC2\xA0", "end x", "end of document"));
  RecordingDelegate delegate;
  XmlReader reader(&delegate);
  EXPECT_FALSE(reader.parseBytes(chainOf(50000)));
  EXPECT_THAT(delegate.events, ElementsAre("error"));
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0].domain, kXmlParserErrorDomain);
  EXPECT_EQ(delegate.errors[0].code, XML_ERROR_ABORTED);
  EXPECT_THAT(delegate.errors[0].details, HasSubstr("line 1, column"));
}

TEST(XmlReader, TurnsADelegateExceptionIntoOneErrorAndDeliversNothingAfterIt) {
  class ThrowingDelegate : public RecordingDelegate {
   public:
    // The throw comes before the base call, so "start boom" is never recorded.
    void didStartElement(std::string_view name, const XmlAttributes& attributes) override {
      if (name == "boom") throw std::runtime_error("no room");
      RecordingDelegate::didStartElement(name, attributes);
    }
  };
  ThrowingDelegate delegate;
  XmlReader reader(&delegate);
  // After the exception no event is delivered: "y", <c/>, the end tags and "end of document" are
  // all missing. The single error is XML_ERROR_ABORTED, with the exception's message in its
  // description.
  EXPECT_FALSE(reader.parseBytes("<a>x<boom/>y<c/></a>"));
  EXPECT_THAT(delegate.events, ElementsAre("start a", "text x", "error"));
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0].code, XML_ERROR_ABORTED);
  EXPECT_THAT(delegate.errors[0].localizedDescription, HasSubstr("no room"));

  // The reader starts afresh on the next run.
  delegate.events.clear();
  // The same reader parses again from scratch, with no state left over from the aborted run.
  EXPECT_TRUE(reader.parseBytes("<a>z</a>"));
  EXPECT_THAT(delegate.events, ElementsAre("start a", "text z", "end a", "end of document"));
}

// Tokens much longer than a block, which the reader holds back until they
// may have ended: the events (and the position of a later error) are those
// of a parse in one block, from memory, from a file and through a pipe.
TEST(XmlReader, ParsesTokensLongerThanManyBlocksWhateverTheSource) {
  // filler is 300,000 bytes, several times the largest block tried. greaterThans repeats a
  // ten-byte pattern 30,000 times, putting many '>' inside a comment, so the end of a token cannot
  // be taken from the first '>' after its start. greaterThanValue swaps '<' for '.' because '<' is
  // not allowed in an attribute value.
  const std::string filler(300 * 1000, 'v');
  std::string greaterThans;
  for (int i = 0; i < 30000; ++i) greaterThans += "a>b&gt;c<>";
  std::string greaterThanValue = greaterThans;
  std::replace(greaterThanValue.begin(), greaterThanValue.end(), '<', '.');
  struct Case {
    const char* name;
    std::string document;
  };
  const Case kCases[] = {
      {"attribute", "<r a=\"" + filler + "\" b='2'>x</r>"},
      {"attribute holding '>'", "<r a=\"" + greaterThanValue + "\">x</r>"},
      {"tag name", "<r><" + filler + ">x</" + filler + "></r>"},
      {"comment", "<r>x<!--" + filler + "-->y<!--" + greaterThans + "--></r>"},
      {"processing instruction", "<?p " + filler + "?><r/>"},
      {"text, CDATA and a reference", "<!DOCTYPE r [<!ENTITY " + filler + " 'e'>]><r>" + filler +
                                          "<![CDATA[" + filler + "]]>&" + filler + ";</r>"},
      {"error after", "<r a=\"" + filler + "\">\n <b></r>"},
  };
  const ScratchDir directory{"xml_reader_test"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A block size of 1 << 30 holds each document in a single block, which gives the reference
    // events.
    const std::vector<std::string> whole = eventsOf(c.document, {.blockSize = 1 << 30});
    ASSERT_GT(whole.size(), 1u);
    RecordingDelegate oneBlock;
    // A second single-block run is kept for its errors, which the comparisons below match field
    // for field.
    XmlReader(&oneBlock, {.blockSize = 1 << 30}).parseBytes(c.document);
    const std::filesystem::path file = directory.write("long.xml", c.document);
    // At 7 bytes a block, each long token crosses tens of thousands of blocks.
    for (std::size_t blockSize : {std::size_t{7}, std::size_t{4096}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(blockSize);
      EXPECT_EQ(eventsOf(c.document, {.blockSize = blockSize}), whole);

      RecordingDelegate fromFile;
      XmlReader(&fromFile, {.blockSize = blockSize}).parseFile(file);
      EXPECT_EQ(fromFile.events, whole);
      EXPECT_EQ(fromFile.errors, oneBlock.errors);

      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      // The write end is filled from another thread because a pipe buffer is bounded: writing
      // everything before reading would block once the buffer filled. Partial writes are resumed,
      // and closing the write end gives the reader end of file.
      std::thread writer([&, in = ends[1]] {
        std::string_view rest = c.document;
        while (!rest.empty()) {
          const ssize_t written = ::write(in, rest.data(), rest.size());
          if (written <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::close(in);
      });
      RecordingDelegate fromPipe;
      XmlReader(&fromPipe, {.blockSize = blockSize}).parseDescriptor(ends[0], "pipe");
      writer.join();
      ::close(ends[0]);
      EXPECT_EQ(fromPipe.events, whole);
      EXPECT_EQ(fromPipe.errors, oneBlock.errors);

      RecordingDelegate fromSource;
      // Reads of 1000 bytes differ from every block size tried, so the edges of reads and of
      // blocks fall in different places.
      ChunkedSource source(c.document, 1000);
      XmlReader(&fromSource, {.blockSize = blockSize}).parseSource(source);
      EXPECT_EQ(fromSource.events, whole);
      EXPECT_EQ(fromSource.errors, oneBlock.errors);
    }
  }
}

// With maxDepth 3, three levels of a, b and c parse and a fourth fails, so the limit is inclusive.
// The same reader runs both documents.
TEST(XmlReader, EndsTheParseAtAnElementNestedDeeperThanTheLimit) {
  RecordingDelegate delegate;
  XmlReader reader(&delegate, {.maxDepth = 3});
  EXPECT_TRUE(reader.parseBytes("<a><b><c/><c/></b><b><c/></b></a>"));
  delegate.events.clear();
  EXPECT_FALSE(reader.parseBytes("<a><b><c/></b>\n<b><c><d/></c></b></a>"));
  // The element past the limit is not reported. Events stop after the second "start c", and the
  // error comes in place of "start d", though the rest of the document is well-formed.
  EXPECT_THAT(delegate.events, ElementsAre("start a", "start b", "start c", "end c", "end b",
                                           "text \n", "start b", "start c", "error"));
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0],
            (Error{std::string(kXmlParserErrorDomain), kXmlErrorNestingTooDeep,
                   "element nesting deeper than 3 levels", "line 2, column 6"}));

  // Without a setting of its own, a reader stops at 256 levels: ten
  // million unclosed tags end early instead of filling memory.
  std::string unclosed;
  // Thirty million bytes of "<x>", none of them closed.
  for (int i = 0; i < 10'000'000; ++i) unclosed += "<x>";
  RecordingDelegate defaults;
  EXPECT_FALSE(XmlReader(&defaults).parseBytes(unclosed));
  EXPECT_EQ(std::count(defaults.events.begin(), defaults.events.end(), "start x"), 256);
  ASSERT_EQ(defaults.errors.size(), 1u);
  EXPECT_EQ(defaults.errors[0].code, kXmlErrorNestingTooDeep);
  // 256 tags of three characters fill columns 0 to 767, so the 257th starts at column 768, where
  // the error is reported.
  EXPECT_EQ(defaults.errors[0].details, "line 1, column 768");
}

// After sorting, adjacent_find finds no two equal neighbours, so none of the 253 names appears
// twice.
TEST(XhtmlEntities, HoldsTheXhtmlSetOnce) {
  const auto entities = xhtmlEntities();
  EXPECT_EQ(entities.size(), 253u);
  std::vector<std::string_view> names;
  for (const XhtmlEntity& entity : entities) names.push_back(entity.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
}  // namespace scriva::platform
