// Copyright 2026 The Scriva Importer Authors.
#include "service/scriva_importer.h"

#include <span>
#include <utility>

#include "content/content_parser.h"
#include "enex/note_parser.h"

namespace scriva::service {

namespace {

// The span borrows the optional's storage, so it is valid only while the argument lives; each
// caller passes it straight into the reader inside the same call, while the by-value parameter
// still exists.
std::span<const std::uint8_t> bytesOf(const std::optional<Bytes>& bytes) {
  // Absent bookmark data resolves to nothing, like empty data.
  return bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
}

}  // namespace

// Reader and converter are made once here and live as long as the importer, which is why the two
// accessors in the header can dereference them without a check.
ScrivaImporter::ScrivaImporter()
    : evernoteNoteParser_(std::make_unique<enex::QXEvernoteNoteParser>()),
      evernoteContentParser_(std::make_unique<content::QXEvernoteContentParser>()) {}

// Defaulted here rather than in the header because the header only forward-declares the two parser
// types, and destroying a unique_ptr needs the complete type.
ScrivaImporter::~ScrivaImporter() = default;

void ScrivaImporter::parseHTMLStringFromEvernoteContentString(std::optional<std::string> content,
                                                              StringReply completionBlock) {
  // Converting absent text yields absent HTML.
  std::optional<std::string> html;
  // Absent content never reaches the converter, so html stays nullopt; present content, even an
  // empty string, is converted, and the converter's own nullopt (for blank text or text with no
  // en-note) is passed on unchanged.
  if (content) html = evernoteContentParser_->htmlStringFromEvernoteContentString(*content);
  // An empty callback is skipped, so the conversion still runs but its result is discarded.
  if (completionBlock) completionBlock(std::move(html));
}

void ScrivaImporter::countEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                        CountReply completionBlock) {
  // Absent bookmark data reaches the reader as an empty span, so it is counted exactly as empty
  // data would be.
  std::uint64_t count =
      evernoteNoteParser_->countEvernoteNotesFromBookmarkData(bytesOf(bookmarkData));
  if (completionBlock) completionBlock(count);
}

void ScrivaImporter::parseTitleFromHTMLString(std::optional<std::string> html,
                                              StringReply completionBlock) {
  std::optional<std::string> title;
  // Same pattern as the content conversion: absent HTML gives an absent title without calling the
  // converter.
  if (html) title = evernoteContentParser_->titleFromHTMLString(*html);
  if (completionBlock) completionBlock(std::move(title));
}

void ScrivaImporter::archiveEvernoteNotesFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                          ArchiveReply completionBlock) {
  // Starts absent and is filled only if the reader writes through the pointer; the callback gets
  // the returned items and this error together, and nothing here checks one against the other.
  std::optional<Error> error;
  std::vector<ImportItem> items =
      evernoteNoteParser_->archiveItemsFromBookmarkData(bytesOf(bookmarkData), &error);
  if (completionBlock) completionBlock(std::move(items), std::move(error));
}

void ScrivaImporter::unarchiveEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                                        std::optional<std::string> noteArchiveId,
                                                        NoteReply completionBlock) {
  // Both ids are passed as optionals unchanged; what an absent id means is decided by the reader.
  std::shared_ptr<QXEvernoteNote> note =
      evernoteNoteParser_->unarchiveEvernoteNoteFromArchiveId(archiveId, noteArchiveId);
  if (completionBlock) completionBlock(std::move(note));
}

void ScrivaImporter::unarchiveEvernoteResourceFromArchiveId(
    std::optional<std::string> archiveId, std::optional<std::string> resourceArchiveId,
    ResourceReply completionBlock) {
  std::shared_ptr<QXEvernoteResource> resource =
      evernoteNoteParser_->unarchiveEvernoteResourceFromArchiveId(archiveId, resourceArchiveId);
  if (completionBlock) completionBlock(std::move(resource));
}

void ScrivaImporter::cleanupArchiveId(std::optional<std::string> archiveId,
                                      CleanupReply completionBlock) {
  // The callback carries no result, so it only signals that cleanup has returned.
  evernoteNoteParser_->cleanupArchiveId(archiveId);
  if (completionBlock) completionBlock();
}

void ScrivaImporter::countEvernoteNotesRecoveringFromBookmarkData(std::optional<Bytes> bookmarkData,
                                                                  CountReply completionBlock) {
  std::uint64_t count =
      evernoteNoteParser_->countEvernoteNotesRecoveringFromBookmarkData(bytesOf(bookmarkData));
  if (completionBlock) completionBlock(count);
}

void ScrivaImporter::archiveEvernoteNotesRecoveringFromBookmarkData(
    std::optional<Bytes> bookmarkData, RecoveringArchiveReply completionBlock) {
  // Error and reports are both out-parameters of the reader, filled during the same archive pass
  // that returns the items.
  std::optional<Error> error;
  std::vector<RecoveryReport> reports;
  std::vector<ImportItem> items = evernoteNoteParser_->archiveItemsRecoveringFromBookmarkData(
      bytesOf(bookmarkData), &reports, &error);
  if (completionBlock) completionBlock(std::move(items), std::move(error), std::move(reports));
}

void ScrivaImporter::takeEvernoteNoteFromArchiveId(std::optional<std::string> archiveId,
                                                   std::optional<std::string> noteArchiveId,
                                                   TakeNoteReply completionBlock) {
  // Combines unarchiving, content conversion and cleanup in one call, on the same reader and
  // converter the separate calls use.
  std::shared_ptr<QXEvernoteNote> note =
      evernoteNoteParser_->unarchiveEvernoteNoteFromArchiveId(archiveId, noteArchiveId);
  std::optional<std::string> html;
  // html stays absent when no note comes back or the note has no content; only then is the
  // converter skipped.
  if (note && note->content()) {
    html = evernoteContentParser_->htmlStringFromEvernoteContentString(*note->content());
  }
  // Runs whether or not a note was found or converted, and only after the converter has finished
  // with the note's content.
  evernoteNoteParser_->cleanupArchiveId(archiveId);
  if (completionBlock) completionBlock(std::move(note), std::move(html));
}

}  // namespace scriva::service
