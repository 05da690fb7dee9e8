// Copyright 2026 The Scriva Importer Authors.
#include "enex/note_parser.h"

#include <expat.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "enex/reader_log.h"
#include "host/app_utilities.h"
#include "platform/ascii.h"
#include "platform/bookmark.h"
#include "platform/byte_count.h"
#include "platform/files.h"
#include "platform/uuid.h"

namespace scriva::enex {

namespace fs = std::filesystem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;

namespace {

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

// Whether an unsigned decimal [digits] [. digits] [e [sign] digits] that
// lies outside the range of a double is too large (rather than too small):
// its first significant digit stands at a power of ten above zero.
bool isDecimalOverflow(std::string_view number) {
  std::int64_t position = 0;  // the power of ten of the first significant digit
  bool isSignificantSeen = false;
  bool isFraction = false;
  std::size_t i = 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      isFraction = true;
    } else if (!isSignificantSeen && number[i] == '0') {
      if (isFraction) --position;
    } else if (!isSignificantSeen) {
      isSignificantSeen = true;
      position = isFraction ? position - 1 : 0;
    } else if (!isFraction) {
      ++position;
    }
  }
  if (!isSignificantSeen) return false;
  std::int64_t exponent = 0;
  if (i < number.size()) {
    exponent = integerValue(number.substr(i + 1));  // saturates
  }
  // A value out of range is beyond 1e300 or below 1e-300, so the sign of
  // the sum decides, and saturating adds keep it.
  if (exponent > 0 && position > INT64_MAX - exponent) return true;
  if (exponent < 0 && position < INT64_MIN - exponent) return false;
  return position + exponent > 0;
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
  const std::from_chars_result read = std::from_chars(text.data() + numberStart, text.data() + end,
                                                      value, std::chars_format::general);
  if (read.ec == std::errc::result_out_of_range) {
    // Out of range leaves `value` alone. Beyond the largest double reads as
    // infinity and below the smallest as zero, as strtod has it.
    value = isDecimalOverflow(text.substr(numberStart, end - numberStart))
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  }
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

// The error an archive run returns for a note it could not store: the
// failure's domain, code and details, described with the note's title (or
// its place in the export while the title is not known yet).
Error noteStoreError(const std::optional<std::string>& title, std::uint64_t number,
                     const Error& failure) {
  Error error = failure;
  const std::string which = title && !title->empty()
                                ? "The note \"" + *title + "\""
                                : "Note " + std::to_string(number) + " of the export";
  error.localizedDescription = which + " could not be archived: " + failure.localizedDescription;
  if (!error.localizedDescription.ends_with('.')) error.localizedDescription += '.';
  return error;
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
  return parseFileAtBookmarkData(bookmarkData, /*shouldCountOnly=*/true)->noteCount;
}

std::vector<ImportItem> QXEvernoteNoteParser::archiveItemsFromBookmarkData(
    std::span<const std::uint8_t> bookmarkData, std::optional<Error>* error) {
  std::unique_ptr<Session> session =
      parseFileAtBookmarkData(bookmarkData, /*shouldCountOnly=*/false);
  finishArchiving(*session);
  // A store failure stops the parse, so it is always the earlier of the two.
  std::optional<Error>& stoppedAt = session->storeError ? session->storeError : session->parseError;
  if (stoppedAt && error) *error = std::move(stoppedAt);
  return std::move(session->importItems);
}

std::uint64_t QXEvernoteNoteParser::countEvernoteNotesRecoveringFromBookmarkData(
    std::span<const std::uint8_t> bookmarkData) {
  std::unique_ptr<Session> session =
      parseFileAtBookmarkData(bookmarkData, /*shouldCountOnly=*/true, /*isRecovering=*/true);
  return session->noteCount + session->droppedNotes;
}

std::vector<ImportItem> QXEvernoteNoteParser::archiveItemsRecoveringFromBookmarkData(
    std::span<const std::uint8_t> bookmarkData, std::vector<records::RecoveryReport>* reports,
    std::optional<Error>* error) {
  std::unique_ptr<Session> session =
      parseFileAtBookmarkData(bookmarkData, /*shouldCountOnly=*/false, /*isRecovering=*/true);
  finishArchiving(*session);
  std::optional<Error>& stoppedAt = session->storeError ? session->storeError : session->parseError;
  if (stoppedAt && error) *error = std::move(stoppedAt);
  if (reports) *reports = std::move(session->recoveryReports);
  return std::move(session->importItems);
}

void QXEvernoteNoteParser::finishArchiving(Session& session) {
  if (std::optional<Error> aborted = settleStoreWorkAtEnd(session);
      aborted && !session.parseError && !session.storeError) {
    SCRIVA_ENEX_LOG(this, kFnParseError, "Error occurred during parsing: %@",
                    aborted->localizedDescription);
    session.parseError = std::move(aborted);
  }
  if (session.currentNote) abandonCurrentNote(session);
  if (!session.journal) return;
  Status finished = session.journal->finish();
  if (!finished.ok()) {
    SCRIVA_ENEX_LOG(this, kFnFinishArchiving, "Error removing the journal of the run: %@",
                    finished.error().fullDescription());
  }
}

std::size_t QXEvernoteNoteParser::removeDirectoriesOfAbandonedRuns() {
  const ArchiveStore store(nullptr);
  const fs::path importFolder = store.importDirectory();
  RunJournal::Recovery recovery =
      RunJournal::removeAbandonedRuns(store.journalDirectory(), [&](const std::string& archiveId) {
        store.cleanupArchiveId(archiveId);
        return !platform::pathExists(importFolder / archiveId);
      });
  if (recovery.failure) {
    SCRIVA_ENEX_LOG(nullptr, kFnRemoveAbandoned, "Error removing an abandoned archive run: %@",
                    recovery.failure->fullDescription());
  }
  return recovery.directories;
}

std::unique_ptr<QXEvernoteNoteParser::Session> QXEvernoteNoteParser::parseFileAtBookmarkData(
    std::span<const std::uint8_t> bookmarkData, bool shouldCountOnly, bool isRecovering) {
  auto session = std::make_unique<Session>(shouldCountOnly);
  if (isRecovering) session->recovery = std::make_unique<RecoveryPass>();
  Result<platform::BookmarkedFile> file = platform::openBookmarkedFile(bookmarkData);
  if (!file.ok()) {
    SCRIVA_ENEX_LOG(this, kFnParse, "Error retrieving URL from bookmark data: %@",
                    file.error().localizedDescription);
    return session;
  }

  if (!shouldCountOnly) session->journal = std::make_unique<RunJournal>(store_.journalDirectory());
  session_ = std::move(session);
  // An archive run's second stage runs on this thread until the parse has
  // ended and closed it.
  const bool hasSecondStage = !shouldCountOnly;
  if (hasSecondStage) secondStage_.open();
  parseQueue_.async([this, hasSecondStage,
                     file = std::make_shared<platform::BookmarkedFile>(std::move(*file))] {
    struct CloseSecondStage {
      WorkHandoff* stage;
      ~CloseSecondStage() {
        if (stage) stage->close();
      }
    } closeSecondStage{hasSecondStage ? &secondStage_ : nullptr};
    platform::XmlReaderOptions options;
    options.processNamespaces = true;
    options.maxDepth = kMaxExportDepth;
    if (readBlockSize_ != 0) options.blockSize = readBlockSize_;
    platform::XmlReader reader(this, options);
    session_->reader = &reader;
    if (session_->recovery) {
      // Several parses, so the delegate's callbacks release no one: the
      // caller is released once they are all done.
      platform::UniqueFd overridden;
      if (fileOverride_) {
        overridden = platform::UniqueFd(::open(fileOverride_->c_str(), O_RDONLY | O_CLOEXEC));
      }
      try {
        runRecoveringParse(reader, fileOverride_ ? overridden.get() : file->descriptor.get(),
                           fileOverride_ ? fileOverride_->native() : file->path.native());
      } catch (const std::exception& exception) {
        session_->parseError =
            Error::posix(ECANCELED, std::string("the recovering run stopped: ") + exception.what());
      }
      parseSemaphore_.release();
      return;
    }
    // The reader ends every run with didEndDocument() or
    // parseErrorOccurred(), which release the caller; its result adds
    // nothing.
    (void)(fileOverride_
               ? reader.parseDescriptor(
                     platform::UniqueFd(::open(fileOverride_->c_str(), O_RDONLY | O_CLOEXEC)).get(),
                     fileOverride_->native())
               : reader.parseDescriptor(file->descriptor.get(), file->path.native()));
  });
  if (hasSecondStage) secondStage_.run();
  parseSemaphore_.acquire();
  session_->reader = nullptr;
  return std::move(session_);
}

QXEvernoteNoteParser::ElementKind QXEvernoteNoteParser::kindOfElement(std::string_view name) {
  static constexpr std::pair<std::string_view, ElementKind> kKinds[] = {
      {"note", ElementKind::kNote},         {"title", ElementKind::kTitle},
      {"created", ElementKind::kCreated},   {"updated", ElementKind::kUpdated},
      {"content", ElementKind::kContent},   {"resource", ElementKind::kResource},
      {"data", ElementKind::kData},         {"mime", ElementKind::kMime},
      {"width", ElementKind::kWidth},       {"height", ElementKind::kHeight},
      {"duration", ElementKind::kDuration}, {"file-name", ElementKind::kFileName},
  };
  // ENEX element names are compared as if lower-cased. Every name the reader
  // acts on is ASCII, and no non-ASCII letter lower-cases to an ASCII one that
  // could complete such a name, so ASCII folding decides the same matches.
  for (const auto& [lower, kind] : kKinds) {
    if (platform::equalsIgnoringAsciiCase(name, lower)) return kind;
  }
  return ElementKind::kOther;
}

void QXEvernoteNoteParser::didStartElement(std::string_view name,
                                           const platform::XmlAttributes& attributes) {
  Session& session = *session_;
  if (session.recovery) noteRecoveringStart(session, name);
  if (session.shouldCountOnly) return;
  ++session.depth;
  if (session.shouldIgnoreCurrentNote()) return;
  const ElementKind kind = kindOfElement(name);
  handleStartElement(session, kind);
  if (kind == ElementKind::kNote) {
    session.metadata.forgetNote();
    if (session.currentNote) session.currentNote->depth = session.depth;
    return;
  }
  if (kind == ElementKind::kResource) {
    session.metadata.forgetResource();
    session.resourceDepth = session.depth;
  }
  session.metadata.startElement(
      session.depth, name, attributes,
      {.noteDepth = session.currentNote ? session.currentNote->depth : 0,
       .resourceDepth = session.currentResource ? session.resourceDepth : 0});
}

void QXEvernoteNoteParser::foundCharacters(std::string_view text) {
  Session& session = *session_;
  if (session.shouldCountOnly || session.shouldIgnoreCurrentNote()) return;
  session.metadata.characters(text);
  if (!session.bufferString) return;
  if (session.dataStream) {
    DataStream& stream = *session.dataStream;
    if (stream.text.empty()) stream.text.reserve(dataChunkBytes_);
    stream.text.append(text);
    if (stream.text.size() >= dataChunkBytes_) {
      if (usesSecondStage_) {
        handOffText(session.dataStream);
      } else {
        stream.decode(stream.text);
        stream.text.clear();
      }
    }
    return;
  }
  session.bufferString->append(text);
}

void QXEvernoteNoteParser::didEndElement(std::string_view name) {
  Session& session = *session_;
  ElementKind kind = kindOfElement(name);
  if (session.recovery) noteRecoveringEnd(session, name);
  if (session.shouldCountOnly) {
    if (kind == ElementKind::kNote) ++session.noteCount;
    return;
  }
  if (!session.shouldIgnoreCurrentNote()) {
    if (session.metadata.endElement(session.depth)) {
      if (!settleStoreWork(session)) return;
      const std::string number =
          session.currentNote ? std::to_string(session.currentNote->number) : "?";
      SCRIVA_ENEX_LOG(this, kFnEndElement,
                      "Too many tags or attributes in note %@; the rest are left out.", number);
    }
    if (kind == ElementKind::kNote && session.currentNote) {
      session.metadata.moveIntoNote(session.currentNote->record);
    } else if (kind == ElementKind::kResource && session.currentResource) {
      session.metadata.moveIntoResource(*session.currentResource);
    }
  }
  handleEndElement(session, kind);
  --session.depth;
}

void QXEvernoteNoteParser::parseErrorOccurred(const Error& reported) {
  // The attachment written before the error comes first; what its write
  // threw would have ended the parse there.
  const std::optional<Error> aborted = settleStoreWorkAtEnd(*session_);
  const Error& error = aborted ? *aborted : reported;
  // After a store failure this is the stop it asked for, not an error of
  // the export.
  if (!session_->storeError) {
    SCRIVA_ENEX_LOG(this, kFnParseError, "Error occurred during parsing: %@",
                    error.localizedDescription);
    if (session_->recovery) {
      session_->recovery->error = error;
      return;
    }
    session_->parseError = error;
  }
  if (!session_->recovery) parseSemaphore_.release();
}

void QXEvernoteNoteParser::didEndDocument() {
  // Every end tag took the write before it, so none is left here.
  if (std::optional<Error> aborted = settleStoreWorkAtEnd(*session_)) {
    parseErrorOccurred(*aborted);
    return;
  }
  if (!session_->recovery) parseSemaphore_.release();
}

void QXEvernoteNoteParser::noteRecoveringStart(Session& session, std::string_view name) {
  RecoveryPass& pass = *session.recovery;
  const bool isNote = platform::equalsIgnoringAsciiCase(name, "note");
  if (!pass.prefixLength) {
    // The document element of the first parse: what a later parse reads
    // first ends with its start tag, or before it when it is a note.
    const platform::XmlByteRange tag = session.reader->currentEventBytes();
    pass.prefixLength = isNote ? tag.offset : tag.offset + tag.length;
  }
  if (isNote) {
    pass.isInsideNote = true;
    pass.noteStart = session.reader->currentEventBytes().offset;
  }
}

void QXEvernoteNoteParser::noteRecoveringEnd(Session& session, std::string_view name) {
  RecoveryPass& pass = *session.recovery;
  if (platform::equalsIgnoringAsciiCase(name, "note")) {
    pass.isInsideNote = false;
    ++pass.noteEnds;
    const platform::XmlByteRange tag = session.reader->currentEventBytes();
    pass.lastNoteEnd = tag.offset + tag.length;
  }
}

// ---------------------------------------------------------------------------
// Element handling (archiving sessions)

void QXEvernoteNoteParser::Session::appendBufferToContent() {
  // An absent buffer (after markup nested directly in `content`) adds
  // nothing.
  if (!contentString) contentString.emplace();
  if (bufferString) contentString->append(*bufferString);
}

void QXEvernoteNoteParser::Session::endTail() {
  if (contentLevel) {
    if (*contentLevel == 0) {
      contentLevel.reset();
    } else {
      --*contentLevel;
    }
  }
  bufferString.reset();
}

void QXEvernoteNoteParser::handleStartElement(Session& session, ElementKind kind) {
  // Any tag ends the text of a `data` element being decoded on the fly; a
  // child element inside `data` leaves it with no text, as the buffer rules
  // say.
  session.dataStream.reset();

  if (session.contentLevel && *session.contentLevel == 0) session.appendBufferToContent();

  switch (kind) {
    case ElementKind::kNote:
      // A note inside a note takes its place; the outer one is never
      // finished.
      if (session.currentNote) abandonCurrentNote(session);
      beginNote(session);
      break;
    case ElementKind::kContent:
      session.contentLevel = 0;
      session.contentString.emplace();
      break;
    case ElementKind::kResource:
      session.currentResource.emplace();
      session.resourceData.reset();
      break;
    case ElementKind::kData:
      if (session.currentResource) {
        session.dataStream = std::make_unique<DataStream>();
        session.dataStream->limit = attachmentSizeLimit();
      }
      [[fallthrough]];
    case ElementKind::kTitle:
    case ElementKind::kCreated:
    case ElementKind::kUpdated:
    case ElementKind::kMime:
    case ElementKind::kWidth:
    case ElementKind::kHeight:
    case ElementKind::kDuration:
    case ElementKind::kFileName:
    case ElementKind::kOther:
      if (session.contentLevel) ++*session.contentLevel;
      break;
  }
  session.bufferString.emplace();
}

void QXEvernoteNoteParser::handleEndElement(Session& session, ElementKind kind) {
  // A note being skipped still takes the end tags of its title and of
  // itself, and nothing else; a resource of it that ends is over all the
  // same, so no later `data` outside a resource is read into it.
  if (session.shouldIgnoreCurrentNote() && kind != ElementKind::kNote &&
      kind != ElementKind::kTitle) {
    if (kind == ElementKind::kResource) {
      session.currentResource.reset();
      session.resourceData.reset();
    }
    return;
  }
  std::optional<std::string>& text = session.bufferString;
  std::optional<CurrentNote>& note = session.currentNote;
  std::optional<QXEvernoteResource>& resource = session.currentResource;
  switch (kind) {
    case ElementKind::kNote:
      if (note) {
        if (note->shouldIgnore) {
          abandonCurrentNote(session);
        } else {
          archiveEvernoteNote(session);
        }
      }
      note.reset();
      break;
    case ElementKind::kTitle:
      if (note) note->record.setTitle(text);
      break;
    case ElementKind::kCreated:
      if (note) note->record.setCreated(text ? dateFromDateString(*text) : std::nullopt);
      break;
    case ElementKind::kUpdated:
      if (note) note->record.setUpdated(text ? dateFromDateString(*text) : std::nullopt);
      break;
    case ElementKind::kContent:
      session.appendBufferToContent();
      if (note) note->record.setContent(session.contentString);
      break;
    case ElementKind::kResource:
      archiveEvernoteResource(session);
      resource.reset();
      session.resourceData.reset();
      break;
    case ElementKind::kMime:
      if (resource) resource->setMime(text);
      break;
    case ElementKind::kWidth:
      if (resource) resource->setImageWidth(static_cast<double>(integerValue(text.value_or(""))));
      break;
    case ElementKind::kHeight:
      if (resource) resource->setImageHeight(static_cast<double>(integerValue(text.value_or(""))));
      break;
    case ElementKind::kDuration:
      if (resource) resource->setDuration(doubleValue(text.value_or("")));
      break;
    case ElementKind::kFileName:
      if (resource) resource->setFileName(text);
      break;
    case ElementKind::kData:
      if (resource) finishData(session);
      break;
    case ElementKind::kOther:
      break;
  }
  session.endTail();
}

void QXEvernoteNoteParser::DataStream::decode(std::string_view chunk) {
  if (decoder.failed()) return;
  std::size_t before = bytes.size();
  decoder.feed(chunk, bytes);
  std::size_t added = bytes.size() - before;
  length += added;
  if (length > limit) {
    // Over the limit: only the length matters from here on.
    std::vector<std::uint8_t>().swap(bytes);
  } else if (added > 0) {
    digest.update(std::span(bytes).subspan(before));
  }
}

void QXEvernoteNoteParser::handOffText(const std::shared_ptr<DataStream>& stream) {
  DataStream& data = *stream;
  data.isHandedOff = true;
  if (data.decoder.failed()) {
    data.text.clear();
    return;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.text.size() / 4 * 3 + 3);
  data.decoder.feed(data.text, bytes);
  data.text.clear();
  data.length += bytes.size();
  // Over the limit only the length matters; undecodable, nothing does.
  if (data.length > data.limit || data.decoder.failed() || bytes.empty()) return;
  secondStage_.post([stream, bytes = std::move(bytes)] {
    if (stream->failure) return;
    try {
      stream->digest.update(bytes);
      stream->bytes.insert(stream->bytes.end(), bytes.begin(), bytes.end());
    } catch (...) {
      stream->failure = std::current_exception();
    }
  });
}

void QXEvernoteNoteParser::finishData(Session& session) {
  std::shared_ptr<DataStream> stream = std::move(session.dataStream);
  if (stream && stream->isHandedOff) {
    handOffText(stream);  // the rest of the text
  } else if (stream) {
    stream->decode(stream->text);
    std::string().swap(stream->text);
  } else {
    // The text did not arrive in one run (a child element stood inside
    // `data`): decode what the buffer holds, which is then nothing.
    stream = std::make_shared<DataStream>();
    stream->limit = attachmentSizeLimit();
    std::string_view text =
        session.bufferString ? std::string_view(*session.bufferString) : std::string_view();
    stream->decoder.feed(text, stream->bytes);
    stream->length = stream->bytes.size();
    if (stream->length <= stream->limit) stream->digest.update(stream->bytes);
  }
  if (!stream->decoder.finish()) {
    if (!settleStoreWork(session)) return;
    SCRIVA_ENEX_LOG(this, kFnEndElement, "Couldn't decode data.");
    return;
  }
  if (stream->length > stream->limit) {
    if (!settleStoreWork(session)) return;
    SCRIVA_ENEX_LOG(this, kFnEndElement, "Attachment size (%@) is greater then our max (%@)",
                    byteCountText(stream->length), byteCountText(stream->limit));
    // Dropping applies to the note being read; an oversized attachment
    // outside any note must not make the rest of the export disappear.
    if (session.isNoteOpen()) session.currentNote->shouldIgnore = true;
    return;
  }
  if (stream->isHandedOff) {
    // The second stage hashes and gathers the last bytes; the record takes
    // them when it is written there.
    session.resourceData = std::move(stream);
    return;
  }
  session.resourceData.reset();
  session.currentResource->setMd5Hash(stream->digest.finishHex());
  session.currentResource->setData(std::move(stream->bytes));
}

void QXEvernoteNoteParser::archiveEvernoteResource(Session& session) {
  if (!session.currentResource) return;
  if (!session.isNoteOpen()) {
    if (!settleStoreWork(session)) return;
    SCRIVA_ENEX_LOG(this, kFnArchiveResource, "Couldn't archive evernote resource for import: %@",
                    resourceOutsideNoteError().fullDescription());
    return;
  }
  CurrentNote& note = *session.currentNote;
  auto resource = std::make_shared<QXEvernoteResource>(std::move(*session.currentResource));
  // The bytes of a large attachment are still on the second stage.
  postStoreWork(session, note.store,
                [this, note = note.store, resource, data = std::move(session.resourceData),
                 title = note.record.title()](SecondStageRun& run) {
                  if (data) {
                    if (data->failure) std::rethrow_exception(data->failure);
                    resource->setMd5Hash(data->digest.finishHex());
                    resource->setData(std::move(data->bytes));
                  }
                  Result<std::string> id = store_.writeRecord(
                      note->directory, records::archivedDataWithResource(*resource));
                  resource->setData(std::nullopt);  // its bytes go now, not with the task
                  if (!id.ok()) {
                    SCRIVA_ENEX_LOG(this, kFnArchiveResource,
                                    "Couldn't archive evernote resource for import: %@",
                                    id.error().fullDescription());
                    stopStoreAtFailure(run, *note, title, id.error());
                    return;
                  }
                  std::optional<std::vector<std::string>>& resourceIds = note->item.resourceIds;
                  if (!resourceIds) resourceIds.emplace();
                  resourceIds->push_back(std::move(*id));
                });
}

void QXEvernoteNoteParser::postStoreWork(Session& session, const std::shared_ptr<NoteStore>& note,
                                         std::function<void(SecondStageRun&)> work) {
  auto step = [this, run = session.secondStageRun, note, work = std::move(work)] {
    if (run->isStopped) return;
    try {
      work(*run);
    } catch (...) {
      run->exception = std::current_exception();
      run->isStopped = true;
      // The note the parse stopped in leaves nothing.
      if (note->hasDirectory) store_.cleanupArchiveId(note->item.archiveId);
    }
  };
  if (usesSecondStage_) {
    secondStage_.post(std::move(step));
  } else {
    step();
  }
}

void QXEvernoteNoteParser::stopStoreAtFailure(SecondStageRun& run, const NoteStore& note,
                                              const std::optional<std::string>& title,
                                              const Error& failure) {
  run.isStopped = true;
  run.failure = noteStoreError(title, note.number, failure);
  // The note will not be an item: what it has written goes at once.
  if (note.hasDirectory) store_.cleanupArchiveId(note.item.archiveId);
}

bool QXEvernoteNoteParser::settleStoreWork(Session& session) {
  if (usesSecondStage_) secondStage_.drain();
  SecondStageRun& run = *session.secondStageRun;
  // The notes written before a failure are items; none after it is.
  for (std::shared_ptr<NoteStore>& note : session.finishedNotes) {
    if (!note->isStored) break;
    session.importItems.push_back(std::move(note->item));
  }
  session.finishedNotes.clear();
  if (!run.isStopped) return true;
  // The note open now made nothing: the store stopped before it, or at it
  // and removed what it made.
  session.currentNote.reset();
  if (run.exception) std::rethrow_exception(std::exchange(run.exception, nullptr));
  if (run.failure) {
    if (!session.storeError) session.storeError = std::move(run.failure);
    run.failure.reset();
    if (session.reader) {
      session.reader->stop("the archive run stopped at a note it could not store");
    }
  }
  return false;
}

std::optional<Error> QXEvernoteNoteParser::settleStoreWorkAtEnd(Session& session) {
  try {
    (void)settleStoreWork(session);
    return std::nullopt;
  } catch (const std::exception& exception) {
    return Error{std::string(kXmlParserErrorDomain), XML_ERROR_ABORTED,
                 std::string("parsing aborted: ") + exception.what(), ""};
  } catch (...) {
    return Error{std::string(kXmlParserErrorDomain), XML_ERROR_ABORTED,
                 "parsing aborted: unknown exception", ""};
  }
}

void QXEvernoteNoteParser::archiveEvernoteNote(Session& session) {
  CurrentNote& note = *session.currentNote;
  auto record = std::make_shared<QXEvernoteNote>(std::move(note.record));
  postStoreWork(session, note.store, [this, note = note.store, record](SecondStageRun& run) {
    Result<std::string> id =
        store_.writeRecord(note->directory, records::archivedDataWithNote(*record));
    if (!id.ok()) {
      SCRIVA_ENEX_LOG(this, kFnArchiveNote, "Couldn't archive evernote note for import: %@",
                      id.error().fullDescription());
      stopStoreAtFailure(run, *note, record->title(), id.error());
      return;
    }
    note->item.noteId = std::move(*id);
    note->isStored = true;
    note->directory = fs::path();
  });
  session.finishedNotes.push_back(note.store);
  // Now and then the items written move to the run's list, so the notes
  // waiting for theirs stay few; a failure found here stops the parse as
  // it would anywhere else.
  if (session.finishedNotes.size() >= kNotesBetweenSettles) (void)settleStoreWork(session);
}

void QXEvernoteNoteParser::beginNote(Session& session) {
  CurrentNote& note = session.currentNote.emplace();
  note.number = ++session.notesStarted;
  note.store = std::make_shared<NoteStore>();
  note.store->number = note.number;
  note.store->item.archiveId = platform::newUuidString();
  postStoreWork(session, note.store,
                [this, note = note.store, journal = session.journal.get()](SecondStageRun& run) {
                  // Listed before it exists, so that no directory outlives a
                  // dead run unlisted.
                  Status listed = journal->record(note->item.archiveId);
                  if (!listed.ok()) {
                    SCRIVA_ENEX_LOG(this, kFnImportDirectory, "Error creating import directory: %@",
                                    listed.error().localizedDescription);
                    stopStoreAtFailure(run, *note, std::nullopt, listed.error());
                    return;
                  }
                  Result<fs::path> directory = store_.createImportDirectory(note->item.archiveId);
                  if (!directory.ok()) {
                    // Nothing of the note was made, so there is nothing to
                    // remove.
                    stopStoreAtFailure(run, *note, std::nullopt, directory.error());
                    return;
                  }
                  note->directory = std::move(*directory);
                  note->hasDirectory = true;
                });
}

void QXEvernoteNoteParser::abandonCurrentNote(Session& session) {
  postStoreWork(session, session.currentNote->store,
                [this, note = session.currentNote->store](SecondStageRun&) {
                  store_.cleanupArchiveId(note->item.archiveId);
                });
  session.currentNote.reset();
}

std::optional<platform::Date> QXEvernoteNoteParser::dateFromDateString(std::string_view text) {
  return platform::dateFromEnexString(text);
}

// ---------------------------------------------------------------------------
// Archive store

fs::path QXEvernoteNoteParser::importDirectory() const { return store_.importDirectory(); }

std::shared_ptr<QXEvernoteNote> QXEvernoteNoteParser::unarchiveEvernoteNoteFromArchiveId(
    const std::optional<std::string>& archiveId, const std::optional<std::string>& noteArchiveId) {
  return store_.unarchiveEvernoteNoteFromArchiveId(archiveId, noteArchiveId);
}

std::shared_ptr<QXEvernoteResource> QXEvernoteNoteParser::unarchiveEvernoteResourceFromArchiveId(
    const std::optional<std::string>& archiveId,
    const std::optional<std::string>& resourceArchiveId) {
  return store_.unarchiveEvernoteResourceFromArchiveId(archiveId, resourceArchiveId);
}

void QXEvernoteNoteParser::cleanupArchiveId(const std::optional<std::string>& archiveId) {
  store_.cleanupArchiveId(archiveId);
}

}  // namespace scriva::enex
