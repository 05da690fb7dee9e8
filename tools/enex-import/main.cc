// Copyright 2026 The Scriva Importer Authors.
//
// enex-import: the command-line client of the importer service. Each
// subcommand makes one or more calls through the client library and prints
// the reply, as JSON with --json or for a person otherwise; `convert` runs
// a whole import into a folder of HTML pages.
//
// Exit status: 0 on success (an absent result is a success); 1 for a usage
// error, a connection failure, an unreadable or unwritable file, or an
// `archive` or `convert` whose archive run stopped at an error (a parse
// error of the export, or a note the importer could not store).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/importer_client.h"
#include "enex-import/convert.h"
#include "enex-import/endpoint.h"
#include "enex-import/json.h"
#include "enex-import/output.h"
#include "enex-import/progress.h"
#include "enex-import/text.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace scriva::cli {
namespace {

namespace fs = std::filesystem;
using client::ImporterConnection;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

struct GlobalOptions {
  std::string socket;
  bool isJson = false;
};

int fail(const std::string& message) {
  std::cerr << "enex-import: " << message << "\n";
  return kFailure;
}

// Fails unless `file` can be opened for reading and is a regular file: the
// service would only report such a file as holding no notes. O_NONBLOCK: a
// FIFO is refused at once instead of waiting for a writer.
Status checkReadableFile(const fs::path& file) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Error::fromErrno(errno, file.string());
  struct stat status {};
  const bool isRegular = ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode);
  if (!isRegular) {
    Error error = Error::fromErrno(EINVAL, file.string());
    error.localizedDescription = "not a regular file";
    return error;
  }
  return Status::OK();
}

int failToRead(const fs::path& file, const Status& status) {
  return fail("cannot read " + file.string() + ": " + status.error().localizedDescription);
}

// The text of `file`, or of standard input when `file` is empty or "-".
Result<std::string> readInput(const std::string& file) {
  std::ostringstream text;
  if (file.empty() || file == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) return Error::fromErrno(EIO, "standard input");
    return text.str();
  }
  if (Status readable = checkReadableFile(file); !readable.ok()) return readable.error();
  std::ifstream in(file, std::ios::binary);
  text << in.rdbuf();
  if (in.bad()) return Error::fromErrno(EIO, file);
  return text.str();
}

// Connects to the service: at --socket when given (which must be
// listening), else at the per-user endpoint, starting the service there
// when nothing listens yet.
Result<std::shared_ptr<ImporterConnection>> connect(const GlobalOptions& options) {
  if (!options.socket.empty()) return ImporterConnection::connect(options.socket);
  Result<fs::path> endpoint = client::defaultEndpoint();
  if (!endpoint.ok()) endpoint = privateEndpoint();
  if (!endpoint.ok()) return endpoint.error();
  return ImporterConnection::connectStartingService(*endpoint, client::defaultServiceExecutable());
}

int failToConnect(const Error& error) {
  return fail("cannot reach the importer service: " + describeError(error));
}

int failedCall(const Error& error) {
  return fail("the call to the importer service failed: " + describeError(error));
}

void printJson(const JsonWriter& json) { std::cout << json.text(); }

int runCount(const GlobalOptions& options, const fs::path& file) {
  if (Status readable = checkReadableFile(file); !readable.ok()) return failToRead(file, readable);
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  Result<std::uint64_t> count = (*connection)->countNotes(client::bookmarkDataFromPath(file));
  if (!count.ok()) return failedCall(count.error());
  if (options.isJson) {
    std::cout << *count << "\n";
  } else {
    std::cout << countText(*count, "note", "notes") << " in " << file.string() << "\n";
  }
  return kSuccess;
}

int runArchive(const GlobalOptions& options, const fs::path& file) {
  if (Status readable = checkReadableFile(file); !readable.ok()) return failToRead(file, readable);
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  auto archive = (*connection)->archiveNotes(client::bookmarkDataFromPath(file));
  if (!archive.ok()) return failedCall(archive.error());
  if (options.isJson) {
    JsonWriter json;
    writeArchiveJson(json, archive->items, archive->error);
    printJson(json);
  } else {
    std::cout << archiveText(archive->items, archive->error);
  }
  // The reply is printed whole either way; an error means notes are missing.
  return archive->error ? kFailure : kSuccess;
}

int runNote(const GlobalOptions& options, const std::string& archiveId, const std::string& noteId) {
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  auto note = (*connection)->fetchNote(archiveId, noteId);
  if (!note.ok()) return failedCall(note.error());
  if (options.isJson) {
    JsonWriter json;
    writeNoteJson(json, note->get());
    printJson(json);
  } else {
    std::cout << noteText(note->get());
  }
  return kSuccess;
}

int runResource(const GlobalOptions& options, const std::string& archiveId,
                const std::string& resourceId, const std::string& savePath) {
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  auto resource = (*connection)->fetchResource(archiveId, resourceId);
  if (!resource.ok()) return failedCall(resource.error());
  // The fetch has deleted the record: save first, so that a failure to
  // print never loses the bytes.
  int status = kSuccess;
  if (!savePath.empty()) {
    const records::QXEvernoteResource* record = resource->get();
    if (!record || !record->data()) {
      std::cerr << "enex-import: nothing saved: the resource "
                << (record ? "has no data" : "record does not exist") << "\n";
    } else if (Status saved = platform::writeFile(
                   savePath, *record->data(), {platform::WriteOptions::Existing::kOverwrite, 0666});
               !saved.ok()) {
      status = fail("cannot write " + savePath + ": " + saved.error().localizedDescription);
    }
  }
  if (options.isJson) {
    JsonWriter json;
    writeResourceJson(json, resource->get());
    printJson(json);
  } else {
    std::cout << resourceText(resource->get());
  }
  return status;
}

int runCleanup(const GlobalOptions& options, const std::string& archiveId) {
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  if (Status done = (*connection)->cleanup(archiveId); !done.ok()) return failedCall(done.error());
  if (!options.isJson)
    std::cout << "Removed the import directory of " << archiveId << ", if any.\n";
  return kSuccess;
}

// `html` and `title`: one string in, one string or absent out.
int runTextCall(const GlobalOptions& options, const std::string& file, bool isTitle) {
  Result<std::string> input = readInput(file);
  if (!input.ok())
    return fail("cannot read " + (file.empty() ? "standard input" : file) + ": " +
                input.error().localizedDescription);
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  auto reply = isTitle ? (*connection)->titleFromHtml(*input) : (*connection)->htmlFromEnml(*input);
  if (!reply.ok()) return failedCall(reply.error());
  if (options.isJson) {
    JsonWriter json;
    json.stringOrNull(*reply);
    printJson(json);
  } else if (*reply) {
    std::cout << **reply << "\n";
  } else {
    std::cerr << (isTitle ? "No title: the document has no title element.\n"
                          : "No HTML: the input has no en-note element, or breaks off before "
                            "it.\n");
  }
  return kSuccess;
}

int runConvert(const GlobalOptions& options, const fs::path& file, fs::path outputDirectory,
               bool isStrict, OutputFormat format) {
  if (Status readable = checkReadableFile(file); !readable.ok()) return failToRead(file, readable);
  if (outputDirectory.empty()) outputDirectory = file.stem();
  auto connection = connect(options);
  if (!connection.ok()) return failToConnect(connection.error());
  // The bar goes to the terminal, and not when the output is kept.
  ProgressBar progress(stderr, ProgressBar::isTerminal(stderr) && ProgressBar::isTerminal(stdout));
  // More connections let the service work on several notes at once (it
  // serves each on a thread of its own, so one note's file system waits do
  // not hold up the next): one per core, two to four. Without them, the one
  // connection serves every note.
  const unsigned cores = std::thread::hardware_concurrency();
  std::vector<std::shared_ptr<ImporterConnection>> more;
  std::vector<client::ImporterCalls*> moreConnections;
  for (unsigned i = 1; i < std::clamp(cores, 2u, 4u); ++i) {
    Result<std::shared_ptr<ImporterConnection>> another = connect(options);
    if (!another.ok()) break;
    more.push_back(*another);
    moreConnections.push_back(another->get());
  }
  const ConvertSummary summary = convertExport(**connection, file, outputDirectory, progress,
                                               moreConnections, isStrict, format);
  if (options.isJson) {
    JsonWriter json;
    writeSummaryJson(json, summary);
    printJson(json);
  } else {
    std::cout << summaryText(summary);
  }
  if (summary.failure) {
    return fail("the conversion stopped: " + describeError(*summary.failure) +
                "\nThe notes converted before that point are kept and listed in the index.");
  }
  // A note dropped from a damaged export is a loss too; notes repaired are
  // not.
  return summary.archiveError || summary.hasLostNotes() ? kFailure : kSuccess;
}

int run(int argc, char** argv) {
  CLI::App app{"Imports Evernote exports (ENEX) through the Scriva importer service.",
               "enex-import"};
  app.require_subcommand(1);
  app.fallthrough();  // the global options may also follow the subcommand
  GlobalOptions options;
  app.add_option("--socket", options.socket,
                 "Endpoint of a running importer service (default: $SCRIVA_IMPORTER_SOCKET, "
                 "else $XDG_RUNTIME_DIR/scriva/importer.sock, else a private folder in /tmp; "
                 "the service is started there when needed)")
      ->type_name("PATH");
  app.add_flag("--json", options.isJson, "Print results as JSON");

  std::string file, archiveId, recordId, savePath, outputDirectory;
  std::string format = "html";

  CLI::App* count = app.add_subcommand("count", "Count the notes of an export");
  count->add_option("FILE", file, "The ENEX file")->required();

  CLI::App* archive =
      app.add_subcommand("archive", "Archive every note of an export, listing the import items");
  archive->add_option("FILE", file, "The ENEX file")->required();

  CLI::App* note = app.add_subcommand("note", "Fetch (and remove) one archived note record");
  note->add_option("ARCHIVE_ID", archiveId, "The item's archiveId")->required();
  note->add_option("NOTE_ID", recordId, "The item's noteId")->required();

  CLI::App* resource =
      app.add_subcommand("resource", "Fetch (and remove) one archived resource record");
  resource->add_option("ARCHIVE_ID", archiveId, "The item's archiveId")->required();
  resource->add_option("RESOURCE_ID", recordId, "One of the item's resourceIds")->required();
  resource->add_option("--save", savePath, "Write the resource's data bytes to PATH")
      ->type_name("PATH");

  CLI::App* cleanup = app.add_subcommand("cleanup", "Remove one note's import directory");
  cleanup->add_option("ARCHIVE_ID", archiveId, "The item's archiveId")->required();

  CLI::App* html = app.add_subcommand("html", "Convert ENML to HTML");
  html->add_option("FILE", file, "The ENML file (default: standard input)");

  CLI::App* title = app.add_subcommand("title", "Take the title of an HTML document");
  title->add_option("FILE", file, "The HTML file (default: standard input)");

  CLI::App* convert = app.add_subcommand(
      "convert",
      "Import a whole export into a folder of HTML pages (or Markdown files) with an index");
  convert->add_option("FILE", file, "The ENEX file")->required();
  convert
      ->add_option("-o,--output", outputDirectory,
                   "Folder for the pages (default: the export's name without extension)")
      ->type_name("DIR");
  bool isStrict = false;
  convert->add_flag("--strict", isStrict,
                    "Stop at the first part of the export that is not well-formed, instead of "
                    "repairing or dropping the note and reading on");
  convert
      ->add_option("--format", format,
                   "html: pages for a browser (the default); markdown: Markdown files with front "
                   "matter, a folder that note apps open")
      ->check(CLI::IsMember({"html", "markdown"}))
      ->type_name("FORMAT");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports an unknown command only as a missing one.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      return fail("unknown command '" + app.remaining().front() +
                  "'; run enex-import --help for the commands");
    }
    return app.exit(error) == 0 ? kSuccess : kFailure;
  }

  if (count->parsed()) return runCount(options, file);
  if (archive->parsed()) return runArchive(options, file);
  if (note->parsed()) return runNote(options, archiveId, recordId);
  if (resource->parsed()) return runResource(options, archiveId, recordId, savePath);
  if (cleanup->parsed()) return runCleanup(options, archiveId);
  if (html->parsed()) return runTextCall(options, file, /*isTitle=*/false);
  if (title->parsed()) return runTextCall(options, file, /*isTitle=*/true);
  if (convert->parsed()) {
    return runConvert(options, file, outputDirectory, isStrict,
                      format == "markdown" ? OutputFormat::kMarkdown : OutputFormat::kHtml);
  }
  return kFailure;
}

}  // namespace
}  // namespace scriva::cli

int main(int argc, char** argv) { return scriva::cli::run(argc, argv); }
