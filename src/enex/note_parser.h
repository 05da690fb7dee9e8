// Copyright 2026 The Scriva Importer Authors.
//
// QXEvernoteNoteParser, the export reader. It reads one ENEX file at a time
// with a streaming XML reader on its own serial queue, either counting the
// notes or archiving every note and attachment as a record file under the
// Import folder of the documents location:
//
//   <documents>/Import/<archive id>/<note id>       one QXEvernoteNote
//   <documents>/Import/<archive id>/<resource id>   one QXEvernoteResource each
//
// one import directory per note. The host then fetches the records one per
// call (a fetch deletes the file it read) and removes a note's directory
// when it is done with it. The files are the work of the archive store
// (archive_store.h); this class is the XML state machine in front of it.
//
// Threading: one object serves one caller at a time (each connection owns
// its own reader). count and archive block the calling thread until the
// parse on `parseQueue_` has ended; every XML event is applied on that queue
// in document order as it arrives, so memory stays bounded by the largest
// element being read, not by the size of the export. While an archive run
// parses, the calling thread does its second stage (work_handoff.h): every
// step of the store (a note's directory, its records, the removal of a note
// that is no item) goes to it through a short queue, in document order,
// and so do the bytes of a large attachment, which the parse decodes a
// chunk at a time and the second stage hashes and gathers. A store failure
// there stops the store work queued behind it. The parse takes the outcome
// back (the items written, or the failure the run stopped at) before each
// log entry of its own and at the end of the run, so items, log entries,
// errors and files come as if one thread did it all. Fetch and cleanup run
// on the calling thread. Readers of different connections run in parallel;
// they share only the Import folder, and every directory they create has a
// fresh UUID name.
//
// Failures are logged through the host's log call. An archive run hands
// its caller one error: the first of a note or attachment that could not
// be stored (the run stops there) and the fatal XML error. Everything else
// is absorbed.
//
// Nothing of a run is left for nobody: when the run returns, the Import
// folder holds the directories of the items it returned and no other of
// its own. A note that does not become an item (cut short by the end of
// the run, not stored whole, dropped, or replaced by a note nested in it)
// loses its directory. Each run lists the directories it makes in a
// journal (run_journal.h) until it returns, so that the directories of a
// run whose process died are removed by removeDirectoriesOfAbandonedRuns()
// at the next start of the service.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "enex/archive_store.h"
#include "enex/note_metadata.h"
#include "enex/recovery.h"
#include "enex/run_journal.h"
#include "enex/work_handoff.h"
#include "host/md5.h"
#include "platform/base64.h"
#include "platform/date.h"
#include "platform/serial_queue.h"
#include "platform/status.h"
#include "platform/xml/xml_reader.h"
#include "records/evernote_note.h"
#include "records/import_item.h"
#include "records/recovery_report.h"

namespace scriva::enex {

using records::ImportItem;

class QXEvernoteNoteParser : private platform::XmlReaderDelegate {
 public:
  QXEvernoteNoteParser();
  QXEvernoteNoteParser(const QXEvernoteNoteParser&) = delete;
  QXEvernoteNoteParser& operator=(const QXEvernoteNoteParser&) = delete;
  ~QXEvernoteNoteParser() override;

  // The number of `note` end tags (any depth, any letter case) of the file
  // that `bookmarkData` names. 0 when the bookmark cannot be resolved; the
  // notes ended before a fatal XML error otherwise. Never an error.
  std::uint64_t countEvernoteNotesFromBookmarkData(std::span<const std::uint8_t> bookmarkData);

  // Archives every note of the file and returns one item per note written,
  // in document order. A run stops at the first note or attachment that
  // cannot be stored (a full disk: the note's directory, its record or one
  // of its resource records cannot be written), and a parse stops at a
  // fatal XML error. The error the run stopped at is stored in `*error`
  // (left untouched otherwise): a store failure in the POSIX domain with
  // its errno and a description naming the note, or the XML error. The
  // items of the notes finished before it are still returned; the note the
  // run stopped in is not, and its directory is removed. A bookmark that
  // cannot be resolved gives an empty list and no error.
  std::vector<ImportItem> archiveItemsFromBookmarkData(std::span<const std::uint8_t> bookmarkData,
                                                       std::optional<Error>* error);

  // The recovering forms of the two (recovery.h). They read a well-formed
  // export exactly as the plain ones do. At a fatal XML error inside a note
  // they read that note again from its start tag with the nested CDATA
  // sections of its content repaired; when that fails too, the note is
  // dropped (its directory removed) and reading goes on at the next `note`
  // start tag with a fresh parser. At an error outside any note they go on
  // at the next `note` start tag. The archive run lists each such error in
  // `*reports`, in document order; its `*error` is only a failure to store
  // a note (the run stops there, as a plain run does) or to read the file,
  // or an error before the first note. The count is that of the items and
  // dropped notes the archive run gives, so a progress bar ends at it.
  std::uint64_t countEvernoteNotesRecoveringFromBookmarkData(
      std::span<const std::uint8_t> bookmarkData);
  std::vector<ImportItem> archiveItemsRecoveringFromBookmarkData(
      std::span<const std::uint8_t> bookmarkData, std::vector<records::RecoveryReport>* reports,
      std::optional<Error>* error);

  // Reads the record `noteArchiveId` (or `resourceArchiveId`) of the import
  // directory `archiveId`, deletes its file and returns it. Absent when an
  // id is absent or not a plain file name, when there is no such file, or
  // when the file cannot be read or decoded (logged; the file is still
  // removed).
  std::shared_ptr<records::QXEvernoteNote> unarchiveEvernoteNoteFromArchiveId(
      const std::optional<std::string>& archiveId, const std::optional<std::string>& noteArchiveId);
  std::shared_ptr<records::QXEvernoteResource> unarchiveEvernoteResourceFromArchiveId(
      const std::optional<std::string>& archiveId,
      const std::optional<std::string>& resourceArchiveId);

  // Removes the import directory `archiveId` with everything in it. Does
  // nothing for an absent id, an id that is not a plain file name, or a
  // directory that does not exist.
  void cleanupArchiveId(const std::optional<std::string>& archiveId);

  // The Import folder under the documents location, created on demand.
  std::filesystem::path importDirectory() const;

  // Removes the import directories of every archive run that died with its
  // process (its journal is left and no longer locked), then its journal.
  // Journals of runs still under way, in this process or another, are left
  // alone. For the service's start, before it serves anyone: a dead run
  // never returned, so none of its directories was handed out. Failures are
  // logged. Returns the number of directories its journals listed.
  static std::size_t removeDirectoriesOfAbandonedRuns();

  // The date an ENEX timestamp names, or absent.
  static std::optional<platform::Date> dateFromDateString(std::string_view text);

  // The label of the parse queue.
  static constexpr std::string_view kParseQueueLabel =
      "app.scriva.ScrivaImporter.EvernoteNoteParser";
  // Elements an export may nest: a handful for its own structure (en-export,
  // note, resource, resource-attributes), the rest for markup written
  // directly in `content` instead of in CDATA. Deeper ends the parse.
  static constexpr std::size_t kMaxExportDepth = 256;

  // For tests: feeds the XML reader in blocks of `bytes` instead of the
  // default block size (0 restores the default).
  void TEST_setReadBlockSize(std::size_t bytes) { readBlockSize_ = bytes; }
  // For tests: the parse reads `file` instead of the file the bookmark names
  // (the bookmark is still resolved first). nullopt restores the default.
  void TEST_setFileOverride(std::optional<std::filesystem::path> file) {
    fileOverride_ = std::move(file);
  }
  // For tests: the `data` text collected before it is decoded (0 restores
  // kDataChunkBytes); and whether the second stage runs on the calling
  // thread (the default) or the parse does all of it.
  void TEST_setDataChunkBytes(std::size_t bytes) {
    dataChunkBytes_ = bytes == 0 ? kDataChunkBytes : bytes;
  }
  void TEST_setSecondStage(bool isOn) { usesSecondStage_ = isOn; }

  // The `data` text collected before it is decoded; an attachment whose
  // text fills a chunk goes to the second stage. The chunks of bytes and
  // record writes the second stage may have queued: at most 1.5 MiB of
  // bytes besides the records.
  static constexpr std::size_t kDataChunkBytes = 64 * 1024;
  static constexpr std::size_t kQueuedSecondStageTasks = 32;
  // The notes whose items an archive run collects at once, at the latest.
  static constexpr std::size_t kNotesBetweenSettles = 1024;

 private:
  // The elements an archiving session acts on, matched by name without
  // regard to ASCII letter case; kOther for every other name.
  enum class ElementKind {
    kNote,
    kTitle,
    kCreated,
    kUpdated,
    kContent,
    kResource,
    kData,
    kMime,
    kWidth,
    kHeight,
    kDuration,
    kFileName,
    kOther,
  };
  static ElementKind kindOfElement(std::string_view name);

  // What the store has done for one note: of the second stage only, until
  // the parse has drained it.
  struct NoteStore {
    // Its archive id (set by the parse), and the ids of its records.
    ImportItem item;
    std::filesystem::path directory;
    std::uint64_t number = 0;
    bool hasDirectory = false;
    // Its record is written: it is an item.
    bool isStored = false;
  };

  // The note between its `note` start tag and its end tag.
  struct CurrentNote {
    // A constructor of its own rather than member initialisers: clang decides
    // whether std::optional<CurrentNote> can be emplaced while this class is
    // still being defined, and member initialisers are not parsed by then.
    CurrentNote() : shouldIgnore(false) {}

    records::QXEvernoteNote record;
    // Its archive id and what the store has done for it.
    std::shared_ptr<NoteStore> store;
    // Its place among the notes of the run, from 1, to name it in an error
    // before its title is known.
    std::uint64_t number = 0;
    // The depth of its `note` element in the document (the root at 1).
    std::uint64_t depth = 0;
    // Set when one of its attachments is over the limit: the rest of the
    // note is skipped, and its end tag removes its import directory instead
    // of archiving it.
    bool shouldIgnore;
  };

  // Base64 text of a `data` element is decoded as it arrives instead of
  // being held whole: active from a `data` start tag (with a resource open)
  // until the next tag. The result is exactly that of decoding the whole
  // text at the end tag. The text is collected in `text` and decoded by the
  // parse a chunk at a time. Once a stream is handed off (its text filled
  // a chunk, with the second stage on), each chunk's bytes go to the second
  // stage, which alone hashes them into `digest` and gathers them in
  // `bytes`; the parse keeps the decoder and the length.
  struct DataStream {
    // Decodes `chunk`, keeps and hashes what it adds (on the parse, for a
    // stream not handed off).
    void decode(std::string_view chunk);

    platform::Base64Decoder decoder;
    std::vector<std::uint8_t> bytes;
    host::Md5Digest digest;
    std::uint64_t length = 0;
    std::uint64_t limit = 0;  // bytes kept while length stays within it
    std::string text;
    bool isHandedOff = false;
    // What gathering the bytes on the second stage threw.
    std::exception_ptr failure;
  };

  // The store work of one run, of the second stage only until the parse
  // has drained it: once a step failed (or threw), the run stopped there
  // and the steps queued behind it are not taken.
  struct SecondStageRun {
    bool isStopped = false;
    // The failure, described with the note it stopped in.
    std::optional<Error> failure;
    std::exception_ptr exception;
  };

  // The state of one parse: made fresh for each, filled on `parseQueue_`
  // while the parse runs and handed back to the caller once it has ended.
  // Nothing of one parse reaches the next.
  struct Session {
    explicit Session(bool shouldCountOnly) : shouldCountOnly(shouldCountOnly) {}

    bool isNoteOpen() const { return currentNote.has_value(); }
    bool shouldIgnoreCurrentNote() const { return currentNote && currentNote->shouldIgnore; }
    // Adds the buffer to `contentString`.
    void appendBufferToContent();
    // The end of an element's text: what follows it is dropped until the
    // next start tag.
    void endTail();

    const bool shouldCountOnly;

    // What the caller gets: the `note` end tags of a counting session, the
    // notes written by an archiving one, and the fatal XML error of either.
    std::uint64_t noteCount = 0;
    std::vector<ImportItem> importItems;
    std::optional<Error> parseError;
    // The failure to store a note that stopped an archiving session. It
    // comes first in document order: the parse ends with it.
    std::optional<Error> storeError;

    // The reader of the parse, while it runs: to stop it.
    platform::XmlReader* reader = nullptr;
    // Of a recovering session (null in a plain one): the state of its
    // current parse, what it reports, and its notes dropped whole.
    std::unique_ptr<RecoveryPass> recovery;
    std::vector<records::RecoveryReport> recoveryReports;
    std::uint64_t droppedNotes = 0;

    // The directories an archiving session makes, listed until it returns.
    std::unique_ptr<RunJournal> journal;
    // The `note` start tags of an archiving session.
    std::uint64_t notesStarted = 0;

    // Element handling of an archiving session. A resource is read whether
    // a note is open or not; only its archiving needs one.
    std::optional<CurrentNote> currentNote;
    std::optional<records::QXEvernoteResource> currentResource;
    // The text since the last start tag; absent from an end tag to the next
    // start tag, when text is dropped.
    std::optional<std::string> bufferString;
    // The text of the `content` element being read.
    std::optional<std::string> contentString;
    // How deep the parse is inside a `content` element: 0 directly inside
    // it, one more for each element open within it (`note` and `resource`
    // start tags do not count up, though their end tags count down); absent
    // outside, and left by the end tag at 0.
    std::optional<std::uint64_t> contentLevel;
    // The `data` text being decoded as it arrives, if any.
    std::shared_ptr<DataStream> dataStream;
    // The handed-off stream whose bytes and digest the open resource takes
    // when the second stage writes it, if any.
    std::shared_ptr<DataStream> resourceData;
    // The notes whose record has been handed to the store since the parse
    // last drained it, in document order: the items, once written.
    std::vector<std::shared_ptr<NoteStore>> finishedNotes;
    std::shared_ptr<SecondStageRun> secondStageRun = std::make_shared<SecondStageRun>();
    // The elements open in an archiving session, and the depth of the
    // `resource` element of currentResource.
    std::uint64_t depth = 0;
    std::uint64_t resourceDepth = 0;
    // The tags and attributes of the open note and resource.
    NoteMetadataReader metadata;
  };

  // One parse session; returns it when it has ended.
  std::unique_ptr<Session> parseFileAtBookmarkData(std::span<const std::uint8_t> bookmarkData,
                                                   bool shouldCountOnly, bool isRecovering = false);
  // The parses of a recovering session (recovery.cc), on parseQueue_: the
  // first over `descriptor` as a plain session reads it, then one more for
  // each note read again or each place read on from.
  void runRecoveringParse(platform::XmlReader& reader, int descriptor, const std::string& name);
  // Ends what a parse of a recovering session left open: the open note
  // (its directory removed), resource and texts.
  void resetAfterParse(Session& session);
  // What a recovering session's delegate notes of an element.
  void noteRecoveringStart(Session& session, std::string_view name);
  void noteRecoveringEnd(Session& session, std::string_view name);

  // XmlReaderDelegate: called on parseQueue_ while the parse runs.
  void didStartElement(std::string_view name, const platform::XmlAttributes& attributes) override;
  void foundCharacters(std::string_view text) override;
  void didEndElement(std::string_view name) override;
  void parseErrorOccurred(const Error& error) override;
  void didEndDocument() override;

  // Element handling of an archiving session.
  void handleStartElement(Session& session, ElementKind kind);
  void handleEndElement(Session& session, ElementKind kind);
  void finishData(Session& session);
  // Decodes the collected text of `stream` and hands its bytes to the
  // second stage.
  void handOffText(const std::shared_ptr<DataStream>& stream);
  void archiveEvernoteResource(Session& session);
  // Hands a step of the store for `note` to the second stage (or takes it
  // at once with the second stage off). It is not taken once the run has
  // stopped; what it throws stops the run, with the note's directory
  // removed.
  void postStoreWork(Session& session, const std::shared_ptr<NoteStore>& note,
                     std::function<void(SecondStageRun&)> work);
  // On the second stage: stops the run at a failure to store `note`, whose
  // title is then `title`, and removes what it made.
  void stopStoreAtFailure(SecondStageRun& run, const NoteStore& note,
                          const std::optional<std::string>& title, const Error& failure);
  // Waits for the store work handed off so far and takes its outcome: the
  // items written, and the failure the run stopped at, which stops the
  // parse (false). Inside a reader callback: what a step threw is thrown
  // again.
  bool settleStoreWork(Session& session);
  // The same where nothing may be thrown (the reader's last callbacks, the
  // end of a parse): returns the error of an aborted parse instead.
  std::optional<Error> settleStoreWorkAtEnd(Session& session);
  void archiveEvernoteNote(Session& session);
  // Opens a note: its directory, listed in the journal first.
  void beginNote(Session& session);
  // Removes the directory of the open note, which will not be an item, and
  // closes it.
  void abandonCurrentNote(Session& session);
  // What a returning archiving session leaves: no directory of a note that
  // is not an item, and no journal.
  void finishArchiving(Session& session);

  ArchiveStore store_{this};

  // The second stage of an archive run, run by the calling thread. It
  // outlives parseQueue_, whose last item closes it.
  WorkHandoff secondStage_{kQueuedSecondStageTasks};
  std::size_t dataChunkBytes_ = kDataChunkBytes;
  bool usesSecondStage_ = true;

  platform::SerialQueue parseQueue_;
  // Released once at the end of every parse: the reader ends each run with
  // exactly one of didEndDocument() and parseErrorOccurred(). It lives as
  // long as the reader: the parse thread may still be inside release() when
  // the caller has already moved on.
  std::binary_semaphore parseSemaphore_{0};
  // The session of the parse under way; null between calls.
  std::unique_ptr<Session> session_;

  std::size_t readBlockSize_ = 0;
  std::optional<std::filesystem::path> fileOverride_;
};

}  // namespace scriva::enex
