// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "enex-import/file_names.h"
#include "enex-import/html_page.h"
#include "enex-import/markdown.h"
#include "enex-import/markdown_page.h"
#include "enex-import/note_metadata_view.h"
#include "enex-import/progress.h"
#include "enex-import/sanitizer.h"
#include "enex-import/text.h"
#include "enex-import/worker_pool.h"
#include "platform/byte_count.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "records/note_html.h"

namespace scriva::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderSuffix = " files";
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

std::string_view pageExtension(OutputFormat format) {
  return format == OutputFormat::kMarkdown ? ".md" : ".html";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes one call through `send` (given the completion to pass on) and waits
// for its reply, showing `text` with a spinner meanwhile.
template <typename T, typename Send>
Result<T> awaitShowing(ProgressBar& progress, const std::string& text, Send send) {
  constexpr auto kTick = std::chrono::milliseconds(100);
  auto promise = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> reply = promise->get_future();
  progress.status(text);
  send(client::ImporterCalls::Done<T>(
      [promise](Result<T> result) { promise->set_value(std::move(result)); }));
  while (reply.wait_for(kTick) != std::future_status::ready) progress.spin();
  return reply.get();
}

// What the importer holds of one note.
struct FetchedNote {
  std::shared_ptr<records::QXEvernoteNote> note;  // null when unreadable
  // In the item's order; null where a record could not be read.
  std::vector<std::shared_ptr<records::QXEvernoteResource>> resources;
  std::optional<std::string> html;  // the converted content
};

// What building one page gave.
struct BuiltPage {
  Status status;  // the first file that could not be written
  IndexEntry entry;
  std::uint64_t attachments = 0;  // files saved, also before a failure
  std::uint64_t attachmentBytes = 0;
};

// The page of a note: its body with the placeholders resolved, the
// attachments no placeholder shows, and a notice for whatever is missing or
// damaged. Content that did not convert whole is also kept as text.
NotePage notePage(const FetchedNote& fetched, const std::string& title,
                  const std::vector<PageAttachment>& attachments, std::size_t unreadableResources,
                  OutputFormat format) {
  const bool isMarkdown = format == OutputFormat::kMarkdown;
  const records::QXEvernoteNote* note = fetched.note.get();
  NotePage page;
  page.title = title;
  if (note) {
    page.created = note->created();
    page.updated = note->updated();
    page.attributes = note->attributes();
  }
  // A conversion that stopped at broken ENML leaves the document open.
  const bool isWhole =
      fetched.html && std::string_view(*fetched.html).ends_with(records::note_html::kDocumentEnd);
  if (!note) {
    page.notices.push_back("The note's record could not be read; its attachments are kept below.");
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
    RenderedBody body = isMarkdown ? renderMarkdownBody(*fetched.html, attachments)
                                   : renderNoteBody(*fetched.html, attachments);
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
  if (note && note->content() && !isWhole && isMarkdown) {
    if (!page.bodyHtml.empty()) page.bodyHtml += "\n\n";
    page.bodyHtml += "**Original content**\n\n" + fencedCodeBlock(*note->content());
  } else if (note && note->content() && !isWhole) {
    page.bodyHtml += "\n<details><summary>Original content</summary><pre>" +
                     escapeHtml(*note->content()) + "</pre></details>";
  }
  if (unreadableResources > 0) {
    page.notices.push_back(countText(unreadableResources, "attachment", "attachments") +
                           " of the note could not be read.");
  }
  return page;
}

// Saves the attachments of `resources` under DIR/<stem> files/, adding what
// a page needs of each to `attachments`.
Status saveAttachments(const fs::path& outputDirectory, const std::string& stem,
                       const std::vector<std::shared_ptr<records::QXEvernoteResource>>& resources,
                       std::vector<PageAttachment>& attachments, BuiltPage& built) {
  const std::string folder = stem + std::string(kFolderSuffix);
  UniqueNames names;
  bool isFolderMade = false;
  for (const auto& resource : resources) {
    if (!resource) continue;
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
        if (Status made = makeDirectory(outputDirectory / folder); !made.ok()) return made;
        isFolderMade = true;
      }
      const platform::SharedBytes& data = *resource->data();
      if (Status written = writeFileReplacing(outputDirectory / folder / name, data);
          !written.ok()) {
        return written;
      }
      attachment.url = percentEncodeSegment(folder) + "/" + percentEncodeSegment(name);
      attachment.size = data.size();
      ++built.attachments;
      built.attachmentBytes += data.size();
    }
    attachments.push_back(std::move(attachment));
  }
  return Status::OK();
}

// What a page shows besides its note: the folder's notebook, and the
// note's tags with the pages they have.
struct PageContext {
  std::string notebook;
  std::vector<PageTag> tags;
};

// Saves the attachments of a note and writes its page DIR/<stem>.html (or
// its Markdown file DIR/<stem>.md). Touches nothing but those files, so
// pages of different notes may be built at the same time.
BuiltPage buildPage(const fs::path& outputDirectory, const FetchedNote& fetched,
                    const std::string& title, const std::string& stem, const PageContext& context,
                    OutputFormat format) {
  BuiltPage built;
  std::vector<PageAttachment> attachments;
  built.status = saveAttachments(outputDirectory, stem, fetched.resources, attachments, built);
  if (!built.status.ok()) return built;
  const std::size_t unreadable = static_cast<std::size_t>(
      std::count(fetched.resources.begin(), fetched.resources.end(), nullptr));
  NotePage page = notePage(fetched, title, attachments, unreadable, format);
  page.notebook = context.notebook;
  page.tags = context.tags;
  const std::string pageName = stem + std::string(pageExtension(format));
  if (format == OutputFormat::kMarkdown) {
    built.status = writeFileReplacing(
        outputDirectory / pageName,
        renderMarkdownNote(frontMatterFor(fetched.note.get(), title, context.notebook), page));
  } else {
    built.status = writeFileReplacing(outputDirectory / pageName, renderNotePage(page));
  }
  built.entry = {.title = title,
                 .pageUrl = percentEncodeSegment(pageName),
                 .created = page.created,
                 .updated = page.updated,
                 .attachmentCount = attachments.size(),
                 .hasNotice = !page.notices.empty(),
                 .tags = context.tags};
  return built;
}

// Limits of the pipeline below. A few calls in flight keep the service
// busy; more only hold memory.
//
// Notes fetched and not yet finished, at most.
constexpr std::size_t kMaxNotesInFlight = 32;
// Calls sent and not yet answered before another note is fetched.
constexpr std::size_t kMaxCallsInFlight = 16;
// Attachment bytes fetched and not yet written before another note with
// attachments is fetched.
constexpr std::uint64_t kMaxBytesHeld = 16 << 20;
// Notes whose attachments are on their way, at most: their sizes are only
// known once they arrive.
constexpr std::size_t kMaxNotesWithDataInTransit = 2;
// Pages queued or being built per worker thread.
constexpr std::size_t kPagesPerWorker = 2;
constexpr std::size_t kMostWorkers = 8;

// Converts the notes of one export. The calling thread drives the pipeline:
// it keeps a few calls in flight on the importer (fetches of the notes ahead,
// conversions, cleanups), gives each note its page name in document order
// once its fetches are in, hands each note whose conversion is in to a
// worker that builds its page, and finishes the pages in document order:
// index entry, summary, progress, then the cleanup of the note's import
// directory. Replies arrive on the importer's thread, built pages on the
// workers'; both only record what they got and wake the calling thread.
//
// After a failure no further note is fetched or named; the notes already
// named are still built, every page written is listed, and the failure of
// the earliest note is the one reported.
class ExportConverter {
 public:
  // `connections` (at least one) serve the calls of the notes, each note's
  // on one of them in turn.
  ExportConverter(std::vector<client::ImporterCalls*> connections, fs::path outputDirectory,
                  ConvertSummary& summary, ProgressBar& progress, std::string notebook,
                  OutputFormat format)
      : connections_(std::move(connections)),
        outputDirectory_(std::move(outputDirectory)),
        format_(format),
        notebook_(std::move(notebook)),
        summary_(summary),
        progress_(progress),
        pool_(WorkerPool::threadsForThisMachine(kMostWorkers)) {
    pageNames_.reserve(kIndexName);
  }

  // Converts `items` (which must outlive the call); returns what stopped it.
  std::optional<Error> convert(std::span<const records::ImportItem> items) EXCLUDES(mutex_) {
    items_ = items;
    for (;;) {
      switch (nextStep()) {
        case Step::kIssue:
          issue();
          break;
        case Step::kName:
          name();
          break;
        case Step::kSubmit:
          submit();
          break;
        case Step::kRetire:
          retire();
          break;
        case Step::kDone: {
          platform::MutexLock lock(&mutex_);
          if (!failure_) return std::nullopt;
          return failure_->second;
        }
      }
    }
  }

  Status writeIndex(const fs::path& input) {
    std::optional<std::string> problem;
    if (summary_.archiveError) {
      problem =
          describeArchiveStop(*summary_.archiveError) + ". The notes before that point are listed.";
    } else if (summary_.hasLostNotes()) {
      problem = "Parts of the export could not be read, and the notes there are missing:";
      for (const records::RecoveryReport& report : summary_.recoveryReports) {
        if (report.outcome != records::RecoveryOutcome::kRepaired) {
          *problem += " " + describeRecoveryReport(report) + ".";
        }
      }
    }
    if (format_ == OutputFormat::kMarkdown) {
      // Note apps gather the tags of the notes' front matter themselves.
      const fs::path index = outputDirectory_ / "index.md";
      Status written = writeFileReplacing(
          index, renderMarkdownIndex(input.filename().string(), problem, entries_));
      if (written.ok()) summary_.index = index;
      return written;
    }
    // The tag pages first, so that every link of the index leads somewhere.
    std::vector<PageTag> tags;
    if (!tagPages_.empty()) {
      const fs::path folder = outputDirectory_ / kTagFolder;
      if (Status made = makeDirectory(folder); !made.ok()) return made;
      std::vector<IndexEntry> listed;
      for (const auto& [name, tagPage] : tagPages_) {
        if (tagPage.entries.empty()) continue;  // none of its notes got a page
        listed.clear();
        for (std::size_t entry : tagPage.entries) listed.push_back(entries_[entry]);
        if (Status written = writeFileReplacing(folder / tagPage.fileName,
                                                renderTagPage(notebook_, name, listed));
            !written.ok()) {
          return written;
        }
        tags.push_back(tagPage.tag);
      }
    }
    const fs::path index = outputDirectory_ / "index.html";
    Status written = writeFileReplacing(
        index, renderIndexPage(input.filename().string(), problem, entries_, tags));
    if (written.ok()) summary_.index = index;
    return written;
  }

 private:
  // One note on its way. Its fields are read and written under mutex_
  // only; reply handlers and workers reach it through a pointer, which stays
  // valid while it is in jobs_ (a deque grown at the back and shrunk at the
  // front).
  struct NoteJob {
    client::ImporterCalls* connection = nullptr;  // serves all its calls
    std::size_t fetchesDue = 0;                   // fetch replies not yet in
    bool hasDataInTransit = false;
    FetchedNote fetched;
    std::uint64_t bytesHeld = 0;  // attachment bytes of `fetched`
    std::optional<Error> error;   // the first failure of its calls
    std::string title;
    std::string stem;
    std::vector<PageTag> tags;
    bool isHtmlDue = false;
    bool isBuilt = false;
    BuiltPage built;
  };

  enum class Step { kIssue, kName, kSubmit, kRetire, kDone };

  // The next step the pipeline can take, waiting until there is one.
  Step nextStep() EXCLUDES(mutex_) {
    platform::MutexLock lock(&mutex_);
    for (;;) {
      if (retired_ < submitted_ && job(retired_).isBuilt) return Step::kRetire;
      if (submitted_ < named_ && !job(submitted_).isHtmlDue && pagesBuilding_ < maxPagesBuilding())
        return Step::kSubmit;
      if (!isStopped_) {
        if (named_ < issued_ && job(named_).fetchesDue == 0) return Step::kName;
        if (issued_ < items_.size() && mayIssue()) return Step::kIssue;
      }
      if (retired_ == named_ && (isStopped_ || named_ == items_.size()) && callsInFlight_ == 0) {
        return Step::kDone;
      }
      changed_.wait(&mutex_);
    }
  }

  bool mayIssue() const REQUIRES(mutex_) {
    if (issued_ == retired_) return true;  // nothing else in flight
    if (issued_ - retired_ >= kMaxNotesInFlight || callsInFlight_ >= kMaxCallsInFlight) {
      return false;
    }
    const std::optional<std::vector<std::string>>& resourceIds = items_[issued_].resourceIds;
    if (!resourceIds || resourceIds->empty()) return true;
    return bytesHeld_ < kMaxBytesHeld && notesWithDataInTransit_ < kMaxNotesWithDataInTransit;
  }

  std::size_t maxPagesBuilding() const { return pool_.size() * kPagesPerWorker; }

  NoteJob& job(std::size_t index) REQUIRES(mutex_) { return jobs_[index - retired_]; }

  // Sends the fetches of the next note.
  void issue() EXCLUDES(mutex_) {
    const records::ImportItem& item = items_[issued_];
    const std::vector<std::string> noResources;
    const std::vector<std::string>& resourceIds =
        item.resourceIds ? *item.resourceIds : noResources;
    client::ImporterCalls& connection = *connections_[issued_ % connections_.size()];
    NoteJob* fetching = nullptr;
    {
      platform::MutexLock lock(&mutex_);
      fetching = &jobs_.emplace_back();
      fetching->connection = &connection;
      fetching->fetchesDue = (item.noteId ? 1 : 0) + resourceIds.size();
      fetching->fetched.resources.resize(resourceIds.size());
      if (!resourceIds.empty()) {
        fetching->hasDataInTransit = true;
        ++notesWithDataInTransit_;
      }
      callsInFlight_ += fetching->fetchesDue;
    }
    ++issued_;
    if (item.noteId) {
      connection.fetchNoteAsync(
          item.archiveId, *item.noteId,
          [this, fetching](Result<std::shared_ptr<records::QXEvernoteNote>> note) {
            platform::MutexLock lock(&mutex_);
            if (note.ok()) fetching->fetched.note = std::move(*note);
            fetched(*fetching, note.status());
          });
    }
    for (std::size_t i = 0; i < resourceIds.size(); ++i) {
      connection.fetchResourceAsync(
          item.archiveId, resourceIds[i],
          [this, fetching, i](Result<std::shared_ptr<records::QXEvernoteResource>> resource) {
            platform::MutexLock lock(&mutex_);
            if (resource.ok() && *resource) {
              if (const auto& data = (*resource)->data()) {
                fetching->bytesHeld += data->size();
                bytesHeld_ += data->size();
              }
              fetching->fetched.resources[i] = std::move(*resource);
            }
            fetched(*fetching, resource.status());
          });
    }
  }

  // Records one fetch reply of `fetching`.
  void fetched(NoteJob& fetching, const Status& status) REQUIRES(mutex_) {
    bool isNews = answered();
    if (!status.ok() && !fetching.error) fetching.error = status.error();
    if (--fetching.fetchesDue == 0) {
      isNews = true;
      if (fetching.hasDataInTransit) {
        fetching.hasDataInTransit = false;
        --notesWithDataInTransit_;
      }
    }
    // Under the lock: once it is let go, the converter may be gone.
    if (isNews) changed_.signal();
  }

  // Counts one call answered; true when that may let the calling thread go
  // on (more calls may be sent, or none is left), so it must be woken.
  bool answered() REQUIRES(mutex_) {
    --callsInFlight_;
    return callsInFlight_ == 0 || callsInFlight_ + 1 == kMaxCallsInFlight;
  }

  // Names the next fetched note's page and sends its conversion.
  void name() EXCLUDES(mutex_) {
    const std::size_t index = named_;
    NoteJob* naming = nullptr;
    client::ImporterCalls* connection = nullptr;
    std::shared_ptr<records::QXEvernoteNote> note;
    {
      platform::MutexLock lock(&mutex_);
      naming = &job(index);
      connection = naming->connection;
      if (naming->error) {
        stop(index, *naming->error);
        return;
      }
      note = naming->fetched.note;
    }
    const std::string title =
        note && note->title() && !note->title()->empty() ? *note->title() : std::string(kUntitled);
    std::string stem =
        pageNames_.claim(title, "", kUntitled, kMaxFileNameBytes - kFolderSuffix.size());
    std::vector<PageTag> tags = tagsOf(note.get());
    ++named_;
    const bool isConverting = note && note->content();
    {
      platform::MutexLock lock(&mutex_);
      naming->title = title;
      naming->stem = std::move(stem);
      naming->tags = std::move(tags);
      if (isConverting) {
        naming->isHtmlDue = true;
        ++callsInFlight_;
      }
    }
    if (!isConverting) return;
    connection->htmlFromEnmlAsync(note->content(),
                                  [this, naming](Result<std::optional<std::string>> html) {
                                    platform::MutexLock lock(&mutex_);
                                    --callsInFlight_;
                                    naming->isHtmlDue = false;
                                    if (html.ok()) {
                                      naming->fetched.html = std::move(*html);
                                    } else if (!naming->error) {
                                      naming->error = html.error();
                                    }
                                    changed_.signal();
                                  });
  }

  // Hands the next converted note to a worker.
  void submit() EXCLUDES(mutex_) {
    NoteJob* building = nullptr;
    FetchedNote fetched;
    std::string title;
    std::string stem;
    PageContext context{.notebook = notebook_, .tags = {}};
    {
      platform::MutexLock lock(&mutex_);
      building = &job(submitted_++);
      if (building->error) {
        building->built.status = *building->error;
        building->isBuilt = true;
        return;
      }
      fetched = std::move(building->fetched);
      title = building->title;
      stem = building->stem;
      context.tags = building->tags;
      ++pagesBuilding_;
    }
    pool_.post([this, building, fetched = std::move(fetched), title = std::move(title),
                stem = std::move(stem), context = std::move(context)]() mutable {
      BuiltPage built = buildPage(outputDirectory_, fetched, title, stem, context, format_);
      fetched = FetchedNote();
      platform::MutexLock lock(&mutex_);
      bytesHeld_ -= building->bytesHeld;
      building->bytesHeld = 0;
      building->built = std::move(built);
      building->isBuilt = true;
      --pagesBuilding_;
      changed_.signal();
    });
  }

  // Finishes the oldest note: counts it, lists its page and cleans up its
  // import directory.
  void retire() EXCLUDES(mutex_) {
    const std::size_t index = retired_;
    BuiltPage built;
    client::ImporterCalls* connection = nullptr;
    {
      platform::MutexLock lock(&mutex_);
      built = std::move(job(index).built);
      connection = job(index).connection;
      jobs_.pop_front();
      ++retired_;
    }
    summary_.attachments += built.attachments;
    summary_.attachmentBytes += built.attachmentBytes;
    if (!built.status.ok()) {
      platform::MutexLock lock(&mutex_);
      stop(index, built.status.error());
      return;
    }
    ++summary_.notesImported;
    if (built.entry.hasNotice) ++summary_.notesWithNotices;
    for (const PageTag& tag : built.entry.tags)
      tagPages_[tag.name].entries.push_back(entries_.size());
    entries_.push_back(std::move(built.entry));
    progress_.update(retired_);
    {
      platform::MutexLock lock(&mutex_);
      ++callsInFlight_;
    }
    connection->cleanupAsync(items_[index].archiveId, [this, index](Status cleaned) {
      platform::MutexLock lock(&mutex_);
      const bool isNews = answered() || !cleaned.ok();
      if (!cleaned.ok()) stop(index, cleaned.error());
      if (isNews) changed_.signal();
    });
  }

  // The tags of `note` with their pages, each page named the first time
  // its tag comes, so in document order.
  std::vector<PageTag> tagsOf(const records::QXEvernoteNote* note) {
    std::vector<PageTag> tags;
    if (note == nullptr) return tags;
    for (std::string& name : shownTags(note->tags())) {
      TagPage& page = tagPages_[name];
      if (page.fileName.empty()) {
        page.fileName = tagPageNames_.claim(name, pageExtension(OutputFormat::kHtml), "tag");
        page.tag = {.name = name,
                    .url = std::string(kTagFolder) + "/" + percentEncodeSegment(page.fileName)};
      }
      tags.push_back(page.tag);
    }
    return tags;
  }

  // Fetches and names no further note; keeps the failure of the earliest.
  void stop(std::size_t index, const Error& error) REQUIRES(mutex_) {
    isStopped_ = true;
    if (!failure_ || index < failure_->first) failure_.emplace(index, error);
  }

  const std::vector<client::ImporterCalls*> connections_;
  const fs::path outputDirectory_;
  const OutputFormat format_;
  // Owned by the calling thread.
  const std::string notebook_;
  ConvertSummary& summary_;
  ProgressBar& progress_;
  UniqueNames pageNames_;
  std::vector<IndexEntry> entries_;
  // The page of each tag, by the tag's name, and the notes listed on it.
  struct TagPage {
    std::string fileName;  // in kTagFolder
    PageTag tag;
    std::vector<std::size_t> entries;  // in entries_
  };
  std::map<std::string, TagPage> tagPages_;
  UniqueNames tagPageNames_;
  std::span<const records::ImportItem> items_;
  // Notes [0, retired_) are finished, [retired_, submitted_) handed to
  // workers, up to named_ named, up to issued_ fetched or being fetched.
  // Written by the calling thread only.
  std::size_t issued_ = 0;
  std::size_t named_ = 0;
  std::size_t submitted_ = 0;
  std::size_t retired_ = 0;

  platform::Mutex mutex_;
  // Signalled under mutex_ whenever a reply or a page comes in.
  platform::CondVar changed_;
  std::deque<NoteJob> jobs_ GUARDED_BY(mutex_);  // notes [retired_, issued_)
  std::size_t callsInFlight_ GUARDED_BY(mutex_) = 0;
  std::uint64_t bytesHeld_ GUARDED_BY(mutex_) = 0;
  std::size_t notesWithDataInTransit_ GUARDED_BY(mutex_) = 0;
  std::size_t pagesBuilding_ GUARDED_BY(mutex_) = 0;
  bool isStopped_ GUARDED_BY(mutex_) = false;
  std::optional<std::pair<std::size_t, Error>> failure_ GUARDED_BY(mutex_);
  // Last, so that it is stopped first.
  WorkerPool pool_;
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

std::uint64_t ConvertSummary::notesRecovered(records::RecoveryOutcome outcome) const {
  return static_cast<std::uint64_t>(std::count_if(
      recoveryReports.begin(), recoveryReports.end(),
      [&](const records::RecoveryReport& report) { return report.outcome == outcome; }));
}

bool ConvertSummary::hasLostNotes() const {
  return notesRecovered(records::RecoveryOutcome::kDropped) > 0 ||
         notesRecovered(records::RecoveryOutcome::kSkipped) > 0;
}

std::string describeRecoveryReport(const records::RecoveryReport& report) {
  std::string text;
  switch (report.outcome) {
    case records::RecoveryOutcome::kRepaired:
      text = "repaired";
      break;
    case records::RecoveryOutcome::kDropped:
      text = "dropped";
      break;
    case records::RecoveryOutcome::kSkipped:
      text = "skipped damage between notes";
      break;
  }
  text += " at line " + std::to_string(report.line) + ", column " + std::to_string(report.column);
  if (report.title) text += ", note \"" + *report.title + "\"";
  return text + ": " + report.error;
}

ConvertSummary convertExport(client::ImporterCalls& importer, const fs::path& input,
                             const fs::path& outputDirectory, ProgressBar& progress,
                             std::span<client::ImporterCalls* const> moreConnections, bool isStrict,
                             OutputFormat format) {
  const auto started = std::chrono::steady_clock::now();
  ConvertSummary summary;
  summary.input = input;
  const auto finish = [&](std::optional<Error> failure) {
    progress.finish();
    summary.failure = std::move(failure);
    summary.seconds = secondsSince(started);
    return summary;
  };

  std::error_code ec;
  fs::create_directories(outputDirectory, ec);
  if (ec || !fs::is_directory(outputDirectory)) {
    return finish(localError("The output folder could not be made: " +
                                 (ec ? ec.message() : std::string("not a directory")),
                             outputDirectory));
  }

  // Counting and archiving are one call each: a spinner shows they go on.
  std::string size;
  if (const std::uintmax_t bytes = fs::file_size(input, ec); !ec) {
    size = " (" + platform::fileStyleByteCount(static_cast<std::int64_t>(bytes)) + ")";
  }
  const client::Bytes bookmarkData = client::bookmarkDataFromPath(input);
  auto phaseStarted = std::chrono::steady_clock::now();
  Result<std::uint64_t> count = awaitShowing<std::uint64_t>(
      progress, "Counting the notes of " + input.filename().string() + size + "...",
      [&](auto done) {
        if (isStrict) {
          importer.countNotesAsync(bookmarkData, std::move(done));
        } else {
          importer.countNotesRecoveringAsync(bookmarkData, std::move(done));
        }
      });
  summary.countSeconds = secondsSince(phaseStarted);
  if (!count.ok()) return finish(count.error());
  summary.notesCounted = *count;

  phaseStarted = std::chrono::steady_clock::now();
  Result<client::ImporterCalls::ArchiveResult> archive =
      awaitShowing<client::ImporterCalls::ArchiveResult>(
          progress,
          "Reading " + countText(*count, "note", "notes") + " from " + input.filename().string() +
              size + "...",
          [&](auto done) {
            if (isStrict) {
              importer.archiveNotesAsync(bookmarkData, std::move(done));
            } else {
              importer.archiveNotesRecoveringAsync(bookmarkData, std::move(done));
            }
          });
  summary.archiveSeconds = secondsSince(phaseStarted);
  if (!archive.ok()) return finish(archive.error());
  summary.archiveError = archive->error;
  summary.recoveryReports = archive->reports;

  phaseStarted = std::chrono::steady_clock::now();
  std::optional<Error> failure;
  {
    std::vector<client::ImporterCalls*> connections = {&importer};
    connections.insert(connections.end(), moreConnections.begin(), moreConnections.end());
    ExportConverter converter(std::move(connections), outputDirectory, summary, progress,
                              notebookName(input), format);
    progress.start(archive->items.size());
    failure = converter.convert(archive->items);
    // The index lists whatever was converted, also after a failure.
    if (Status written = converter.writeIndex(input); !written.ok() && !failure) {
      failure = written.error();
    }
  }
  summary.pagesSeconds = secondsSince(phaseStarted);
  return finish(std::move(failure));
}

}  // namespace scriva::cli
