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
// when it is done with it.
//
// Threading: one object serves one caller at a time (each connection owns
// its own reader). count and archive block the calling thread until the
// parse on `parseQueue_` has ended; every XML event is applied on that queue
// in document order as it arrives, so memory stays bounded by the largest
// element being read, not by the size of the export. Fetch and cleanup run
// on the calling thread. Readers of different connections run in parallel;
// they share only the Import folder, and every directory they create has a
// fresh UUID name.
//
// Failures are logged through the host's log call and absorbed; the only
// error a caller receives is the fatal XML error of an archive run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/md5.h"
#include "platform/base64.h"
#include "platform/date.h"
#include "platform/serial_queue.h"
#include "platform/status.h"
#include "platform/xml/xml_reader.h"
#include "records/evernote_note.h"
#include "records/import_item.h"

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
  // in document order. When the parse stopped at a fatal XML error, that
  // error is stored in `*error` (left untouched otherwise) and the items of
  // the notes finished before it are still returned. A bookmark that cannot
  // be resolved gives an empty list and no error.
  std::vector<ImportItem> archiveItemsFromBookmarkData(std::span<const std::uint8_t> bookmarkData,
                                                       std::optional<Error>* error);

  // Reads the record `noteArchiveId` (or `resourceArchiveId`) of the import
  // directory `archiveId`, deletes its file and returns it. Absent when an
  // id is absent or not a plain file name, when there is no such file, or
  // when the file cannot be read or decoded (logged; the file is still
  // removed).
  std::shared_ptr<records::QXEvernoteNote> unarchiveEvernoteNoteFromArchiveId(
      const std::optional<std::string>& archiveId,
      const std::optional<std::string>& noteArchiveId);
  std::shared_ptr<records::QXEvernoteResource> unarchiveEvernoteResourceFromArchiveId(
      const std::optional<std::string>& archiveId,
      const std::optional<std::string>& resourceArchiveId);

  // Removes the import directory `archiveId` with everything in it. Does
  // nothing for an absent id, an id that is not a plain file name, or a
  // directory that does not exist.
  void cleanupArchiveId(const std::optional<std::string>& archiveId);

  // The Import folder under the documents location, created on demand.
  std::filesystem::path importDirectory() const;

  // The date an ENEX timestamp names, or absent.
  static std::optional<platform::Date> dateFromDateString(std::string_view text);

  // The label of the parse queue.
  static constexpr std::string_view kParseQueueLabel = "app.scriva.ScrivaImporter.EvernoteNoteParser";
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

 private:
  // One parse session; returns when it has ended.
  void parseFileAtBookmarkData(std::span<const std::uint8_t> bookmarkData, bool shouldCountOnly);

  // XmlReaderDelegate: called on parseQueue_ while the parse runs.
  void didStartElement(std::string_view name, const platform::XmlAttributes& attributes) override;
  void foundCharacters(std::string_view text) override;
  void didEndElement(std::string_view name) override;
  void parseErrorOccurred(const Error& error) override;
  void didEndDocument() override;

  // Element handling of an archiving session.
  void handleStartElement(const std::string& name);
  void handleEndElement(const std::string& name);
  void endTail();
  void finishData();
  void appendBufferToContent();

  // The archive store.
  std::filesystem::path importDirectoryURLWithImportIdentifier(const std::string& archiveId);
  void archiveEvernoteResource(const std::shared_ptr<records::QXEvernoteResource>& resource);
  void archiveEvernoteNote(const std::shared_ptr<records::QXEvernoteNote>& note);
  Result<std::string> writeRecord(std::span<const std::uint8_t> encoded);
  template <typename Record, typename Decode>
  std::shared_ptr<Record> fetchRecord(const std::optional<std::string>& archiveId,
                                      const std::optional<std::string>& recordId, Decode decode,
                                      const char* function, const char* loadFormat,
                                      const char* removeFormat);

  // Session state, reset by every session.
  bool shouldCountOnly_ = false;
  bool shouldIgnoreCurrentNote_ = false;
  std::uint64_t noteCount_ = 0;
  std::int64_t contentLevel_ = -1;
  std::optional<Error> parseError_;
  // True between a `note` start tag and its end tag of this session. A
  // resource or an oversized attachment outside any note never touches the
  // records of a note left open by an earlier, failed session.
  bool isNoteOpen_ = false;

  platform::SerialQueue parseQueue_;
  std::unique_ptr<std::counting_semaphore<>> parseSemaphore_;

  // Per-note state; kept across sessions until the next `note` start tag.
  std::optional<std::string> bufferString_;
  std::optional<std::string> contentString_;
  std::shared_ptr<records::QXEvernoteNote> currentNote_;
  std::shared_ptr<records::QXEvernoteResource> currentResource_;
  std::optional<std::filesystem::path> currentImportDirectory_;
  std::optional<ImportItem> currentImportItem_;
  std::vector<ImportItem> importItems_;

  // Base64 text of a `data` element is decoded as it arrives instead of
  // being held whole: active from a `data` start tag (with a resource open)
  // until the next tag. The result is exactly that of decoding the whole
  // text at the end tag.
  struct DataStream {
    platform::Base64Decoder decoder;
    std::vector<std::uint8_t> bytes;
    host::Md5Digest digest;
    std::uint64_t length = 0;
    std::uint64_t limit = 0;  // bytes kept while length stays within it
  };
  std::unique_ptr<DataStream> dataStream_;

  std::size_t readBlockSize_ = 0;
  std::optional<std::filesystem::path> fileOverride_;
};

}  // namespace scriva::enex
