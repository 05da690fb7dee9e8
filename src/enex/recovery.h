// Copyright 2026 The Scriva Importer Authors.
//
// The pieces of a recovering run of the export reader (note_parser.h), which
// goes on past a fatal XML error instead of ending there. A run reads the
// export as a plain run does; only when the parse fails inside a note does it
// read that note again from its start tag with the nested CDATA sections of
// its content repaired (NestedCdataRepair), and when that fails too, it drops
// the note and reads on from the next `note` start tag (findNoteStartTag)
// with a fresh parser. A parse that starts part way through the export reads
// the export's own beginning first, up to and including the start tag of its
// document element (ResumedExportSource), so that it sees the same
// declarations and the same enclosing element.
//
// Threading: everything here is confined to the thread of the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/status.h"
#include "platform/xml/xml_reader.h"

namespace scriva::enex {

// Rewrites the bytes of one note, from its start tag on, so that the CDATA
// sections of its `content` element may nest: a `<![CDATA[` inside a section
// opens a nested one, whose text is kept exactly, and a `]]>` that closes a
// nested section is written "]]]]><![CDATA[>", so that it stays text and the
// outer section goes on. Evernote writes note bodies of this form, which no
// XML parser accepts. Everything before the note's `content` element, and
// everything from the end of that element on, passes unchanged.
class NestedCdataRepair {
 public:
  // Appends the repaired form of the next `bytes` to `out`. A few bytes that
  // may begin a marker are held back until the next call shows what they are.
  void feed(std::string_view bytes, std::string& out);
  // The input has ended: appends what is held back.
  void finish(std::string& out);
  // Past the content: bytes now pass unchanged.
  bool isDone() const { return phase_ == Phase::kDone; }
  // Bytes the repair has added to the note so far.
  std::uint64_t addedBytes() const { return addedBytes_; }

 private:
  enum class Phase { kBeforeContent, kInContent, kInSection, kDone };
  Phase phase_ = Phase::kBeforeContent;
  std::uint64_t depth_ = 0;  // sections open, while kInSection
  std::string held_;
  std::uint64_t addedBytes_ = 0;
};

// What a parse that starts part way through an export reads: `prefix` (the
// export's own bytes up to and including the start tag of its document
// element), then the regular file `descriptor` from `from` to its end,
// through a NestedCdataRepair when `repair` is set. The descriptor is read
// with pread(2) and stays the caller's.
class ResumedExportSource final : public platform::XmlByteSource {
 public:
  ResumedExportSource(int descriptor, std::string_view name, std::string_view prefix,
                      std::uint64_t from, bool repair);

  Result<std::size_t> read(char* buffer, std::size_t capacity) override;

  // The offset in the file of the byte at `offset` of what this source has
  // handed out: exact for the prefix (which maps to `from`), before the
  // repaired content and after it.
  std::uint64_t fileOffset(std::uint64_t offset) const;

 private:
  Result<std::size_t> readFile(char* buffer, std::size_t capacity);

  const int descriptor_;
  const std::string name_;
  const std::string_view prefix_;
  std::size_t prefixRead_ = 0;
  const std::uint64_t from_;
  std::uint64_t position_;  // the next byte of the file to read
  std::optional<NestedCdataRepair> repair_;
  bool isRepairFinished_ = false;
  // Repaired bytes not handed out yet, from repairedStart_ on.
  std::string repaired_;
  std::size_t repairedStart_ = 0;
};

// The offset of the first `note` start tag (the name in any letter case,
// followed by white space, '/' or '>') at or after `from` in the regular
// file `descriptor`; nullopt when there is none or the file cannot be read.
std::optional<std::uint64_t> findNoteStartTag(int descriptor, std::uint64_t from);

// Line and column of byte offsets in a regular file, as the XML reader
// counts them: lines from 1 (a CR, an LF or a CR LF ends one), columns in
// characters from 0. Reads forward from the last offset it was asked about,
// so a run of increasing offsets reads the file once.
class TextPositions {
 public:
  explicit TextPositions(int descriptor) : descriptor_(descriptor) {}
  // {line, column} of the byte at `offset`.
  std::pair<std::uint64_t, std::uint64_t> at(std::uint64_t offset);

 private:
  const int descriptor_;
  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  bool isAfterCarriageReturn_ = false;
};

// The state of the current parse of a recovering run that the reader's
// delegate keeps up to date.
struct RecoveryPass {
  // The fatal error that ended the parse, if any.
  std::optional<Error> error;
  // Bytes of the export, from the first the run read, that come before the
  // first note: through the start tag of the document element (or up to it,
  // when the document element is itself a note). Set by the first parse.
  std::optional<std::uint64_t> prefixLength;
  // Between a `note` start tag and its end tag, and the offset of that
  // start tag in what this parse read.
  bool isInsideNote = false;
  std::uint64_t noteStart = 0;
  // `note` end tags of this parse, and the offset just past the last one.
  std::uint64_t noteEnds = 0;
  std::uint64_t lastNoteEnd = 0;
};

}  // namespace scriva::enex
