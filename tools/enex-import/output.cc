// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/output.h"

#include <filesystem>

#include "enex-import/text.h"
#include "host/md5.h"
#include "platform/byte_count.h"

namespace scriva::cli {
namespace {

// An absent date is written as JSON null; a present one as the text `rfc3339` gives for it, passed
// through `jsonStringOrNull`.
Json dateJson(const std::optional<platform::Date>& date) {
  return jsonStringOrNull(date ? rfc3339(*date) : std::nullopt);
}

// No error gives null rather than an object. The description is the readable wording from
// `describeError`, written beside the raw domain and code.
Json errorJson(const std::optional<Error>& error) {
  if (!error) return nullptr;
  return {{"domain", error->domain}, {"code", error->code}, {"description", describeError(*error)}};
}

// {"name": "text", ...} in name order.
Json attributesJson(const records::Attributes& attributes) {
  // Starts as an empty object, not null, so an attribute map with no entries still writes {}; key
  // order follows iteration over `records::Attributes`.
  Json json = Json::object();
  for (const auto& [name, text] : attributes) json[name] = text;
  return json;
}

// Always an array, empty when the conversion needed no recovery; each outcome is written as its
// name, not its enum number.
Json recoveryJson(const std::vector<records::RecoveryReport>& reports) {
  Json array = Json::array();
  for (const records::RecoveryReport& report : reports) {
    array.push_back({{"outcome", std::string(records::recoveryOutcomeName(report.outcome))},
                     {"title", jsonStringOrNull(report.title)},
                     {"line", report.line},
                     {"column", report.column},
                     {"error", report.error}});
  }
  return array;
}

Json resourceJson(const records::QXEvernoteResource* resource) {
  // A null resource pointer becomes JSON null, which is also what `writeResourceJson` then stores.
  if (!resource) return nullptr;
  Json data = nullptr;
  // "data" stays null when the resource holds no bytes; otherwise its length and an MD5 computed
  // here over the bytes, separate from the "md5Hash" the export itself recorded.
  if (const auto& bytes = resource->data()) {
    data = {{"length", static_cast<std::uint64_t>(bytes->size())}, {"md5", host::md5(*bytes)}};
  }
  Json json = {{"isAttachment", resource->isAttachment()},
               {"mime", jsonStringOrNull(resource->mime())},
               {"fileName", jsonStringOrNull(resource->fileName())},
               {"data", std::move(data)},
               {"md5Hash", jsonStringOrNull(resource->md5Hash())},
               {"imageWidth", jsonNumber(resource->imageWidth())},
               {"imageHeight", jsonNumber(resource->imageHeight())},
               {"duration", jsonNumber(resource->duration())}};
  // The "attributes" key is added only when the resource has attributes; otherwise it is left out
  // entirely rather than written as null.
  if (const auto& attributes = resource->attributes()) {
    json["attributes"] = attributesJson(*attributes);
  }
  return json;
}

Json noteJson(const records::QXEvernoteNote* note) {
  if (!note) return nullptr;
  // "resources" is null when the note has no resource list, and an array (possibly empty) when it
  // has one; each entry goes through `resourceJson`.
  Json resources = nullptr;
  if (const auto& noteResources = note->resources()) {
    resources = Json::array();
    for (const auto& resource : *noteResources) resources.push_back(resourceJson(resource.get()));
  }
  Json json = {{"title", jsonStringOrNull(note->title())},
               {"content", jsonStringOrNull(note->content())},
               {"created", dateJson(note->created())},
               {"updated", dateJson(note->updated())},
               {"resources", std::move(resources)}};
  // Unlike title and content, which become null when absent, "tags" and "attributes" are omitted
  // when the note lacks them.
  if (const auto& tags = note->tags()) json["tags"] = *tags;
  if (const auto& attributes = note->attributes()) json["attributes"] = attributesJson(*attributes);
  return json;
}

Json itemJson(const records::ImportItem& item) {
  // "noteId" and "resourceIds" appear only when the item carries them; "archiveId" is always
  // present.
  Json json = {{"archiveId", item.archiveId}};
  if (item.noteId) json["noteId"] = *item.noteId;
  if (item.resourceIds) json["resourceIds"] = *item.resourceIds;
  return json;
}

// The exact count with its singular or plural word, then the file-size style form in parentheses;
// the count is cast to the signed type `platform::fileStyleByteCount` takes.
std::string sizeText(std::uint64_t bytes) {
  return countText(bytes, "byte", "bytes") + " (" +
         platform::fileStyleByteCount(static_cast<std::int64_t>(bytes)) + ")";
}

// Absent text reads "(none)" in every person-facing form below.
std::string orNone(const std::optional<std::string>& text) { return text ? *text : "(none)"; }

std::string dateText(const std::optional<platform::Date>& date) {
  return date ? readableDate(*date) : "(none)";
}

}  // namespace

// Each writer replaces the writer's whole value with one freshly built JSON tree.
void writeErrorJson(JsonWriter& json, const std::optional<Error>& error) {
  json.value = errorJson(error);
}

void writeResourceJson(JsonWriter& json, const records::QXEvernoteResource* resource) {
  json.value = resourceJson(resource);
}

void writeNoteJson(JsonWriter& json, const records::QXEvernoteNote* note) {
  json.value = noteJson(note);
}

void writeArchiveJson(JsonWriter& json, const std::vector<records::ImportItem>& items,
                      const std::optional<Error>& error) {
  // "items" is an array even when nothing was archived, and "error" is null when the archive step
  // did not stop early.
  Json itemsJson = Json::array();
  for (const records::ImportItem& item : items) itemsJson.push_back(itemJson(item));
  json.value = {{"items", std::move(itemsJson)}, {"error", errorJson(error)}};
}

// "notesNotImported" is the value derived by `ConvertSummary`; the index path is made absolute and
// lexically normalised, or null when no index was written.
void writeSummaryJson(JsonWriter& json, const ConvertSummary& summary) {
  json.value = {
      {"file", summary.input.string()},
      {"notesCounted", summary.notesCounted},
      {"notesImported", summary.notesImported},
      {"notesNotImported", summary.notesNotImported()},
      {"notesWithNotices", summary.notesWithNotices},
      {"attachments", summary.attachments},
      {"attachmentBytes", summary.attachmentBytes},
      {"seconds", jsonNumber(summary.seconds)},
      {"phaseSeconds",
       {{"count", jsonNumber(summary.countSeconds)},
        {"archive", jsonNumber(summary.archiveSeconds)},
        {"pages", jsonNumber(summary.pagesSeconds)}}},
      {"error", errorJson(summary.archiveError)},
      {"failure", errorJson(summary.failure)},
      {"recovery", recoveryJson(summary.recoveryReports)},
      {"index", summary.index
                    ? Json(std::filesystem::absolute(*summary.index).lexically_normal().string())
                    : Json(nullptr)}};
}

std::string resourceText(const records::QXEvernoteResource* resource) {
  // A null resource yields this one-line notice instead of fields, so the caller can print it
  // unchanged.
  if (!resource) return "No such resource record (each record can be fetched once).\n";
  std::string text;
  text += "MIME type:     " + orNone(resource->mime()) + "\n";
  text += "File name:     " + orNone(resource->fileName()) + "\n";
  // The MD5 is computed over the data here, as in `resourceJson`, and shown beside the hash the
  // export recorded on the next line.
  if (const auto& data = resource->data()) {
    text += "Data:          " + sizeText(data->size()) + ", MD5 " + host::md5(*data) + "\n";
  } else {
    text += "Data:          (none)\n";
  }
  text += "MD5 hash:      " + orNone(resource->md5Hash()) + "\n";
  // Image size and duration lines are printed for every resource, whatever `shortestNumber` makes
  // of its values.
  text += "Image size:    " + shortestNumber(resource->imageWidth()) + " x " +
          shortestNumber(resource->imageHeight()) + "\n";
  text += "Duration:      " + shortestNumber(resource->duration()) + " s\n";
  text += std::string("Is attachment: ") + (resource->isAttachment() ? "yes" : "no") + "\n";
  if (const auto& attributes = resource->attributes()) {
    text += "Attributes:\n";
    for (const auto& [name, value] : *attributes) text += "  " + name + ": " + value + "\n";
  }
  return text;
}

std::string noteText(const records::QXEvernoteNote* note) {
  if (!note) return "No such note record (each record can be fetched once).\n";
  std::string text;
  text += "Title:     " + orNone(note->title()) + "\n";
  text += "Created:   " + dateText(note->created()) + "\n";
  text += "Updated:   " + dateText(note->updated()) + "\n";
  // The tags line appears only when the note has a tag list; tags are joined with ", " and printed
  // as stored, with no trimming or deduplication.
  if (const auto& tags = note->tags()) {
    std::string list;
    for (const std::string& tag : *tags) list += (list.empty() ? "" : ", ") + tag;
    text += "Tags:      " + list + "\n";
  }
  if (const auto& attributes = note->attributes()) {
    text += "Attributes:\n";
    for (const auto& [name, value] : *attributes) text += "  " + name + ": " + value + "\n";
  }
  if (const auto& resources = note->resources()) {
    text += "Resources: " + std::to_string(resources->size()) + "\n";
    for (const auto& resource : *resources) {
      // Each resource block is nested under "Resources:" by prefixing every one of its lines with
      // two spaces. This relies on `resourceText` ending each line, the last included, with '\n';
      // each pass takes one line with its newline and moves past it.
      std::string entry = resourceText(resource.get());
      std::string indented;
      for (std::size_t start = 0; start < entry.size();) {
        const std::size_t end = entry.find('\n', start);
        indented += "  " + entry.substr(start, end - start + 1);
        start = end + 1;
      }
      text += indented;
    }
  }
  // Content is printed raw, unrendered, as the last field.
  text += "Content:\n" + orNone(note->content()) + "\n";
  return text;
}

std::string archiveText(const std::vector<records::ImportItem>& items,
                        const std::optional<Error>& error) {
  // `countText` is given both the singular and the plural word, so the heading agrees with the
  // number of items.
  std::string text = countText(items.size(), "note", "notes") + " archived\n";
  for (const records::ImportItem& item : items) {
    text += "archive " + item.archiveId + "  note " + orNone(item.noteId) + "\n";
    // An item without resource ids lists none, through an empty vector in place of the absent one.
    for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>{})) {
      text += "  resource " + id + "\n";
    }
  }
  // The stop is worded by `describeArchiveStop`, with the raw domain and code appended in brackets
  // for reference.
  if (error) {
    text += describeArchiveStop(*error) + " [" + error->domain + " " + std::to_string(error->code) +
            "]\nThe notes listed are those before that point.\n";
  }
  return text;
}

std::string summaryText(const ConvertSummary& summary) {
  std::string text = "Converted " + summary.input.filename().string() + " in " +
                     readableDuration(summary.seconds) + "\n";
  text += "  notes counted       " + std::to_string(summary.notesCounted) + "\n";
  text += "  notes imported      " + std::to_string(summary.notesImported) + "\n";
  text += "  notes not imported  " + std::to_string(summary.notesNotImported()) + "\n";
  text += "  attachments         " + std::to_string(summary.attachments) + ", " +
          sizeText(summary.attachmentBytes) + "\n";
  text += "  time                counting " + readableDuration(summary.countSeconds) +
          ", archive " + readableDuration(summary.archiveSeconds) + ", pages " +
          readableDuration(summary.pagesSeconds) + "\n";
  // Repaired and dropped counts appear only when there was at least one recovery report.
  if (!summary.recoveryReports.empty()) {
    text += "  notes repaired      " +
            std::to_string(summary.notesRecovered(records::RecoveryOutcome::kRepaired)) + "\n";
    text += "  notes dropped       " +
            std::to_string(summary.notesRecovered(records::RecoveryOutcome::kDropped)) + "\n";
  }
  if (summary.notesWithNotices > 0) {
    text += "  pages with a notice " + std::to_string(summary.notesWithNotices) +
            " (missing or damaged content or attachments; see each page)\n";
  }
  if (summary.archiveError) {
    text +=
        describeArchiveStop(*summary.archiveError) + "\nEvery note before that point is kept.\n";
  }
  if (!summary.recoveryReports.empty()) {
    text += "The export is not well-formed:\n";
    for (const records::RecoveryReport& report : summary.recoveryReports) {
      text += "  " + describeRecoveryReport(report) + "\n";
    }
  }
  if (summary.index) {
    // Only an index with the exact extension ".md" gets the Markdown wording; any other index is
    // taken as an HTML page to open in a browser.
    const bool isMarkdown = summary.index->extension() == ".md";
    text += "Open " + std::filesystem::absolute(*summary.index).lexically_normal().string() +
            (isMarkdown ? " in a note app or a Markdown viewer.\n" : " in a browser.\n");
  }
  return text;
}

}  // namespace scriva::cli
