// Copyright 2026 The Scriva Importer Authors.
//
// The ENML content converter. It has two modes, each one streaming pass of
// an XML reader over the text (namespace processing off):
//
// - HTML mode turns the ENML body of a note (root element `en-note`) into an
//   HTML document of the form records/note_html.h fixes: the skeleton
//   "<html><head><meta charset=\"utf-8\"></head><body>", then the markup and
//   text of the note copied through, with each attachment (`en-media`)
//   replaced by "{{ScrivaAttachment:<hash>}}" and each check box (`en-todo`)
//   by "{{ScrivaCheckbox:YES}}" or "{{ScrivaCheckbox:NO}}"; encrypted sections
//   (`en-crypt`) leave no trace. Text and attribute values are written
//   escaped: the reader resolves every reference, then text gets "&", "<"
//   and ">" as "&amp;", "&lt;" and "&gt;", and attribute values (between
//   double quotes) get those and '"' as "&quot;", so nothing a note says as
//   text can become markup. A token's hash is escaped as text.
// - Title mode returns the text of the last `title` element of an (X)HTML
//   document.
//
// Element names are lower-cased before every comparison and on output;
// attribute names and values are never touched. A document that names an
// external DTD gets the XHTML named entities (&nbsp;, ...); one without a
// document type declaration follows plain XML, where an undeclared entity is
// a fatal error. At the first fatal error the conversion keeps what it has
// written up to the last tag before the error (see
// htmlStringFromEvernoteContentString).
//
// Confined to one thread at a time: calls on one converter must not overlap.
// Converters share nothing but an immutable table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml/xml_reader.h"

namespace scriva::content {

class QXEvernoteContentParser : private platform::XmlReaderDelegate {
 public:
  QXEvernoteContentParser();
  QXEvernoteContentParser(const QXEvernoteContentParser&) = delete;
  QXEvernoteContentParser& operator=(const QXEvernoteContentParser&) = delete;
  ~QXEvernoteContentParser() override;

  // Elements a document may nest; deeper ends the parse as a fatal error.
  // Notes need a few hundred levels at most. The bound leaves room for
  // machine-made markup far deeper than that while it keeps the memory of a
  // run of unclosed tags to tens of MiB.
  static constexpr std::size_t kMaxContentDepth = 200'000;

  // The HTML document for the ENML `enml`, or absent when the text holds no
  // `en-note` start tag before its first fatal error (empty text included).
  // After a fatal error that follows an `en-note` start tag, the output
  // written for the tags before the error: the skeleton, then the markup,
  // tokens and text up to the last start or end tag the reader completed,
  // with no end tags added for what is still open and no document end; text
  // after that last tag is not included.
  std::optional<std::string> htmlStringFromEvernoteContentString(std::string_view enml);

  // The text of the last `title` element of `html`, unchanged (white space
  // included); the empty string for an empty title; absent when no `title`
  // start tag comes before the first fatal error.
  std::optional<std::string> titleFromHTMLString(std::string_view html);

  // "YES"/"NO" reading of an en-todo's "checked" attribute: after leading
  // white space, one optional sign and any zeros, true when the next
  // character is one of "YyTt" or a digit 1 to 9.
  static bool readsAsTrue(std::string_view value);

  // `string` without its leading and trailing white space and line breaks
  // (Unicode category Z, U+0009 to U+000D, U+0085); the middle is untouched.
  static std::string_view trimmedWhitespaceAndNewlines(std::string_view string);

  // " name=\"value\"" for each attribute, in the order given, each value
  // escaped as above. Empty for no attributes.
  static std::string stringFromAttributes(const platform::XmlAttributes& attributes);

  // True exactly for a name whose lower-cased form is one of the void
  // elements "area", "br", "col", "hr" and "img"; false for "".
  static bool shouldSelfCloseTagForStartElementName(std::string_view name);

 private:
  enum ParserType : std::uint64_t { kParserTypeHTML = 0, kParserTypeTitle = 1 };

  std::optional<std::string> convert(ParserType type, std::string_view string);
  void parseContentString(std::string_view string);
  void teardownParser();
  static void appendAttributes(std::string& out, const platform::XmlAttributes& attributes);
  // Sets `bufferString` to absent.
  void discardBufferString();
  // Appends `text` to `htmlString` when the output exists.
  void appendToHtmlString(std::string_view text);

  // XmlReaderDelegate.
  void didStartElement(std::string_view name, const platform::XmlAttributes& attributes) override;
  void foundCharacters(std::string_view text) override;
  void didEndElement(std::string_view name) override;
  void parseErrorOccurred(const Error& error) override;
  void didEndDocument() override;

  // The state of the conversion under way; between two calls all absent.
  // Title mode: character data since it was last written out or discarded.
  // HTML mode writes text straight into the output instead.
  std::optional<std::string> bufferString;
  // The output: the HTML document, or the title text in title mode.
  std::optional<std::string> htmlString;
  std::unique_ptr<platform::XmlReader> parser;
  // Set by every call and never reset; with any other value than the two
  // modes the callbacks write nothing.
  std::uint64_t parserType = kParserTypeHTML;
  // Title mode: whether character data goes into the buffer; set at each
  // `title` start tag and cleared at every other, so the text between the
  // tags that lead to a title stays out of it.
  bool shouldAppendCharactersToBuffer = true;
  // The lower-cased name of the element of the current callback; kept to
  // reuse its storage.
  std::string elementName;
  // The storage of the last discarded buffer, reused by the next one.
  std::string spareBuffer;
  // HTML mode: where in `htmlString` the text since the last tag starts, so
  // that the text an en-media, en-todo or en-crypt end drops, or the text a
  // fatal error cuts short, can be taken back.
  std::size_t pendingTextStart = 0;
  // Bytes of the text under conversion, to size the output once.
  std::size_t contentSize = 0;
};

}  // namespace scriva::content
