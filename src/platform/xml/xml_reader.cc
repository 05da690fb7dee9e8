// Copyright 2026 The Scriva Importer Authors.
#include "platform/xml/xml_reader.h"

#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/xml/xhtml_entities.h"

namespace scriva::platform {
namespace {

// Separates the namespace URI from the local name in the names that expat
// reports with namespace processing on. No XML 1.0 document can contain the
// character, not even as a character reference.
constexpr XML_Char kNamespaceSeparator = '\x01';

// Entities a document may declare in its own DTD (the built-in XHTML
// entities do not count). Expat 2.5 expands an entity that refers to another
// entity by recursion, so a long chain of such declarations would run the
// stack out; a chain can be no longer than the number of declarations.
// Notes and exports declare none.
constexpr int kMaxDeclaredEntities = 256;

// Above this size, finding the XHTML entities that a document names takes
// longer than declaring all of them.
constexpr std::size_t kLargestDocumentToScanForEntities = 128 * 1024;

struct ExpatParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ExpatParserPtr = std::unique_ptr<XML_ParserStruct, ExpatParserDeleter>;

// While a token stays unfinished, the input held back before expat sees it
// again is at most this many times the bytes expat holds of the token (see
// holdBack()). Large, because each time it is reached expat scans the token
// again; finite, so that what is held for a token that does not end soon
// stays proportional to it.
constexpr std::uint64_t kMaxHeldPerPendingByte = 64;

// The most input held back at once. Expat's buffer holds the pending bytes
// and the new ones in an int, so this keeps the request from overflowing; a
// token that needs more ends the parse with XML_ERROR_NO_MEMORY.
constexpr std::size_t kMaxHeldBytes = INT_MAX / 4;

// Bytes a descriptor is looked ahead in at a time.
constexpr std::size_t kLookAheadChunk = 64 * 1024;

// What lookAhead() saw.
struct Lookahead {
  // Bytes from the next read on: just past the '>' found, or all there were
  // up to the end of the range or of the input.
  std::size_t length = 0;
  bool hasGreaterThan = false;
};

// The Lookahead that ends just past the first '>' of `bytes` at or past
// `from`, where `bytes` start `seen` bytes past the next read; none when
// they hold none there.
std::optional<Lookahead> greaterThanIn(std::string_view bytes, std::size_t seen, std::size_t from) {
  if (seen + bytes.size() <= from) return std::nullopt;
  const std::size_t found = bytes.find('>', from > seen ? from - seen : 0);
  if (found == std::string_view::npos) return std::nullopt;
  return Lookahead{seen + found + 1, true};
}

// Moves up to `capacity` bytes looked ahead at (`kept` from `keptStart` on,
// not empty) to `buffer`, and lets the string go once all are read.
std::size_t takeKept(std::string& kept, std::size_t& keptStart, char* buffer,
                     std::size_t capacity) {
  const std::size_t length = std::min(capacity, kept.size() - keptStart);
  std::memcpy(buffer, kept.data() + keptStart, length);
  keptStart += length;
  if (keptStart == kept.size()) {
    std::string().swap(kept);
    keptStart = 0;
  }
  return length;
}

// The input not yet handed to expat.
class Input {
 public:
  virtual ~Input() = default;
  // Moves up to `capacity` bytes into `buffer`; 0 at the end.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
  // Looks for the first '>' from `from` to `to` bytes past the next read,
  // without moving on.
  virtual Result<Lookahead> lookAhead(std::size_t from, std::size_t to) = 0;
};

class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    const std::size_t length = std::min(capacity, bytes_.size());
    std::memcpy(buffer, bytes_.data(), length);
    bytes_.remove_prefix(length);
    return length;
  }

  Result<Lookahead> lookAhead(std::size_t from, std::size_t to) override {
    const std::string_view range = bytes_.substr(0, to);
    const std::size_t found = from < range.size() ? range.find('>', from) : std::string_view::npos;
    if (found == std::string_view::npos) return Lookahead{range.size(), false};
    return Lookahead{found + 1, true};
  }

 private:
  std::string_view bytes_;
};

// Reads a descriptor. A regular file is looked ahead in with pread(2), which
// keeps nothing; from anything else (a pipe) the bytes looked at are kept
// until read.
class DescriptorInput final : public Input {
 public:
  DescriptorInput(int descriptor, std::string_view name) : descriptor_(descriptor), name_(name) {
    struct stat st;
    if (::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode)) {
      position_ = ::lseek(descriptor, 0, SEEK_CUR);
    }
  }

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    if (!kept_.empty()) return takeKept(kept_, keptStart_, buffer, capacity);
    ssize_t length;
    do {
      length = ::read(descriptor_, buffer, capacity);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return Error::fromErrno(errno, name_);
    if (position_ >= 0) position_ += length;
    return static_cast<std::size_t>(length);
  }

  Result<Lookahead> lookAhead(std::size_t from, std::size_t to) override {
    std::size_t seen = 0;  // bytes past the next read that have been looked at
    std::string chunk;
    while (seen < to) {
      std::string_view bytes;
      if (position_ >= 0) {
        chunk.resize(std::min(kLookAheadChunk, to - seen));
        ssize_t length;
        do {
          length = ::pread(descriptor_, chunk.data(), chunk.size(),
                           position_ + static_cast<off_t>(seen));
        } while (length < 0 && errno == EINTR);
        if (length < 0) return Error::fromErrno(errno, name_);
        bytes = std::string_view(chunk.data(), static_cast<std::size_t>(length));
      } else {
        const std::size_t kept = kept_.size() - keptStart_;
        if (kept <= seen) {
          // Keep more; the kept bytes grow geometrically, as a string does.
          const std::size_t old = kept_.size();
          kept_.resize(old + std::min(kLookAheadChunk, to - seen));
          ssize_t length;
          do {
            length = ::read(descriptor_, kept_.data() + old, kept_.size() - old);
          } while (length < 0 && errno == EINTR);
          kept_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
          if (length < 0) return Error::fromErrno(errno, name_);
        }
        bytes = std::string_view(kept_).substr(keptStart_ + seen, to - seen);
      }
      if (bytes.empty()) break;  // the end of the input
      if (std::optional<Lookahead> found = greaterThanIn(bytes, seen, from)) return *found;
      seen += bytes.size();
    }
    return Lookahead{seen, false};
  }

 private:
  const int descriptor_;
  const std::string_view name_;
  // Of a regular file: where the next read starts. -1 for anything else.
  off_t position_ = -1;
  // Of anything else: bytes looked at and not read yet, from keptStart_ on.
  std::string kept_;
  std::size_t keptStart_ = 0;
};

// Reads a caller's source. Bytes looked ahead at are kept until read.
class SourceInput final : public Input {
 public:
  explicit SourceInput(XmlByteSource& source) : source_(source) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    if (keptStart_ == kept_.size()) return source_.read(buffer, capacity);
    return takeKept(kept_, keptStart_, buffer, capacity);
  }

  Result<Lookahead> lookAhead(std::size_t from, std::size_t to) override {
    std::size_t seen = 0;  // bytes past the next read that have been looked at
    while (seen < to) {
      if (kept_.size() - keptStart_ <= seen) {
        const std::size_t old = kept_.size();
        kept_.resize(old + std::min(kLookAheadChunk, to - seen));
        Result<std::size_t> length = source_.read(kept_.data() + old, kept_.size() - old);
        kept_.resize(old + (length.ok() ? *length : 0));
        if (!length.ok()) return length.error();
      }
      const std::string_view bytes = std::string_view(kept_).substr(keptStart_ + seen, to - seen);
      if (bytes.empty()) break;  // the end of the input
      if (std::optional<Lookahead> found = greaterThanIn(bytes, seen, from)) return *found;
      seen += bytes.size();
    }
    return Lookahead{seen, false};
  }

 private:
  XmlByteSource& source_;
  std::string kept_;
  std::size_t keptStart_ = 0;
};

}  // namespace

struct XmlReader::Impl {
  Impl(XmlReaderDelegate* delegate, XmlReaderOptions options)
      : delegate(delegate), options(options) {
    if (this->options.blockSize == 0) this->options.blockSize = 1;
    this->options.blockSize = std::min<std::size_t>(this->options.blockSize, INT_MAX);
    if (this->options.maxDepth == 0) this->options.maxDepth = 1;
  }

  // Runs one parse: `feed` gives expat the document and returns the fatal
  // error that ended it, if any. Reports the outcome to the delegate.
  template <typename Feed>
  bool run(Feed feed);

  // Feeds expat all of `input`. Returns the error that ended the run, if any.
  std::optional<Error> feed(Input& input);
  // Looks ahead, without feeding expat, as far as the token that it left
  // unfinished cannot have ended; then reads that far into expat's buffer
  // and returns how many bytes (0 at the end of the input).
  Result<std::size_t> holdBack(Input& input);

  ExpatParserPtr createParser();
  // The error expat reports for the run, or the reason a handler stopped it.
  Error currentError() const;
  std::string currentPosition() const;
  // Stops the run from inside a handler with `code` (in the XML domain); the
  // first reason given is kept.
  void stop(int code, std::string reason);
  void stopAfterException() noexcept;
  std::string_view reportedName(const XML_Char* name) const;

  // expat handlers. None of them lets an exception out.
  static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL endElement(void* userData, const XML_Char* name);
  static void XMLCALL characters(void* userData, const XML_Char* text, int length);
  static void XMLCALL startDoctypeDecl(void* userData, const XML_Char* doctypeName,
                                       const XML_Char* systemId, const XML_Char* publicId,
                                       int hasInternalSubset);
  static void XMLCALL entityDecl(void* userData, const XML_Char* entityName, int isParameterEntity,
                                 const XML_Char* value, int valueLength, const XML_Char* base,
                                 const XML_Char* systemId, const XML_Char* publicId,
                                 const XML_Char* notationName);
  static int XMLCALL externalEntityRef(XML_Parser parser, const XML_Char* context,
                                       const XML_Char* base, const XML_Char* systemId,
                                       const XML_Char* publicId);

  XmlReaderDelegate* const delegate;
  XmlReaderOptions options;

  // State of the run in progress; reset by run().
  XML_Parser parser = nullptr;  // owned by run()
  XmlAttributes attributes;     // reused from one start tag to the next
  bool isStopped = false;
  std::optional<Error> stopError;
  std::size_t depth = 0;  // elements open
  // Bytes handed to expat, and of those the ones it has not consumed yet
  // (the start of an unfinished token on), as of the last call.
  std::uint64_t fedBytes = 0;
  std::uint64_t pendingBytes = 0;
  // The last holdBack() stopped at a '>'; and one did so for the token still
  // pending, which went on past it.
  bool hasHeldToGreaterThan = false;
  bool hasHeldToFalseEnd = false;
  // The whole document, when it is in memory (parseBytes).
  std::optional<std::string_view> documentBytes;
  bool namesExternalSubset = false;
  bool hasInternalSubset = false;
  bool hasSuppliedXhtmlEntities = false;
  bool isSupplyingXhtmlEntities = false;
  int declaredEntityCount = 0;
  // Of the last run that ended in an error: the byte expat stopped at.
  std::uint64_t errorByteOffset = 0;
};

template <typename Feed>
bool XmlReader::Impl::run(Feed feed) {
  isStopped = false;
  stopError.reset();
  depth = 0;
  fedBytes = 0;
  pendingBytes = 0;
  hasHeldToFalseEnd = false;
  hasHeldToGreaterThan = false;
  namesExternalSubset = false;
  hasInternalSubset = false;
  hasSuppliedXhtmlEntities = false;
  isSupplyingXhtmlEntities = false;
  declaredEntityCount = 0;
  errorByteOffset = 0;

  std::optional<Error> error;
  {
    ExpatParserPtr owner = createParser();
    if (owner == nullptr) {
      error = Error{std::string(kXmlParserErrorDomain),
                    XML_ERROR_NO_MEMORY,
                    XML_ErrorString(XML_ERROR_NO_MEMORY),
                    {}};
    } else {
      parser = owner.get();
      try {
        error = feed();
        if (error.has_value()) {
          const XML_Index stoppedAt = XML_GetCurrentByteIndex(parser);
          errorByteOffset = stoppedAt > 0 ? static_cast<std::uint64_t>(stoppedAt) : 0;
        }
      } catch (...) {
        parser = nullptr;
        attributes.clear();
        throw;
      }
      parser = nullptr;
      attributes.clear();
    }
  }
  // The delegate hears the outcome only after expat is gone, so what it
  // does (throw included) never passes through expat.
  if (error.has_value()) {
    delegate->parseErrorOccurred(*error);
    return false;
  }
  delegate->didEndDocument();
  return true;
}

// Expat 2.5 scans a token that a call leaves unfinished again from its start
// on the next call, so feeding a token N bytes long in blocks of B bytes
// costs N * N / (2 * B) steps. Once a token is pending for more than a block,
// the reader holds the input back (holdBack) until it may have ended and
// hands it over in one call: expat scans such a token about twice in all.
std::optional<Error> XmlReader::Impl::feed(Input& input) {
  for (;;) {
    std::size_t length;
    if (pendingBytes <= options.blockSize) {
      hasHeldToFalseEnd = false;
      hasHeldToGreaterThan = false;
      void* buffer = XML_GetBuffer(parser, static_cast<int>(options.blockSize));
      if (buffer == nullptr) return currentError();
      Result<std::size_t> block = input.read(static_cast<char*>(buffer), options.blockSize);
      if (!block.ok()) return block.error();
      length = *block;
    } else {
      // Still the same token: the last hold stopped too early at a '>'.
      hasHeldToFalseEnd = hasHeldToFalseEnd || hasHeldToGreaterThan;
      Result<std::size_t> held = holdBack(input);
      if (!held.ok()) return held.error();
      length = *held;
    }
    const bool isFinal = length == 0;
    if (XML_ParseBuffer(parser, static_cast<int>(length), isFinal) != XML_STATUS_OK) {
      return currentError();
    }
    if (isFinal) return std::nullopt;
    fedBytes += length;
    // Expat's position is the start of what it left unparsed. It must be
    // read now: the next XML_GetBuffer() moves the bytes it points into.
    const XML_Index parsed = XML_GetCurrentByteIndex(parser);
    pendingBytes = parsed >= 0 && static_cast<std::uint64_t>(parsed) <= fedBytes
                       ? fedBytes - static_cast<std::uint64_t>(parsed)
                       : 0;
  }
}

Result<std::size_t> XmlReader::Impl::holdBack(Input& input) {
  // Every token that can grow long (a tag with its attributes, a comment, a
  // processing instruction, a declaration) ends at a '>', so expat is worth
  // calling again once one has come. A '>' inside the token (in an
  // attribute value) shows up as a false end: after one, the reader looks
  // for a '>' only from half as many bytes as expat holds on, which keeps
  // the scans of such a token to about four times its length.
  const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaxHeldPerPendingByte * pendingBytes, kMaxHeldBytes));
  const std::size_t from = hasHeldToFalseEnd ? static_cast<std::size_t>(pendingBytes / 2) : 0;
  Result<Lookahead> ahead = input.lookAhead(from, limit);
  if (!ahead.ok()) return ahead.error();
  hasHeldToGreaterThan = ahead->hasGreaterThan;
  if (ahead->length == 0) return std::size_t{0};
  char* buffer = static_cast<char*>(XML_GetBuffer(parser, static_cast<int>(ahead->length)));
  if (buffer == nullptr) return currentError();
  std::size_t filled = 0;
  while (filled < ahead->length) {
    Result<std::size_t> length = input.read(buffer + filled, ahead->length - filled);
    if (!length.ok()) return length.error();
    if (*length == 0) break;  // the file shrank meanwhile
    filled += *length;
  }
  return filled;
}

ExpatParserPtr XmlReader::Impl::createParser() {
  ExpatParserPtr owner(options.processNamespaces ? XML_ParserCreateNS(nullptr, kNamespaceSeparator)
                                                 : XML_ParserCreate(nullptr));
  if (owner == nullptr) return owner;
  XML_Parser created = owner.get();
  XML_SetUserData(created, this);
  XML_SetElementHandler(created, &Impl::startElement, &Impl::endElement);
  XML_SetCharacterDataHandler(created, &Impl::characters);
  XML_SetStartDoctypeDeclHandler(created, &Impl::startDoctypeDecl);
  XML_SetEntityDeclHandler(created, &Impl::entityDecl);
  // Parameter entity parsing lets expat ask externalEntityRef() for the
  // external DTD subset, which is the only way to give it the XHTML
  // entities; nothing is ever read from where an identifier points.
  XML_SetExternalEntityRefHandler(created, &Impl::externalEntityRef);
  XML_SetParamEntityParsing(created, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
  return owner;
}

std::string XmlReader::Impl::currentPosition() const {
  // Expat counts lines from 1 and columns from 0.
  return "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser));
}

Error XmlReader::Impl::currentError() const {
  if (stopError.has_value()) return *stopError;
  const XML_Error code = XML_GetErrorCode(parser);
  const XML_LChar* description = XML_ErrorString(code);
  return Error{std::string(kXmlParserErrorDomain), code,
               description != nullptr ? description : "unknown error", currentPosition()};
}

void XmlReader::Impl::stop(int code, std::string reason) {
  if (isStopped) return;
  isStopped = true;
  stopError = Error{std::string(kXmlParserErrorDomain), code, std::move(reason), currentPosition()};
  XML_StopParser(parser, XML_FALSE);
}

void XmlReader::Impl::stopAfterException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& exception) {
      stop(XML_ERROR_ABORTED, std::string("parsing aborted: ") + exception.what());
    } catch (...) {
      stop(XML_ERROR_ABORTED, "parsing aborted: unknown exception");
    }
  } catch (...) {
    // Not even the reason could be stored: stop with expat's own.
    isStopped = true;
    XML_StopParser(parser, XML_FALSE);
  }
}

std::string_view XmlReader::Impl::reportedName(const XML_Char* name) const {
  std::string_view qualified(name);
  if (!options.processNamespaces) return qualified;
  const std::size_t separator = qualified.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? qualified : qualified.substr(separator + 1);
}

void XMLCALL XmlReader::Impl::startElement(void* userData, const XML_Char* name,
                                           const XML_Char** atts) {
  Impl* impl = static_cast<Impl*>(userData);
  if (impl->isStopped) return;
  try {
    if (impl->depth == impl->options.maxDepth) {
      impl->stop(kXmlErrorNestingTooDeep, "element nesting deeper than " +
                                              std::to_string(impl->options.maxDepth) + " levels");
      return;
    }
    ++impl->depth;
    // Only the attributes written in the tag: defaults from a DTD could
    // multiply a small document into a large one.
    const int specified = XML_GetSpecifiedAttributeCount(impl->parser);
    impl->attributes.clear();
    for (int i = 0; i < specified; i += 2) {
      impl->attributes.emplace_back(impl->reportedName(atts[i]), std::string_view(atts[i + 1]));
    }
    impl->delegate->didStartElement(impl->reportedName(name), impl->attributes);
  } catch (...) {
    impl->stopAfterException();
  }
}

void XMLCALL XmlReader::Impl::endElement(void* userData, const XML_Char* name) {
  Impl* impl = static_cast<Impl*>(userData);
  if (impl->isStopped) return;
  --impl->depth;
  try {
    impl->delegate->didEndElement(impl->reportedName(name));
  } catch (...) {
    impl->stopAfterException();
  }
}

void XMLCALL XmlReader::Impl::characters(void* userData, const XML_Char* text, int length) {
  Impl* impl = static_cast<Impl*>(userData);
  if (impl->isStopped) return;
  try {
    impl->delegate->foundCharacters(std::string_view(text, static_cast<std::size_t>(length)));
  } catch (...) {
    impl->stopAfterException();
  }
}

void XMLCALL XmlReader::Impl::startDoctypeDecl(void* userData, const XML_Char* /*doctypeName*/,
                                               const XML_Char* systemId,
                                               const XML_Char* /*publicId*/,
                                               int hasInternalSubset) {
  Impl* impl = static_cast<Impl*>(userData);
  impl->namesExternalSubset = systemId != nullptr;
  impl->hasInternalSubset = hasInternalSubset != 0;
}

void XMLCALL XmlReader::Impl::entityDecl(void* userData, const XML_Char* /*entityName*/,
                                         int /*isParameterEntity*/, const XML_Char* /*value*/,
                                         int /*valueLength*/, const XML_Char* /*base*/,
                                         const XML_Char* /*systemId*/, const XML_Char* /*publicId*/,
                                         const XML_Char* /*notationName*/) {
  Impl* impl = static_cast<Impl*>(userData);
  if (impl->isSupplyingXhtmlEntities || impl->isStopped) return;
  if (++impl->declaredEntityCount > kMaxDeclaredEntities) {
    try {
      impl->stop(XML_ERROR_ABORTED, "the document declares more than " +
                                        std::to_string(kMaxDeclaredEntities) + " entities");
    } catch (...) {
      impl->stopAfterException();
    }
  }
}

int XMLCALL XmlReader::Impl::externalEntityRef(XML_Parser parser, const XML_Char* context,
                                               const XML_Char* /*base*/,
                                               const XML_Char* /*systemId*/,
                                               const XML_Char* /*publicId*/) {
  Impl* impl = static_cast<Impl*>(XML_GetUserData(parser));
  // A general entity (context set) or a parameter entity in a document
  // without an external subset is left out: nothing is read.
  if (context != nullptr || !impl->namesExternalSubset || impl->hasSuppliedXhtmlEntities) {
    return XML_STATUS_OK;
  }
  impl->hasSuppliedXhtmlEntities = true;
  // Declaring all 253 entities costs more than converting a typical note,
  // so a document in memory gets only those it names. That is all it can
  // use, unless an internal subset builds references out of character
  // references, or the bytes are not ASCII-compatible (UTF-16 has NULs).
  std::string named;
  std::string_view declarations = xhtmlEntityDeclarations();
  const std::optional<std::string_view>& bytes = impl->documentBytes;
  if (bytes.has_value() && bytes->size() <= kLargestDocumentToScanForEntities &&
      !impl->hasInternalSubset && bytes->find('\0') == std::string_view::npos) {
    named = xhtmlEntityDeclarationsNamedIn(*bytes);
    if (named.empty()) return XML_STATUS_OK;
    declarations = named;
  }
  ExpatParserPtr dtdParser(XML_ExternalEntityParserCreate(parser, nullptr, nullptr));
  if (dtdParser == nullptr) return XML_STATUS_ERROR;
  impl->isSupplyingXhtmlEntities = true;
  const XML_Status status = XML_Parse(dtdParser.get(), declarations.data(),
                                      static_cast<int>(declarations.size()), XML_TRUE);
  impl->isSupplyingXhtmlEntities = false;
  return status == XML_STATUS_OK ? XML_STATUS_OK : XML_STATUS_ERROR;
}

XmlReader::XmlReader(XmlReaderDelegate* delegate, XmlReaderOptions options)
    : impl_(std::make_unique<Impl>(delegate, options)) {}

XmlReader::~XmlReader() = default;

bool XmlReader::parseFile(const std::filesystem::path& file) {
  impl_->documentBytes.reset();
  return impl_->run([&]() -> std::optional<Error> {
    Result<UniqueFd> opened = openRegularFileForReading(file);
    if (!opened.ok()) return opened.error();
    DescriptorInput input(opened->get(), file.native());
    return impl_->feed(input);
  });
}

bool XmlReader::parseDescriptor(int descriptor, std::string_view name) {
  impl_->documentBytes.reset();
  return impl_->run([&] {
    DescriptorInput input(descriptor, name);
    return impl_->feed(input);
  });
}

bool XmlReader::parseSource(XmlByteSource& source) {
  impl_->documentBytes.reset();
  return impl_->run([&] {
    SourceInput input(source);
    return impl_->feed(input);
  });
}

XmlByteRange XmlReader::currentEventBytes() const {
  if (impl_->parser == nullptr) return {};
  const XML_Index offset = XML_GetCurrentByteIndex(impl_->parser);
  const int length = XML_GetCurrentByteCount(impl_->parser);
  return {offset > 0 ? static_cast<std::uint64_t>(offset) : 0,
          length > 0 ? static_cast<std::uint64_t>(length) : 0};
}

std::uint64_t XmlReader::errorByteOffset() const { return impl_->errorByteOffset; }

void XmlReader::stop(std::string reason) {
  if (impl_->parser != nullptr) impl_->stop(XML_ERROR_ABORTED, std::move(reason));
}

bool XmlReader::parseBytes(std::string_view bytes) {
  impl_->documentBytes = bytes;
  const bool succeeded = impl_->run([&] {
    MemoryInput input(bytes);
    return impl_->feed(input);
  });
  impl_->documentBytes.reset();
  return succeeded;
}

}  // namespace scriva::platform
