// Copyright 2026 The Scriva Importer Authors.
//
// ScrivaImporterProtocol: the operations a host calls on the importer, in
// the protocol's order: the seven of the design, the recovering count and
// archive, then the one that takes a whole note in one call. Each takes its
// arguments and a completion callback, and answers only through that callback. The service object
// (ScrivaImporter) implements it inside the service; the client library's
// proxy implements it on the host's side, so host code is written against
// this one interface whichever side it runs on. service/interface.h gives
// each method its selector and wire coding.
//
// Every argument may be absent where the wire allows it. A completion
// callback may be empty: the operation still does all its work.
//
// Threads are the implementation's to fix: the service's ScrivaImporter
// takes the calls of one connection on that connection's thread, one at a
// time, and completes each before it returns; the client's proxy may be
// called from any thread and completes on its connection's reader thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "records/evernote_note.h"
#include "records/import_item.h"
#include "records/recovery_report.h"

namespace scriva::service {

using Bytes = std::vector<std::uint8_t>;
using records::ImportItem;
using records::QXEvernoteNote;
using records::QXEvernoteResource;
using records::RecoveryReport;

using StringReply = std::function<void(std::optional<std::string>)>;
using CountReply = std::function<void(std::uint64_t)>;
using ArchiveReply = std::function<void(std::vector<ImportItem>, std::optional<Error>)>;
using NoteReply = std::function<void(std::shared_ptr<QXEvernoteNote>)>;
using ResourceReply = std::function<void(std::shared_ptr<QXEvernoteResource>)>;
using CleanupReply = std::function<void()>;
using RecoveringArchiveReply =
    std::function<void(std::vector<ImportItem>, std::optional<Error>, std::vector<RecoveryReport>)>;
using TakeNoteReply =
    std::function<void(std::shared_ptr<QXEvernoteNote>, std::optional<std::string>)>;

class ScrivaImporterProtocol {
 public:
  virtual ~ScrivaImporterProtocol() = default;

  // The HTML document for a note's ENML content, or absent.
  virtual void parseHTMLStringFromEvernoteContentString(std::optional<std::string> content,
                                                        StringReply completionBlock) = 0;
  // The number of notes of the export that `bookmarkData` names.
  virtual void countEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                  CountReply completionBlock) = 0;
  // The title of an HTML document, or absent.
  virtual void parseTitleFromHTMLString(std::optional<std::string> html,
                                        StringReply completionBlock) = 0;
  // Archives every note of the export; the items, and the parse error if
  // the parse stopped at one.
  virtual void archiveEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                    ArchiveReply completionBlock) = 0;
  // Fetches (and deletes) one archived note or resource record.
  virtual void unarchiveEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                                  std::optional<std::string> noteArchiveId,
                                                  NoteReply completionBlock) = 0;
  virtual void unarchiveEvernoteResourceFromArchiveId(std::optional<std::string> archiveId,
                                                      std::optional<std::string> resourceArchiveId,
                                                      ResourceReply completionBlock) = 0;
  // Removes one note's import directory.
  virtual void cleanupArchiveId(std::optional<std::string> archiveId,
                                CleanupReply completionBlock) = 0;
  // The recovering forms of count and archive: a note that is not
  // well-formed is read again with its nested CDATA sections repaired, or
  // dropped, and the reading goes on at the next note. The count is that of
  // the items and dropped notes the archive gives; the archive's error is
  // only a failure to store a note or to read the export (or damage before
  // its first note), and its reports say what became of each error.
  virtual void countEvernoteNotesRecoveringFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                            CountReply completionBlock) = 0;
  virtual void archiveEvernoteNotesRecoveringFromBookmarkData(
      std::optional<Bytes> bookmarkData, RecoveringArchiveReply completionBlock) = 0;
  // A note in one call: fetches (and deletes) the note record, converts its
  // content to HTML, then removes the import directory with whatever is
  // left in it. What unarchiveEvernoteNoteFromArchiveId, then
  // parseHTMLStringFromEvernoteContentString on the note's content (absent
  // without a note), then cleanupArchiveId would answer and do.
  virtual void takeEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                             std::optional<std::string> noteArchiveId,
                                             TakeNoteReply completionBlock) = 0;
};

}  // namespace scriva::service
