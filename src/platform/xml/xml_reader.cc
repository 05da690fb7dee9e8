// Copyright 2026 The Scriva Importer Authors.
#include "platform/xml/xml_reader.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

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

}  // namespace

struct XmlReader::Impl {
  Impl(XmlReaderDelegate* delegate, XmlReaderOptions options)
      : delegate(delegate), options(options) {
    if (this->options.blockSize == 0) this->options.blockSize = 1;
    this->options.blockSize = std::min<std::size_t>(this->options.blockSize, INT_MAX);
  }

  // Runs one parse: `feed` gives expat the document and returns the fatal
  // error that ended it, if any. Reports the outcome to the delegate.
  template <typename Feed>
  bool run(Feed feed);

  std::optional<Error> feedBytes(std::string_view bytes);
  std::optional<Error> feedFile(const std::filesystem::path& file);

  ExpatParserPtr createParser();
  // The error expat reports for the run, or the reason a handler stopped it.
  Error currentError() const;
  std::string currentPosition() const;
  // Stops the run from inside a handler; the first reason given is kept.
  void stop(std::string reason);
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
  // The whole document, when it is in memory (parseBytes).
  std::optional<std::string_view> documentBytes;
  bool namesExternalSubset = false;
  bool hasInternalSubset = false;
  bool hasSuppliedXhtmlEntities = false;
  bool isSupplyingXhtmlEntities = false;
  int declaredEntityCount = 0;
};

template <typename Feed>
bool XmlReader::Impl::run(Feed feed) {
  isStopped = false;
  stopError.reset();
  namesExternalSubset = false;
  hasInternalSubset = false;
  hasSuppliedXhtmlEntities = false;
  isSupplyingXhtmlEntities = false;
  declaredEntityCount = 0;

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

std::optional<Error> XmlReader::Impl::feedBytes(std::string_view bytes) {
  for (;;) {
    const std::size_t length = std::min(bytes.size(), options.blockSize);
    const bool isFinal = length == bytes.size();
    if (XML_Parse(parser, bytes.data(), static_cast<int>(length), isFinal) != XML_STATUS_OK) {
      return currentError();
    }
    if (isFinal) return std::nullopt;
    bytes.remove_prefix(length);
  }
}

std::optional<Error> XmlReader::Impl::feedFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error::fromErrno(errno, file.native());
  const UniqueFd closer(fd);
  for (;;) {
    void* buffer = XML_GetBuffer(parser, static_cast<int>(options.blockSize));
    if (buffer == nullptr) return currentError();
    ssize_t length;
    do {
      length = ::read(fd, buffer, options.blockSize);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return Error::fromErrno(errno, file.native());
    const bool isFinal = length == 0;
    if (XML_ParseBuffer(parser, static_cast<int>(length), isFinal) != XML_STATUS_OK) {
      return currentError();
    }
    if (isFinal) return std::nullopt;
  }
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

void XmlReader::Impl::stop(std::string reason) {
  if (isStopped) return;
  isStopped = true;
  stopError = Error{std::string(kXmlParserErrorDomain), XML_ERROR_ABORTED, std::move(reason),
                    currentPosition()};
  XML_StopParser(parser, XML_FALSE);
}

void XmlReader::Impl::stopAfterException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& exception) {
      stop(std::string("parsing aborted: ") + exception.what());
    } catch (...) {
      stop("parsing aborted: unknown exception");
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
      impl->stop("the document declares more than " + std::to_string(kMaxDeclaredEntities) +
                 " entities");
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
  return impl_->run([&] { return impl_->feedFile(file); });
}

bool XmlReader::parseBytes(std::string_view bytes) {
  impl_->documentBytes = bytes;
  const bool succeeded = impl_->run([&] { return impl_->feedBytes(bytes); });
  impl_->documentBytes.reset();
  return succeeded;
}

}  // namespace scriva::platform
