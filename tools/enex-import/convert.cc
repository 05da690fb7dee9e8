// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>
#include <string_view>
#include <system_error>

#include "enex-import/file_names.h"
#include "enex-import/html_page.h"
#include "enex-import/progress.h"
#include "enex-import/sanitizer.h"
#include "enex-import/text.h"
#include "platform/files.h"
#include "records/note_html.h"

namespace scriva::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderSuffix = " files";
constexpr std::string_view kPageExtension = ".html";
constexpr std::string_view kIndexName = "index";
constexpr std::string_view kUntitled = "Untitled";

Error localError(std::string description, const fs::path& path) {
  Error error;
  error.domain = std::string(kPosixErrorDomain);
  error.localizedDescription = std::move(description);
  error.details = "NSFilePath=" + path.string();
  return error;
}

// Writes `bytes` as a new file at `path`, first removing whatever file or
// symbolic link was there, so that nothing outside the folder is written
// through a link.
Status writeFileReplacing(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return platform::writeFile(path, bytes, {platform::WriteOptions::Existing::kReplace, 0644});
}

Status writeFileReplacing(const fs::path& path, std::string_view text) {
  return writeFileReplacing(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Makes `dir` a real directory: an existing one is kept, a file or a
// symbolic link in its place is replaced.
Status makeDirectory(const fs::path& dir) {
  struct stat status {};
  if (::lstat(dir.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Status::OK();
    if (::unlink(dir.c_str()) != 0) return Error::fromErrno(errno, dir.string());
  }
  if (::mkdir(dir.c_str(), 0755) != 0) return Error::fromErrno(errno, dir.string());
  return Status::OK();
}

// Converts the notes of one export, one at a time.
class ExportConverter {
 public:
  ExportConverter(client::ImporterCalls& importer, fs::path outputDirectory,
                  ConvertSummary& summary)
      : importer_(importer), outputDirectory_(std::move(outputDirectory)), summary_(summary) {
    pageNames_.reserve(kIndexName);
  }

  // Converts one archived note; fails only when the importer or the output
  // folder fails.
  Status convertItem(const records::ImportItem& item) {
    Result<FetchedNote> fetched = fetch(item);
    if (!fetched.ok()) return fetched.status();
    const std::shared_ptr<records::QXEvernoteNote>& note = fetched->note;
    const std::string title =
        note && note->title() && !note->title()->empty() ? *note->title() : std::string(kUntitled);
    const std::string stem =
        pageNames_.claim(title, "", kUntitled, kMaxFileNameBytes - kFolderSuffix.size());
    std::vector<PageAttachment> attachments;
    if (Status saved = saveAttachments(stem, fetched->resources, attachments); !saved.ok()) {
      return saved;
    }
    const NotePage page = notePage(*fetched, title, attachments);
    const std::string pageName = stem + std::string(kPageExtension);
    if (Status written = writeFileReplacing(outputDirectory_ / pageName, renderNotePage(page));
        !written.ok()) {
      return written;
    }
    ++summary_.notesImported;
    if (!page.notices.empty()) ++summary_.notesWithNotices;
    entries_.push_back({.title = title,
                        .pageUrl = percentEncodeSegment(pageName),
                        .created = page.created,
                        .updated = page.updated,
                        .attachmentCount = attachments.size(),
                        .hasNotice = !page.notices.empty()});
    return importer_.cleanup(item.archiveId);
  }

  Status writeIndex(const fs::path& input) {
    std::optional<std::string> problem;
    if (summary_.archiveError) {
      problem =
          describeArchiveStop(*summary_.archiveError) + ". The notes before that point are listed.";
    }
    const fs::path index = outputDirectory_ / "index.html";
    Status written =
        writeFileReplacing(index, renderIndexPage(input.filename().string(), problem, entries_));
    if (written.ok()) summary_.index = index;
    return written;
  }

 private:
  // What the importer holds of one note.
  struct FetchedNote {
    std::shared_ptr<records::QXEvernoteNote> note;  // null when unreadable
    std::vector<std::shared_ptr<records::QXEvernoteResource>> resources;
    std::size_t unreadableResources = 0;
    std::optional<std::string> html;  // the converted content
  };

  Result<FetchedNote> fetch(const records::ImportItem& item) {
    FetchedNote fetched;
    if (item.noteId) {
      Result<std::shared_ptr<records::QXEvernoteNote>> note =
          importer_.fetchNote(item.archiveId, *item.noteId);
      if (!note.ok()) return note.error();
      fetched.note = std::move(*note);
    }
    for (const std::string& resourceId : item.resourceIds.value_or(std::vector<std::string>{})) {
      Result<std::shared_ptr<records::QXEvernoteResource>> resource =
          importer_.fetchResource(item.archiveId, resourceId);
      if (!resource.ok()) return resource.error();
      if (*resource) {
        fetched.resources.push_back(std::move(*resource));
      } else {
        ++fetched.unreadableResources;
      }
    }
    if (fetched.note && fetched.note->content()) {
      Result<std::optional<std::string>> html = importer_.htmlFromEnml(*fetched.note->content());
      if (!html.ok()) return html.error();
      fetched.html = std::move(*html);
    }
    return fetched;
  }

  // The page of a note: its body with the placeholders resolved, the
  // attachments no placeholder shows, and a notice for whatever is missing
  // or damaged. Content that did not convert whole is also kept as text.
  static NotePage notePage(const FetchedNote& fetched, const std::string& title,
                           const std::vector<PageAttachment>& attachments) {
    const records::QXEvernoteNote* note = fetched.note.get();
    NotePage page;
    page.title = title;
    if (note) {
      page.created = note->created();
      page.updated = note->updated();
    }
    // A conversion that stopped at broken ENML leaves the document open.
    const bool isWhole =
        fetched.html && std::string_view(*fetched.html).ends_with(records::note_html::kDocumentEnd);
    if (!note) {
      page.notices.push_back(
          "The note's record could not be read; its attachments are kept below.");
    } else if (!note->content()) {
      page.notices.push_back("This note has no content.");
    } else if (!fetched.html) {
      page.notices.push_back(
          "The note's content could not be converted; its original text is kept below.");
    } else if (!isWhole) {
      page.notices.push_back(
          "The note's content is damaged; the page shows the part that could be read, and the "
          "original text is kept below.");
    }
    if (fetched.html) {
      RenderedBody body = renderNoteBody(*fetched.html, attachments);
      page.bodyHtml = std::move(body.html);
      for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (!body.isShown[i]) page.otherAttachments.push_back(attachments[i]);
      }
      if (!body.missingHashes.empty()) {
        page.notices.push_back(countText(body.missingHashes.size(), "attachment", "attachments") +
                               " the note shows could not be found in the export.");
      }
    } else {
      page.otherAttachments = attachments;
    }
    if (note && note->content() && !isWhole) {
      page.bodyHtml += "\n<details><summary>Original content</summary><pre>" +
                       escapeHtml(*note->content()) + "</pre></details>";
    }
    if (fetched.unreadableResources > 0) {
      page.notices.push_back(countText(fetched.unreadableResources, "attachment", "attachments") +
                             " of the note could not be read.");
    }
    return page;
  }

  Status saveAttachments(const std::string& stem,
                         const std::vector<std::shared_ptr<records::QXEvernoteResource>>& resources,
                         std::vector<PageAttachment>& attachments) {
    const std::string folder = stem + std::string(kFolderSuffix);
    UniqueNames names;
    bool isFolderMade = false;
    for (const auto& resource : resources) {
      const std::string wanted = safeFileName(resource->fileName().value_or(""), "");
      std::string extension(fileExtension(wanted));
      std::string_view wantedStem =
          std::string_view(wanted).substr(0, wanted.size() - extension.size());
      if (extension.empty()) extension = extensionForMime(resource->mime().value_or(""));
      const std::string name = names.claim(wantedStem, extension, "attachment");

      PageAttachment attachment;
      attachment.displayName = name;
      attachment.mime = asciiLower(resource->mime().value_or(""));
      attachment.md5Hash = resource->md5Hash();
      if (resource->data()) {
        if (!isFolderMade) {
          if (Status made = makeDirectory(outputDirectory_ / folder); !made.ok()) return made;
          isFolderMade = true;
        }
        const std::vector<std::uint8_t>& data = *resource->data();
        if (Status written = writeFileReplacing(outputDirectory_ / folder / name, data);
            !written.ok()) {
          return written;
        }
        attachment.url = percentEncodeSegment(folder) + "/" + percentEncodeSegment(name);
        attachment.size = data.size();
        ++summary_.attachments;
        summary_.attachmentBytes += data.size();
      }
      attachments.push_back(std::move(attachment));
    }
    return Status::OK();
  }

  client::ImporterCalls& importer_;
  const fs::path outputDirectory_;
  ConvertSummary& summary_;
  UniqueNames pageNames_;
  std::vector<IndexEntry> entries_;
};

}  // namespace

std::string describeArchiveStop(const Error& error) {
  // Only the XML domain says the export itself is at fault; anything else
  // (a full disk, say) is the importer's to tell in its description.
  if (error.domain == kXmlParserErrorDomain) {
    return "The export could not be read to its end: " + describeError(error);
  }
  return "The importer stopped before the end of the export: " + describeError(error);
}

ConvertSummary convertExport(client::ImporterCalls& importer, const fs::path& input,
                             const fs::path& outputDirectory, ProgressBar& progress) {
  const auto started = std::chrono::steady_clock::now();
  ConvertSummary summary;
  summary.input = input;
  const auto finish = [&](std::optional<Error> failure) {
    progress.finish();
    summary.failure = std::move(failure);
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
  };

  std::error_code ec;
  fs::create_directories(outputDirectory, ec);
  if (ec || !fs::is_directory(outputDirectory)) {
    return finish(localError("The output folder could not be made: " +
                                 (ec ? ec.message() : std::string("not a directory")),
                             outputDirectory));
  }

  progress.status("Counting the notes of " + input.filename().string() + "...");
  const client::Bytes bookmarkData = client::bookmarkDataFromPath(input);
  Result<std::uint64_t> count = importer.countNotes(bookmarkData);
  if (!count.ok()) return finish(count.error());
  summary.notesCounted = *count;

  progress.status("Reading " + countText(*count, "note", "notes") + " from " +
                  input.filename().string() + "...");
  Result<client::ImporterCalls::ArchiveResult> archive = importer.archiveNotes(bookmarkData);
  if (!archive.ok()) return finish(archive.error());
  summary.archiveError = archive->error;

  ExportConverter converter(importer, outputDirectory, summary);
  progress.start(archive->items.size());
  std::optional<Error> failure;
  std::uint64_t done = 0;
  for (const records::ImportItem& item : archive->items) {
    if (Status converted = converter.convertItem(item); !converted.ok()) {
      failure = converted.error();
      break;
    }
    progress.update(++done);
  }
  // The index lists whatever was converted, also after a failure.
  if (Status written = converter.writeIndex(input); !written.ok() && !failure) {
    failure = written.error();
  }
  return finish(std::move(failure));
}

}  // namespace scriva::cli
