// Copyright 2026 The Scriva Importer Authors.
//
// A streaming XML reader over expat. It reports element starts (with their
// attributes in document order), character data (CDATA text included, in
// one or more pieces per run of text) and element ends to a delegate, in
// document order, synchronously on the calling thread. Every run ends with
// exactly one of didEndDocument() or parseErrorOccurred(): the latter at the
// first fatal error, including a file that cannot be opened or read, after
// which no further event is delivered.
//
// Hostile input: no external entity or DTD is ever loaded. When a document
// names an external DTD (a document type declaration with a system id), the
// XHTML named entities (&nbsp;, &eacute;, ...) are resolved from a table
// built into the program; without one, an undeclared entity is a fatal
// error as plain XML says. Expat's protection against entity amplification
// stays on. Element nesting is handled without recursion and bounded by
// XmlReaderOptions::maxDepth. A token of any length (an attribute value, a
// tag name, a comment) parses in time linear in its length; see blockSize.
// Only expat bounds a single token: its buffer is an int, so a token much
// beyond 1 GiB ends the parse with XML_ERROR_NO_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

struct XML_ParserStruct;

namespace scriva::platform {

// The code of the fatal error (domain kXmlParserErrorDomain) that ends a
// parse at an element nested deeper than XmlReaderOptions::maxDepth. It lies
// above expat's error numbers (1 to 44 as of expat 2.6), so it never means
// one of them.
inline constexpr int kXmlErrorNestingTooDeep = 1001;

// Attributes written in one start tag, in document order (defaults that a
// DTD declares are not reported); the views live until the callback returns.
using XmlAttributes = std::vector<std::pair<std::string_view, std::string_view>>;

// Receives the events of one parse. Views passed in live only until the
// callback returns.
class XmlReaderDelegate {
 public:
  virtual ~XmlReaderDelegate() = default;
  // With namespace processing on, `name` and the attribute names are local
  // names; off, the names exactly as written (a prefix included).
  virtual void didStartElement(std::string_view name, const XmlAttributes& attributes) = 0;
  virtual void foundCharacters(std::string_view text) = 0;
  virtual void didEndElement(std::string_view name) = 0;
  // Domain kXmlParserErrorDomain, expat's error code or
  // kXmlErrorNestingTooDeep (or, in the POSIX domain, the errno of a failed
  // open or read, EISDIR or EINVAL for a path that is no regular file), a
  // readable description, and "line L, column C" in the details (lines from
  // 1, columns from 0, as expat counts them). A run that a handler stopped
  // (a delegate that threw, a document declaring too many entities) reports
  // XML_ERROR_ABORTED with the reason as its description.
  virtual void parseErrorOccurred(const Error& error) = 0;
  virtual void didEndDocument() = 0;
};

// Bytes a caller hands the reader (XmlReader::parseSource).
class XmlByteSource {
 public:
  virtual ~XmlByteSource() = default;
  // Moves up to `capacity` bytes into `buffer`; 0 at the end of the input.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// Where an event lies in the input of a parse: its first byte and its
// length in bytes, counted from the first byte the parse read.
struct XmlByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct XmlReaderOptions {
  bool processNamespaces = false;
  // Bytes fed to expat per call when reading a file or a buffer. Expat 2.5
  // scans a token that one call leaves unfinished again from its start on
  // the next, so once a token has been pending for more than a block, the
  // reader looks ahead without feeding expat (pread(2) on a regular file,
  // bytes kept from a pipe) to the next '>', where every token that can grow
  // long ends, and hands expat all of it in one call. A token N bytes long
  // then costs about two scans of N bytes (about four when '>' occurs inside
  // it, in an attribute value), not N / blockSize of them, and expat holds
  // it once.
  std::size_t blockSize = 64 * 1024;
  // Elements open at once, the document element included. A start tag that
  // would open one more ends the parse with kXmlErrorNestingTooDeep
  // ("element nesting deeper than N levels"), before its element is
  // reported. Expat keeps a record of every open element, so this bounds the
  // memory that a run of unclosed start tags can take; each user sets what
  // its documents need. At least 1.
  std::size_t maxDepth = 256;
};

// Confined to the thread that calls parse*(). `delegate` must outlive it.
// A reader may run any number of parses, one after the other; a delegate must
// not start another parse on the same reader from inside a callback.
class XmlReader {
 public:
  XmlReader(XmlReaderDelegate* delegate, XmlReaderOptions options = {});
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;
  ~XmlReader();

  // Opens `file` once, without waiting on a FIFO
  // (openRegularFileForReading), and reads it to its end in blocks of
  // options.blockSize. Anything but a regular file is a fatal error (EISDIR
  // or EINVAL). Returns false after a fatal error, which the delegate has
  // already been given.
  bool parseFile(const std::filesystem::path& file);
  // The same from `descriptor`, from its current position to its end, as it
  // is: a pipe is read as it arrives. The caller keeps ownership; `name`
  // names it in errors.
  bool parseDescriptor(int descriptor, std::string_view name);
  // The same over bytes in memory, fed in blocks of options.blockSize.
  bool parseBytes(std::string_view bytes);
  // The same from `source`, read to its end; its read errors are the
  // run's.
  bool parseSource(XmlByteSource& source);

  // Only from inside a delegate callback: the bytes of the event being
  // reported (a start tag from its '<' to its '>', an end tag, a run of
  // text). Outside a run {0, 0}.
  XmlByteRange currentEventBytes() const;
  // After a parse that ended in a fatal error of the XML domain: the offset
  // of the byte it stopped at (the one the error's line and column name).
  // Of a run that ended otherwise, 0.
  std::uint64_t errorByteOffset() const;

  // Stops the run in progress; only from inside a delegate callback. No
  // further event is delivered, and the run ends with parseErrorOccurred()
  // reporting XML_ERROR_ABORTED with `reason` as its description. Outside a
  // run it does nothing.
  void stop(std::string reason);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace scriva::platform
