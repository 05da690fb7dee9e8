// Copyright 2026 The Scriva Importer Authors.
#include "enex/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "enex/note_parser.h"
#include "enex/reader_log.h"
#include "platform/ascii.h"

namespace scriva::enex {

namespace {

// Bytes read from the export at a time.
constexpr std::size_t kChunk = 64 * 1024;

constexpr std::string_view kSectionStart = "<![CDATA[";
constexpr std::string_view kSectionEnd = "]]>";
// A nested section's end, kept as text: the outer section ends after "]]",
// and a new one starts with ">".
constexpr std::string_view kEscapedSectionEnd = "]]]]><![CDATA[>";

enum class Match { kNo, kYes, kNeedMore };

bool endsName(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Whether `text` starts with `marker`; for an element name (`isName`) in
// any letter case and followed by a byte that ends a name. kNeedMore when
// `text` is too short to tell.
Match matchAt(std::string_view text, std::string_view marker, bool isName) {
  const std::size_t length = marker.size() + (isName ? 1 : 0);
  for (std::size_t i = 0; i < length; ++i) {
    if (i == text.size()) return Match::kNeedMore;
    const char c = text[i];
    if (i == marker.size()) return endsName(c) ? Match::kYes : Match::kNo;
    if (isName ? platform::asciiLower(c) != marker[i] : c != marker[i]) return Match::kNo;
  }
  return Match::kYes;
}

Result<std::size_t> preadFully(int descriptor, char* buffer, std::size_t capacity,
                               std::uint64_t offset) {
  ssize_t length;
  do {
    length = ::pread(descriptor, buffer, capacity, static_cast<off_t>(offset));
  } while (length < 0 && errno == EINTR);
  if (length < 0) return Error::posix(errno, "reading the export again");
  return static_cast<std::size_t>(length);
}

}  // namespace

// ---------------------------------------------------------------------------
// NestedCdataRepair

void NestedCdataRepair::feed(std::string_view bytes, std::string& out) {
  if (phase_ == Phase::kDone && held_.empty()) {
    out.append(bytes);
    return;
  }
  std::string joined;
  std::string_view text = bytes;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(bytes);
    text = joined;
  }
  std::size_t copied = 0;  // text before this has been appended to `out`
  std::size_t i = 0;
  while (i < text.size() && phase_ != Phase::kDone) {
    const char c = text[i];
    if (c != '<' && c != ']') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    // The markers the current phase looks for, and what each leads to.
    struct Marker {
      std::string_view text;
      bool isName;
    };
    // Outside a section the note's end tag ends the repair too (a note
    // without content, or with an empty `content` element).
    Marker markers[3] = {{}, {}, {"</note", true}};
    switch (phase_) {
      case Phase::kBeforeContent:
        markers[0] = {"<content", true};
        markers[1] = {"</note", true};
        break;
      case Phase::kInContent:
        markers[0] = {kSectionStart, false};
        markers[1] = {"</content", true};
        break;
      case Phase::kInSection:
        markers[0] = {kSectionStart, false};
        markers[1] = {kSectionEnd, false};
        break;
      case Phase::kDone:
        break;
    }
    int matched = -1;
    bool needsMore = false;
    const int markerCount = phase_ == Phase::kInContent ? 3 : 2;
    for (int m = 0; m < markerCount; ++m) {
      const Match match = matchAt(rest, markers[m].text, markers[m].isName);
      if (match == Match::kYes) {
        matched = m;
        break;
      }
      needsMore = needsMore || match == Match::kNeedMore;
    }
    if (matched < 0) {
      if (needsMore) {
        // Too near the end to tell: keep the rest for the next call.
        out.append(text.substr(copied, i - copied));
        held_.assign(text.substr(i));
        return;
      }
      ++i;
      continue;
    }
    const std::size_t length = markers[matched].text.size();
    switch (phase_) {
      case Phase::kBeforeContent:
        phase_ = matched == 0 ? Phase::kInContent : Phase::kDone;
        break;
      case Phase::kInContent:
        if (matched == 0) {
          phase_ = Phase::kInSection;
          depth_ = 1;
        } else {
          phase_ = Phase::kDone;
        }
        break;
      case Phase::kInSection:
        if (matched == 0) {
          ++depth_;
        } else if (depth_ > 1) {
          --depth_;
          out.append(text.substr(copied, i - copied));
          out.append(kEscapedSectionEnd);
          addedBytes_ += kEscapedSectionEnd.size() - kSectionEnd.size();
          copied = i + length;
        } else {
          depth_ = 0;
          phase_ = Phase::kInContent;
        }
        break;
      case Phase::kDone:
        break;
    }
    i += length;
  }
  out.append(text.substr(copied));
}

void NestedCdataRepair::finish(std::string& out) {
  out.append(held_);
  held_.clear();
}

// ---------------------------------------------------------------------------
// ResumedExportSource

ResumedExportSource::ResumedExportSource(int descriptor, std::string_view name,
                                         std::string_view prefix, std::uint64_t from, bool repair)
    : descriptor_(descriptor), name_(name), prefix_(prefix), from_(from), position_(from) {
  if (repair) repair_.emplace();
}

Result<std::size_t> ResumedExportSource::read(char* buffer, std::size_t capacity) {
  if (prefixRead_ < prefix_.size()) {
    const std::size_t length = std::min(capacity, prefix_.size() - prefixRead_);
    std::memcpy(buffer, prefix_.data() + prefixRead_, length);
    prefixRead_ += length;
    return length;
  }
  if (!repair_) return readFile(buffer, capacity);
  while (repairedStart_ == repaired_.size()) {
    repaired_.clear();
    repairedStart_ = 0;
    if (isRepairFinished_) return std::size_t{0};
    // Past the content nothing changes: read straight into the buffer.
    if (repair_->isDone()) return readFile(buffer, capacity);
    std::string chunk(kChunk, '\0');
    Result<std::size_t> length = readFile(chunk.data(), chunk.size());
    if (!length.ok()) return length.error();
    if (*length == 0) {
      repair_->finish(repaired_);
      isRepairFinished_ = true;
    } else {
      repair_->feed(std::string_view(chunk.data(), *length), repaired_);
    }
  }
  const std::size_t length = std::min(capacity, repaired_.size() - repairedStart_);
  std::memcpy(buffer, repaired_.data() + repairedStart_, length);
  repairedStart_ += length;
  return length;
}

Result<std::size_t> ResumedExportSource::readFile(char* buffer, std::size_t capacity) {
  Result<std::size_t> length = preadFully(descriptor_, buffer, capacity, position_);
  if (!length.ok()) return Error::fromErrno(static_cast<int>(length.error().code), name_);
  position_ += *length;
  return length;
}

std::uint64_t ResumedExportSource::fileOffset(std::uint64_t offset) const {
  if (offset < prefix_.size()) return from_;
  const std::uint64_t added = repair_ ? repair_->addedBytes() : 0;
  const std::uint64_t read = offset - prefix_.size();
  return from_ + (read > added ? read - added : 0);
}

// ---------------------------------------------------------------------------
// Finding the next note

std::optional<std::uint64_t> findNoteStartTag(int descriptor, std::uint64_t from) {
  constexpr std::string_view kStart = "<note";
  std::string chunk(kChunk, '\0');
  std::uint64_t offset = from;
  for (;;) {
    Result<std::size_t> length = preadFully(descriptor, chunk.data(), chunk.size(), offset);
    if (!length.ok() || *length == 0) return std::nullopt;
    const std::string_view bytes(chunk.data(), *length);
    const bool isLast = *length < chunk.size();
    std::size_t at = 0;
    while ((at = bytes.find('<', at)) != std::string_view::npos) {
      const Match match = matchAt(bytes.substr(at), kStart, /*isName=*/true);
      if (match == Match::kYes) return offset + at;
      if (match == Match::kNeedMore && !isLast) break;  // read on from here
      ++at;
    }
    if (isLast) return std::nullopt;
    // A tag cut off at the end of the chunk is read again whole.
    offset += at != std::string_view::npos ? at : bytes.size();
  }
}

// ---------------------------------------------------------------------------
// TextPositions

std::pair<std::uint64_t, std::uint64_t> TextPositions::at(std::uint64_t offset) {
  if (offset < offset_) {
    offset_ = 0;
    line_ = 1;
    column_ = 0;
    isAfterCarriageReturn_ = false;
  }
  std::string chunk(kChunk, '\0');
  while (offset_ < offset) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, offset - offset_));
    Result<std::size_t> length = preadFully(descriptor_, chunk.data(), want, offset_);
    if (!length.ok() || *length == 0) break;
    for (std::size_t i = 0; i < *length; ++i) {
      const auto byte = static_cast<unsigned char>(chunk[i]);
      if (byte == '\n' && isAfterCarriageReturn_) {
        isAfterCarriageReturn_ = false;
      } else if (byte == '\n' || byte == '\r') {
        ++line_;
        column_ = 0;
        isAfterCarriageReturn_ = byte == '\r';
      } else {
        isAfterCarriageReturn_ = false;
        // A character's first byte; the bytes that continue it do not count.
        if ((byte & 0xC0) != 0x80) ++column_;
      }
    }
    offset_ += *length;
  }
  return {line_, column_};
}

// ---------------------------------------------------------------------------
// The recovering run

void QXEvernoteNoteParser::runRecoveringParse(platform::XmlReader& reader, int descriptor,
                                              const std::string& name) {
  Session& session = *session_;
  RecoveryPass& pass = *session.recovery;
  struct stat status;
  const bool isRegularFile = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const off_t start = isRegularFile ? ::lseek(descriptor, 0, SEEK_CUR) : 0;
  const std::uint64_t base = start > 0 ? static_cast<std::uint64_t>(start) : 0;

  (void)reader.parseDescriptor(descriptor, name);

  std::string prefix;
  // The source of the parse under way, once it is not the first.
  std::unique_ptr<ResumedExportSource> source;
  std::uint64_t passStart = base;
  auto fileOffset = [&](std::uint64_t offset) {
    return source ? source->fileOffset(offset) : base + offset;
  };
  TextPositions positions(descriptor);

  // The note being read again, while its parse has not ended it.
  struct Repair {
    records::RecoveryReport report;
    std::uint64_t noteStart = 0;
  };
  std::optional<Repair> repair;

  auto startParse = [&](std::uint64_t from, bool isRepair) {
    resetAfterParse(session);
    passStart = from;
    source = std::make_unique<ResumedExportSource>(descriptor, name, prefix, from, isRepair);
    (void)reader.parseSource(*source);
  };
  auto addReport = [&](records::RecoveryReport report) {
    SCRIVA_ENEX_LOG(this, kFnRecover, "Error at line %@, column %@ (%@): %@",
                    std::to_string(report.line), std::to_string(report.column), report.error,
                    std::string(records::recoveryOutcomeName(report.outcome)));
    session.recoveryReports.push_back(std::move(report));
  };

  for (;;) {
    if (session.storeError) break;
    if (repair) {
      if (pass.noteEnds > 0 || !pass.error) {
        // The note read again ended: it is an item (or was dropped for its
        // attachments' size, which a plain run does too).
        repair->report.outcome = records::RecoveryOutcome::kRepaired;
        addReport(std::move(repair->report));
        repair.reset();
      } else {
        // It failed again: nothing of it stays, and reading goes on at the
        // next note start tag after its own, even when the error lies further
        // on (an unclosed section or comment may have taken in whole notes).
        if (!repair->report.title && session.currentNote) {
          repair->report.title = session.currentNote->record.title();
        }
        repair->report.outcome = records::RecoveryOutcome::kDropped;
        addReport(std::move(repair->report));
        ++session.droppedNotes;
        if (pass.error->domain != kXmlParserErrorDomain) {
          // The file could not be read again: nothing more can be.
          session.parseError = *pass.error;
          break;
        }
        const std::uint64_t from = repair->noteStart + 1;
        repair.reset();
        resetAfterParse(session);
        const std::optional<std::uint64_t> next = findNoteStartTag(descriptor, from);
        if (!next) break;
        startParse(*next, /*isRepair=*/false);
        continue;
      }
    }
    if (!pass.error) break;
    const Error error = *pass.error;
    if (error.domain != kXmlParserErrorDomain || !isRegularFile || !pass.prefixLength) {
      // A failure to read the file, or damage before the first note: nothing
      // can be read past it.
      session.parseError = error;
      break;
    }
    if (prefix.empty() && *pass.prefixLength > 0) {
      prefix.resize(static_cast<std::size_t>(*pass.prefixLength));
      Result<std::size_t> read = preadFully(descriptor, prefix.data(), prefix.size(), base);
      if (!read.ok() || *read != prefix.size()) {
        session.parseError = error;
        break;
      }
    }
    const std::uint64_t errorOffset = fileOffset(reader.errorByteOffset());
    records::RecoveryReport report;
    // A count reports nothing, so it need not read the file for lines.
    if (!session.shouldCountOnly) {
      std::tie(report.line, report.column) = positions.at(errorOffset);
    }
    report.error = error.localizedDescription;
    if (pass.isInsideNote) {
      if (session.currentNote) report.title = session.currentNote->record.title();
      const std::uint64_t noteStart = fileOffset(pass.noteStart);
      repair = Repair{std::move(report), noteStart};
      startParse(noteStart, /*isRepair=*/true);
      continue;
    }
    // Outside any note: go on at the first note start tag after the last
    // note that ended, which may lie before the error when an unclosed
    // comment or section took it in.
    const std::uint64_t from =
        std::max(pass.noteEnds > 0 ? fileOffset(pass.lastNoteEnd) : 0, passStart + 1);
    resetAfterParse(session);
    const std::optional<std::uint64_t> next = findNoteStartTag(descriptor, from);
    if (!next) break;  // nothing after the last note holds another
    report.outcome = records::RecoveryOutcome::kSkipped;
    addReport(std::move(report));
    startParse(*next, /*isRepair=*/false);
  }
  resetAfterParse(session);
}

void QXEvernoteNoteParser::resetAfterParse(Session& session) {
  if (session.currentNote) abandonCurrentNote(session);
  session.currentResource.reset();
  session.bufferString.reset();
  session.contentString.reset();
  session.contentLevel.reset();
  session.dataStream.reset();
  // The next parse starts outside every element, with nothing read.
  session.depth = 0;
  session.resourceDepth = 0;
  session.metadata = NoteMetadataReader();
  RecoveryPass& pass = *session.recovery;
  pass.error.reset();
  pass.isInsideNote = false;
  pass.noteStart = 0;
  pass.noteEnds = 0;
  pass.lastNoteEnd = 0;
}

}  // namespace scriva::enex
