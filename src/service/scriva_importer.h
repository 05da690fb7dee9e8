// Copyright 2026 The Scriva Importer Authors.
//
// ScrivaImporter: the object the service exports on every connection. It
// owns one export reader and one content converter for its whole life and
// forwards each call to one of them unchanged, on the calling thread, then
// calls the completion callback once with the result before returning.
// It decides nothing itself: no validation, no logging, no retries.
//
// Confined to one connection's thread: the connection delivers its calls
// one at a time, and the reader and converter keep the state of the call in
// progress.
#pragma once

#include <memory>

#include "service/importer_protocol.h"

namespace scriva::enex {
class QXEvernoteNoteParser;
}
namespace scriva::content {
class QXEvernoteContentParser;
}

namespace scriva::service {

class ScrivaImporter : public ScrivaImporterProtocol {
 public:
  ScrivaImporter();
  ScrivaImporter(const ScrivaImporter&) = delete;
  ScrivaImporter& operator=(const ScrivaImporter&) = delete;
  ~ScrivaImporter() override;

  void parseHTMLStringFromEvernoteContentString(std::optional<std::string> content,
                                                StringReply completionBlock) override;
  void countEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                          CountReply completionBlock) override;
  void parseTitleFromHTMLString(std::optional<std::string> html,
                                StringReply completionBlock) override;
  void archiveEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                            ArchiveReply completionBlock) override;
  void unarchiveEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                          std::optional<std::string> noteArchiveId,
                                          NoteReply completionBlock) override;
  void unarchiveEvernoteResourceFromArchiveId(std::optional<std::string> archiveId,
                                              std::optional<std::string> resourceArchiveId,
                                              ResourceReply completionBlock) override;
  void cleanupArchiveId(std::optional<std::string> archiveId,
                        CleanupReply completionBlock) override;
  void countEvernoteNotesRecoveringFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                    CountReply completionBlock) override;
  void archiveEvernoteNotesRecoveringFromBookmarkData(
      std::optional<Bytes> bookmarkData, RecoveringArchiveReply completionBlock) override;
  void takeEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                     std::optional<std::string> noteArchiveId,
                                     TakeNoteReply completionBlock) override;

  enex::QXEvernoteNoteParser& evernoteNoteParser() { return *evernoteNoteParser_; }
  content::QXEvernoteContentParser& evernoteContentParser() { return *evernoteContentParser_; }

 private:
  std::unique_ptr<enex::QXEvernoteNoteParser> evernoteNoteParser_;
  std::unique_ptr<content::QXEvernoteContentParser> evernoteContentParser_;
};

}  // namespace scriva::service
