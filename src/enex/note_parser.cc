// Copyright 2026 The Scriva Importer Authors.
#include "enex/note_parser.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <utility>

#include "host/app_utilities.h"
#include "host/logging.h"
#include "platform/bookmark.h"
#include "platform/byte_count.h"
#include "platform/files.h"
#include "platform/uuid.h"

namespace scriva::enex {

namespace fs = std::filesystem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;

namespace {

// Every entry of the reader reports a failure: category 0, level 3.
constexpr int kLogCategory = 0;
constexpr int kLogLevel = 3;

#define SCRIVA_LOG(function, format, ...)                                          \
  host::QXLogging::logWithObject(this, kLogCategory, kLogLevel, function, __LINE__, \
                                 format, {__VA_ARGS__})

constexpr const char* kFnParse = "-[QXEvernoteNoteParser parseFileAtBookmarkData:shouldCountOnly:]";
constexpr const char* kFnParseError = "-[QXEvernoteNoteParser parser:parseErrorOccurred:]";
constexpr const char* kFnEndElement =
    "-[QXEvernoteNoteParser parser:didEndElement:namespaceURI:qualifiedName:]";
constexpr const char* kFnImportDirectory =
    "-[QXEvernoteNoteParser importDirectoryURLWithImportIdentifier:]";
constexpr const char* kFnArchiveNote = "-[QXEvernoteNoteParser archiveEvernoteNote:]";
constexpr const char* kFnArchiveResource = "-[QXEvernoteNoteParser archiveEvernoteResource:]";
constexpr const char* kFnUnarchiveNote =
    "-[QXEvernoteNoteParser unarchiveEvernoteNoteFromArchiveId:noteArchiveId:]";
constexpr const char* kFnUnarchiveResource =
    "-[QXEvernoteNoteParser unarchiveEvernoteResourceFromArchiveId:resourceArchiveId:]";
constexpr const char* kFnCleanup = "-[QXEvernoteNoteParser cleanupArchiveId:]";

// ENEX element names are compared after lower-casing. Every name the reader
// acts on is ASCII, and no non-ASCII letter lower-cases to an ASCII one that
// could complete such a name, so ASCII folding decides the same matches.
std::string lowercased(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The integer value of a text: leading white space skipped, an optional
// sign, the decimal digits that follow; 0 without digits. Saturates.
std::int64_t integerValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// The floating-point value of a text: leading white space skipped, then
// the longest prefix of the form [sign] digits [. digits] [e [sign] digits];
// 0 when there is none.
double doubleValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t numberStart = i;
  auto digits = [&] {
    std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return 0;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() > 0) end = i;
  }
  double value = 0;
  std::from_chars(text.data() + numberStart, text.data() + end, value,
                  std::chars_format::general);
  return negative ? -value : value;
}

// The limit on one attachment's decoded size, in bytes; a missing setting
// counts as 0.
std::uint64_t attachmentSizeLimit() {
  std::optional<std::uint64_t> mb =
      host::QXCloudConfiguration::sharedConfiguration().maximumAttachmentSizeMB();
  std::uint64_t value = mb.value_or(0);
  // The shift of an absurd setting would wrap; such a limit means "none".
  if (value > (UINT64_MAX >> 20)) return UINT64_MAX;
  return value << 20;
}

std::string byteCountText(std::uint64_t bytes) {
  return platform::fileStyleByteCount(
      static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX)));
}

// The error logged for a resource that ends while no note is open.
Error resourceOutsideNoteError() {
  Error error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = 4;  // no such file
  error.localizedDescription = "The resource is not inside a note, so it has no import directory.";
  return error;
}

}  // namespace

QXEvernoteNoteParser::QXEvernoteNoteParser() : parseQueue_(std::string(kParseQueueLabel)) {}

QXEvernoteNoteParser::~QXEvernoteNoteParser() = default;

// ---------------------------------------------------------------------------
// Parse session

std::uint64_t QXEvernoteNoteParser::countEvernoteNotesFromBookmarkData(
    std::span<const std::uint8_t> bookmarkData) {
  parseFileAtBookmarkData(bookmarkData, /*shouldCountOnly=*/true);
  return noteCount_;
}

void QXEvernoteNoteParser::parseFileAtBookmarkData(std::span<const std::uint8_t> bookmarkData,
                                                   bool shouldCountOnly) {
  shouldCountOnly_ = shouldCountOnly;
  shouldIgnoreCurrentNote_ = false;
  contentLevel_ = -1;
  noteCount_ = 0;
  parseError_.reset();
  isNoteOpen_ = false;
  dataStream_.reset();

  Result<platform::BookmarkedFile> file = platform::openBookmarkedFile(bookmarkData);
  if (!file.ok()) {
    SCRIVA_LOG(kFnParse, "Error retrieving URL from bookmark data: %@",
               file.error().localizedDescription);
    return;
  }

  parseSemaphore_ = std::make_unique<std::counting_semaphore<>>(0);
  parseQueue_.async([this, file = std::make_shared<platform::BookmarkedFile>(std::move(*file))] {
    platform::XmlReaderOptions options;
    options.processNamespaces = true;
    options.maxDepth = kMaxExportDepth;
    if (readBlockSize_ != 0) options.blockSize = readBlockSize_;
    platform::XmlReader reader(this, options);
    // The reader ends every run with didEndDocument() or
    // parseErrorOccurred(), which release the caller; its result adds
    // nothing.
    (void)(fileOverride_
               ? reader.parseDescriptor(
                     platform::UniqueFd(::open(fileOverride_->c_str(), O_RDONLY | O_CLOEXEC)).get(),
                     fileOverride_->native())
               : reader.parseDescriptor(file->descriptor.get(), file->path.native()));
  });
  parseSemaphore_->acquire();
}

void QXEvernoteNoteParser::didStartElement(std::string_view name,
                                           const platform::XmlAttributes& /*attributes*/) {
  if (shouldCountOnly_ || shouldIgnoreCurrentNote_) return;
  handleStartElement(lowercased(name));
}

void QXEvernoteNoteParser::foundCharacters(std::string_view text) {
  if (shouldCountOnly_ || shouldIgnoreCurrentNote_ || !bufferString_) return;
  if (dataStream_) {
    DataStream& stream = *dataStream_;
    if (stream.decoder.failed()) return;
    std::size_t before = stream.bytes.size();
    stream.decoder.feed(text, stream.bytes);
    std::size_t added = stream.bytes.size() - before;
    stream.length += added;
    if (stream.length > stream.limit) {
      // Over the limit: only the length matters from here on.
      std::vector<std::uint8_t>().swap(stream.bytes);
    } else if (added > 0) {
      stream.digest.update(std::span(stream.bytes).subspan(before));
    }
    return;
  }
  bufferString_->append(text);
}

void QXEvernoteNoteParser::didEndElement(std::string_view name) {
  std::string lower = lowercased(name);
  if (shouldCountOnly_) {
    if (lower == "note") ++noteCount_;
    return;
  }
  handleEndElement(lower);
}

void QXEvernoteNoteParser::parseErrorOccurred(const Error& error) {
  SCRIVA_LOG(kFnParseError, "Error occurred during parsing: %@", error.localizedDescription);
  parseError_ = error;
  dataStream_.reset();
  parseSemaphore_->release();
}

void QXEvernoteNoteParser::didEndDocument() {
  dataStream_.reset();
  parseSemaphore_->release();
}

// ---------------------------------------------------------------------------
// Element handling (archiving sessions)

void QXEvernoteNoteParser::appendBufferToContent() {
  // An absent buffer (after markup nested directly in `content`) adds
  // nothing.
  if (!contentString_) contentString_.emplace();
  if (bufferString_) contentString_->append(*bufferString_);
}

void QXEvernoteNoteParser::handleStartElement(const std::string& name) {
  // Any tag ends the text of a `data` element being decoded on the fly; a
  // child element inside `data` leaves it with no text, as the buffer rules
  // say.
  dataStream_.reset();

  if (contentLevel_ == 0) appendBufferToContent();

  if (name == "note") {
    shouldIgnoreCurrentNote_ = false;
    isNoteOpen_ = true;
    currentNote_ = std::make_shared<QXEvernoteNote>();
    currentImportItem_ = ImportItem{platform::newUuidString(), std::nullopt, std::nullopt};
    currentImportDirectory_ = importDirectoryURLWithImportIdentifier(currentImportItem_->archiveId);
  } else if (name == "content") {
    contentLevel_ = 0;
    contentString_.emplace();
  } else if (name == "resource") {
    currentResource_ = std::make_shared<QXEvernoteResource>();
  } else {
    if (contentLevel_ >= 0) ++contentLevel_;
    if (name == "data" && currentResource_) {
      dataStream_ = std::make_unique<DataStream>();
      dataStream_->limit = attachmentSizeLimit();
    }
  }
  bufferString_.emplace();
}

void QXEvernoteNoteParser::endTail() {
  if (contentLevel_ >= 0) --contentLevel_;
  bufferString_.reset();
}

void QXEvernoteNoteParser::handleEndElement(const std::string& name) {
  if (name == "note") {
    if (currentNote_) {
      if (shouldIgnoreCurrentNote_) {
        cleanupArchiveId(currentImportItem_ ? std::optional(currentImportItem_->archiveId)
                                            : std::nullopt);
        shouldIgnoreCurrentNote_ = false;
      } else {
        archiveEvernoteNote(currentNote_);
      }
    }
    currentNote_.reset();
    currentImportItem_.reset();
    currentImportDirectory_.reset();
    isNoteOpen_ = false;
    endTail();
    return;
  }
  if (name == "title") {
    if (currentNote_) currentNote_->setTitle(bufferString_);
    endTail();
    return;
  }
  if (shouldIgnoreCurrentNote_) return;

  if (name == "created" || name == "updated") {
    if (currentNote_) {
      std::optional<platform::Date> date =
          bufferString_ ? dateFromDateString(*bufferString_) : std::nullopt;
      if (name == "created") {
        currentNote_->setCreated(date);
      } else {
        currentNote_->setUpdated(date);
      }
    }
  } else if (name == "content") {
    appendBufferToContent();
    if (currentNote_) currentNote_->setContent(contentString_);
  } else if (name == "resource") {
    archiveEvernoteResource(currentResource_);
    currentResource_.reset();
  } else if (currentResource_) {
    const std::string text = bufferString_.value_or(std::string());
    if (name == "mime") {
      currentResource_->setMime(bufferString_);
    } else if (name == "width") {
      currentResource_->setImageWidth(static_cast<double>(integerValue(text)));
    } else if (name == "height") {
      currentResource_->setImageHeight(static_cast<double>(integerValue(text)));
    } else if (name == "duration") {
      currentResource_->setDuration(doubleValue(text));
    } else if (name == "file-name") {
      currentResource_->setFileName(bufferString_);
    } else if (name == "data") {
      finishData();
    }
  }
  endTail();
}

void QXEvernoteNoteParser::finishData() {
  std::unique_ptr<DataStream> stream = std::move(dataStream_);
  if (!stream) {
    // The text did not arrive in one run (a child element stood inside
    // `data`): decode what the buffer holds, which is then nothing.
    stream = std::make_unique<DataStream>();
    stream->limit = attachmentSizeLimit();
    std::string_view text = bufferString_ ? std::string_view(*bufferString_) : std::string_view();
    stream->decoder.feed(text, stream->bytes);
    stream->length = stream->bytes.size();
    if (stream->length <= stream->limit) stream->digest.update(stream->bytes);
  }
  if (!stream->decoder.finish()) {
    SCRIVA_LOG(kFnEndElement, "Couldn't decode data.");
    return;
  }
  if (stream->length > stream->limit) {
    SCRIVA_LOG(kFnEndElement, "Attachment size (%@) is greater then our max (%@)",
               byteCountText(stream->length), byteCountText(stream->limit));
    // Dropping applies to the note being read; an oversized attachment
    // outside any note must not make the rest of the export disappear.
    if (isNoteOpen_) shouldIgnoreCurrentNote_ = true;
    return;
  }
  currentResource_->setMd5Hash(stream->digest.finishHex());
  currentResource_->setData(std::move(stream->bytes));
}

std::optional<platform::Date> QXEvernoteNoteParser::dateFromDateString(std::string_view text) {
  return platform::dateFromEnexString(text);
}

// ---------------------------------------------------------------------------
// Archive store

fs::path QXEvernoteNoteParser::importDirectory() const {
  fs::path folder = host::QXAppUtilities::applicationDocumentsURL() / "Import";
  (void)platform::createDirectories(folder);  // later steps fail at their own checks
  return folder;
}

fs::path QXEvernoteNoteParser::importDirectoryURLWithImportIdentifier(const std::string& archiveId) {
  fs::path directory = importDirectory() / archiveId;
  Status status = platform::createDirectories(directory);
  if (!status.ok()) {
    SCRIVA_LOG(kFnImportDirectory, "Error creating import directory: %@",
               status.error().localizedDescription);
  }
  return directory;
}

Result<std::string> QXEvernoteNoteParser::writeRecord(std::span<const std::uint8_t> encoded) {
  std::string id = platform::newUuidString();
  Status status = platform::writeNewFile(*currentImportDirectory_ / id, encoded);
  if (!status.ok()) return status;
  return id;
}

void QXEvernoteNoteParser::archiveEvernoteResource(
    const std::shared_ptr<QXEvernoteResource>& resource) {
  if (!resource) return;
  if (!isNoteOpen_ || !currentImportDirectory_ || !currentImportItem_) {
    SCRIVA_LOG(kFnArchiveResource, "Couldn't archive evernote resource for import: %@",
               resourceOutsideNoteError().fullDescription());
    return;
  }
  Result<std::string> id = writeRecord(records::archivedDataWithResource(*resource));
  if (!id.ok()) {
    SCRIVA_LOG(kFnArchiveResource, "Couldn't archive evernote resource for import: %@",
               id.error().fullDescription());
    return;
  }
  if (!currentImportItem_->resourceIds) currentImportItem_->resourceIds.emplace();
  currentImportItem_->resourceIds->push_back(std::move(*id));
}

void QXEvernoteNoteParser::archiveEvernoteNote(const std::shared_ptr<QXEvernoteNote>& note) {
  if (!note || !currentImportDirectory_ || !currentImportItem_) return;
  Result<std::string> id = writeRecord(records::archivedDataWithNote(*note));
  if (!id.ok()) {
    SCRIVA_LOG(kFnArchiveNote, "Couldn't archive evernote note for import: %@",
               id.error().fullDescription());
    return;
  }
  currentImportItem_->noteId = std::move(*id);
  importItems_.push_back(*currentImportItem_);
}

std::vector<ImportItem> QXEvernoteNoteParser::archiveItemsFromBookmarkData(
    std::span<const std::uint8_t> bookmarkData, std::optional<Error>* error) {
  importItems_.clear();
  parseFileAtBookmarkData(bookmarkData, /*shouldCountOnly=*/false);
  if (parseError_ && error) *error = parseError_;
  return std::move(importItems_);
}

// Reads one archive file, decodes it with `decode`, removes the file and
// returns the record. The two fetches differ only in record type and
// wording of their log entries.
template <typename Record, typename Decode>
std::shared_ptr<Record> QXEvernoteNoteParser::fetchRecord(
    const std::optional<std::string>& archiveId, const std::optional<std::string>& recordId,
    Decode decode, const char* function, const char* loadFormat, const char* removeFormat) {
  // Ids name one directory and one file inside it, nothing else.
  if (!archiveId || !recordId || !platform::isPlainPathComponent(*archiveId) ||
      !platform::isPlainPathComponent(*recordId)) {
    return nullptr;
  }
  fs::path directory = importDirectory() / *archiveId;
  if (!platform::pathExists(directory)) return nullptr;
  fs::path file = directory / *recordId;
  if (!platform::pathExists(file)) return nullptr;

  std::shared_ptr<Record> record;
  Result<std::unique_ptr<platform::FileContents>> contents = platform::readWholeFile(file);
  if (!contents.ok()) {
    SCRIVA_LOG(function, loadFormat, contents.error().fullDescription());
  } else {
    Result<std::shared_ptr<Record>> decoded =
        decode((*contents)->bytes(), records::DecodingMode::kPermissive);
    if (decoded.ok()) {
      record = std::move(*decoded);
    } else {
      SCRIVA_LOG(function, loadFormat, decoded.error().fullDescription());
    }
  }
  Status removed = platform::removeFile(file);
  if (!removed.ok()) SCRIVA_LOG(function, removeFormat, removed.error().localizedDescription);
  return record;
}

std::shared_ptr<QXEvernoteNote> QXEvernoteNoteParser::unarchiveEvernoteNoteFromArchiveId(
    const std::optional<std::string>& archiveId, const std::optional<std::string>& noteArchiveId) {
  return fetchRecord<QXEvernoteNote>(archiveId, noteArchiveId, records::unarchivedNote,
                                     kFnUnarchiveNote, "Error loading Evernote note: %@",
                                     "Error removing note: %@");
}

std::shared_ptr<QXEvernoteResource> QXEvernoteNoteParser::unarchiveEvernoteResourceFromArchiveId(
    const std::optional<std::string>& archiveId,
    const std::optional<std::string>& resourceArchiveId) {
  return fetchRecord<QXEvernoteResource>(
      archiveId, resourceArchiveId, records::unarchivedResource, kFnUnarchiveResource,
      "Error loading Evernote resource: %@", "Error removing resource: %@");
}

void QXEvernoteNoteParser::cleanupArchiveId(const std::optional<std::string>& archiveId) {
  if (!archiveId || !platform::isPlainPathComponent(*archiveId)) return;
  fs::path directory = importDirectory() / *archiveId;
  if (!platform::pathExists(directory)) return;
  Status status = platform::removeTree(directory);
  if (!status.ok()) {
    SCRIVA_LOG(kFnCleanup, "Error cleaning up archive: %@", status.error().localizedDescription);
  }
}

}  // namespace scriva::enex
