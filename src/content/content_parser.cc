// Copyright 2026 The Scriva Importer Authors.
#include "content/content_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/utf8.h"
#include "records/note_html.h"

namespace scriva::content {
namespace {

namespace note_html = records::note_html;

// Written as "<name/>" at their end tag, without attributes. Not the full
// HTML list: a `meta`, for one, gets an end tag of its own.
constexpr std::array<std::string_view, 5> kVoidElementNames = {"area", "br", "col", "hr", "img"};

// Decodes the UTF-8 sequence at the start of `text`; sets `length` to its
// byte count. Returns U+FFFF (no white space, no case) for a malformed one.
char32_t decodeUtf8(std::string_view text, std::size_t& length) {
  length = 0;
  return platform::nextCodePoint(text, length).value_or(0xFFFF);
}

// White space (Unicode category Zs, and the tab).
bool isWhitespace(char32_t c) {
  return c == 0x20 || c == 0x09 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// White space and line breaks: category Z, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c) {
  return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isVoidElementName(std::string_view lowercasedName) {
  return std::find(kVoidElementNames.begin(), kVoidElementNames.end(), lowercasedName) !=
         kVoidElementNames.end();
}

// The elements that HTML mode treats apart from the rest.
enum class ElementKind { kEnNote, kEnMedia, kEnTodo, kEnCrypt, kVoid, kOther };

ElementKind kindOfElement(std::string_view lowercasedName) {
  // Most names are short and none of the special ones: rule them out by
  // their length and first letter before comparing.
  switch (lowercasedName.size()) {
    case 2:
      return lowercasedName[1] == 'r' && (lowercasedName[0] == 'b' || lowercasedName[0] == 'h')
                 ? ElementKind::kVoid
                 : ElementKind::kOther;
    case 3:
    case 4:
      return isVoidElementName(lowercasedName) ? ElementKind::kVoid : ElementKind::kOther;
    case 7:
      if (lowercasedName == "en-note") return ElementKind::kEnNote;
      if (lowercasedName == "en-todo") return ElementKind::kEnTodo;
      return ElementKind::kOther;
    case 8:
      if (lowercasedName == "en-media") return ElementKind::kEnMedia;
      if (lowercasedName == "en-crypt") return ElementKind::kEnCrypt;
      return ElementKind::kOther;
    default:
      return ElementKind::kOther;
  }
}

enum class EscapeContext { kText, kAttributeValue };

// For each byte: 0 when text and attribute values take it as it is, else
// the index + 1 of its reference in kReferences. The four characters that
// could end text or a value early or start a reference.
constexpr std::string_view kReferences[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
constexpr std::array<std::uint8_t, 256> kReferenceOfByte = [] {
  std::array<std::uint8_t, 256> table{};
  table['&'] = 1;
  table['<'] = 2;
  table['>'] = 3;
  table['"'] = 4;
  return table;
}();

// Whether any byte of `word` is `byte` (exact: a borrow can only mark bytes
// above a matching one).
[[gnu::always_inline]] inline bool hasByte(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const std::uint64_t v = word ^ (kOnes * byte);
  return ((v - kOnes) & ~v & kHighBits) != 0;
}

// Whether `word` may hold one of the four bytes to replace: '<' and '>'
// differ only in bit 1, '"' and '&' only in bit 2, so two tests cover all
// four. A '"' in text is a false alarm, sorted out byte by byte.
[[gnu::always_inline]] inline bool mayHoldByteToReplace(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  return hasByte(word | kOnes * 0x02, '>') || hasByte(word | kOnes * 0x04, '&');
}

template <typename Word>
Word load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// False only when `text` holds none of the four bytes to replace. Most runs
// of text hold none and are short (the reader splits text at every
// reference): they are read a word at a time, the last word overlapping the
// one before.
bool mayNeedEscaping(std::string_view text) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      if (mayHoldByteToReplace(load<std::uint64_t>(data + i))) return true;
    }
    return mayHoldByteToReplace(load<std::uint64_t>(data + size - 8));
  }
  if (size >= 4) {
    return mayHoldByteToReplace(load<std::uint32_t>(data) |
                                std::uint64_t{load<std::uint32_t>(data + size - 4)} << 32);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (kReferenceOfByte[static_cast<unsigned char>(data[i])] != 0) return true;
  }
  return false;
}

// Appends `text` to `out` escaped for `context`: '"' only in an attribute
// value.
void appendEscaped(std::string& out, std::string_view text, EscapeContext context) {
  const bool isQuoteEscaped = context == EscapeContext::kAttributeValue;
  if (text.size() == 1) {
    // What the reader hands over for a reference ("&amp;" as "&").
    const std::uint8_t reference = kReferenceOfByte[static_cast<unsigned char>(text[0])];
    if (reference == 0 || (reference == 4 && !isQuoteEscaped)) {
      out += text[0];
    } else {
      out.append(kReferences[reference - 1]);
    }
    return;
  }
  if (!mayNeedEscaping(text)) [[likely]] {
    out.append(text);
    return;
  }
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t reference = kReferenceOfByte[static_cast<unsigned char>(text[i])];
    if (reference == 0 || (reference == 4 && !isQuoteEscaped)) continue;
    out.append(text, runStart, i - runStart);
    out.append(kReferences[reference - 1]);
    runStart = i + 1;
  }
  out.append(text, runStart);
}

const std::string_view* findAttribute(const platform::XmlAttributes& attributes,
                                      std::string_view name) {
  for (const auto& attribute : attributes) {
    if (attribute.first == name) return &attribute.second;
  }
  return nullptr;
}

}  // namespace

QXEvernoteContentParser::QXEvernoteContentParser() = default;
QXEvernoteContentParser::~QXEvernoteContentParser() = default;

std::optional<std::string> QXEvernoteContentParser::htmlStringFromEvernoteContentString(
    std::string_view enml) {
  return convert(kParserTypeHTML, enml);
}

std::optional<std::string> QXEvernoteContentParser::titleFromHTMLString(std::string_view html) {
  return convert(kParserTypeTitle, html);
}

std::optional<std::string> QXEvernoteContentParser::convert(ParserType type,
                                                            std::string_view string) {
  // The state goes whatever happens, an exception included.
  struct Teardown {
    QXEvernoteContentParser* converter;
    ~Teardown() { converter->teardownParser(); }
  } teardown{this};
  parserType = type;
  parseContentString(string);
  // teardownParser() drops the output right after, so it can be moved out.
  return std::move(htmlString);
}

void QXEvernoteContentParser::parseContentString(std::string_view string) {
  const std::string_view trimmed = trimmedWhitespaceAndNewlines(string);
  contentSize = trimmed.size();
  shouldAppendCharactersToBuffer = true;
  platform::XmlReaderDelegate* delegate = this;
  // The text is in memory already: one block spares expat the position
  // bookkeeping it does between blocks.
  parser = std::make_unique<platform::XmlReader>(
      delegate, platform::XmlReaderOptions{.blockSize = std::max<std::size_t>(trimmed.size(), 1),
                                           .maxDepth = kMaxContentDepth});
  // The outcome is in the fields; a fatal error only ends the events.
  parser->parseBytes(trimmed);
}

void QXEvernoteContentParser::teardownParser() {
  parser.reset();
  bufferString.reset();
  htmlString.reset();
  spareBuffer = std::string();
}

std::string_view QXEvernoteContentParser::trimmedWhitespaceAndNewlines(std::string_view string) {
  while (!string.empty()) {
    std::size_t length;
    if (!isWhitespaceOrNewline(decodeUtf8(string, length))) break;
    string.remove_prefix(length);
  }
  while (!string.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = string.size() - 1;
    while (start > 0 && string.size() - start < 4 &&
           (static_cast<unsigned char>(string[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t length;
    const char32_t last = decodeUtf8(string.substr(start), length);
    if (start + length != string.size() || !isWhitespaceOrNewline(last)) break;
    string.remove_suffix(length);
  }
  return string;
}

bool QXEvernoteContentParser::readsAsTrue(std::string_view value) {
  while (!value.empty()) {
    std::size_t length;
    if (!isWhitespace(decodeUtf8(value, length))) break;
    value.remove_prefix(length);
  }
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  while (!value.empty() && value.front() == '0') value.remove_prefix(1);
  if (value.empty()) return false;
  const char c = value.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string QXEvernoteContentParser::stringFromAttributes(
    const platform::XmlAttributes& attributes) {
  std::string string;
  appendAttributes(string, attributes);
  return string;
}

void QXEvernoteContentParser::appendAttributes(std::string& out,
                                               const platform::XmlAttributes& attributes) {
  for (const auto& [name, value] : attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(out, value, EscapeContext::kAttributeValue);
    out += '"';
  }
}

bool QXEvernoteContentParser::shouldSelfCloseTagForStartElementName(std::string_view name) {
  if (name.empty()) return false;
  std::string lowered;
  platform::assignUnicodeLower(lowered, name);
  return isVoidElementName(lowered);
}

void QXEvernoteContentParser::discardBufferString() {
  if (!bufferString.has_value()) return;
  // Keep the storage for the next run of text.
  spareBuffer = std::move(*bufferString);
  spareBuffer.clear();
  bufferString.reset();
}

void QXEvernoteContentParser::appendToHtmlString(std::string_view text) {
  if (htmlString.has_value()) htmlString->append(text);
}

void QXEvernoteContentParser::didStartElement(std::string_view name,
                                              const platform::XmlAttributes& attributes) {
  platform::assignUnicodeLower(elementName, name);
  if (parserType == kParserTypeTitle) {
    if (elementName == "title") {
      htmlString.emplace();
      shouldAppendCharactersToBuffer = true;
    } else {
      shouldAppendCharactersToBuffer = false;
    }
    return;
  }
  if (parserType != kParserTypeHTML) return;

  const ElementKind kind = kindOfElement(elementName);
  if (kind == ElementKind::kEnNote) {
    // A new output holding the skeleton alone; a second en-note start
    // throws away all output so far.
    if (htmlString.has_value()) {
      htmlString->clear();
    } else {
      // Room for a note of about the size of its ENML, without regrowing.
      htmlString.emplace().reserve(note_html::kDocumentStart.size() + contentSize);
    }
    htmlString->append(note_html::kDocumentStart);
    pendingTextStart = htmlString->size();
    return;
  }
  if (!htmlString.has_value()) return;
  switch (kind) {
    case ElementKind::kEnMedia: {
      const std::string_view* hash = findAttribute(attributes, "hash");
      htmlString->append(note_html::kAttachmentTokenStart);
      // A real hash is hexadecimal; any other is escaped as the text it
      // stands in.
      appendEscaped(*htmlString, hash != nullptr ? *hash : note_html::kMissingHash,
                    EscapeContext::kText);
      htmlString->append(note_html::kTokenEnd);
      break;
    }
    case ElementKind::kEnTodo: {
      const std::string_view* checked = findAttribute(attributes, "checked");
      htmlString->append(note_html::kCheckboxTokenStart);
      htmlString->append(checked != nullptr && readsAsTrue(*checked) ? note_html::kChecked
                                                                     : note_html::kUnchecked);
      htmlString->append(note_html::kTokenEnd);
      break;
    }
    case ElementKind::kEnCrypt:
    case ElementKind::kVoid:
      break;  // nothing at the start
    case ElementKind::kEnNote:
    case ElementKind::kOther:
      *htmlString += '<';
      htmlString->append(elementName);
      appendAttributes(*htmlString, attributes);
      *htmlString += '>';
      break;
  }
  pendingTextStart = htmlString->size();
}

void QXEvernoteContentParser::foundCharacters(std::string_view text) {
  if (parserType == kParserTypeHTML) {
    // Text before the en-note start tag is lost.
    if (htmlString.has_value()) appendEscaped(*htmlString, text, EscapeContext::kText);
    return;
  }
  if (!shouldAppendCharactersToBuffer) return;
  if (!bufferString.has_value()) bufferString.emplace(std::move(spareBuffer));
  bufferString->append(text);
}

void QXEvernoteContentParser::didEndElement(std::string_view name) {
  platform::assignUnicodeLower(elementName, name);
  if (parserType == kParserTypeTitle) {
    if (elementName == "title" && bufferString.has_value()) appendToHtmlString(*bufferString);
    discardBufferString();
    return;
  }
  if (parserType != kParserTypeHTML || !htmlString.has_value()) return;
  // The text since the last tag is in the output already, escaped.
  switch (kindOfElement(elementName)) {
    case ElementKind::kEnNote:
      htmlString->append(note_html::kDocumentEnd);
      break;
    case ElementKind::kEnMedia:
    case ElementKind::kEnTodo:
    case ElementKind::kEnCrypt:
      htmlString->resize(pendingTextStart);  // their text is dropped
      break;
    case ElementKind::kVoid:
      *htmlString += '<';
      htmlString->append(elementName);
      htmlString->append("/>");
      break;
    case ElementKind::kOther:
      htmlString->append("</");
      htmlString->append(elementName);
      *htmlString += '>';
      break;
  }
  pendingTextStart = htmlString->size();
}

void QXEvernoteContentParser::parseErrorOccurred(const Error& /*error*/) {
  // The output ends at the last tag before the error: text after it is
  // dropped, as it would be by an en-media end.
  if (parserType == kParserTypeHTML && htmlString.has_value()) htmlString->resize(pendingTextStart);
}

void QXEvernoteContentParser::didEndDocument() {}

}  // namespace scriva::content
