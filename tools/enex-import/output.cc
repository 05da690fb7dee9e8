// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/output.h"

#include <filesystem>

#include "enex-import/text.h"
#include "host/md5.h"
#include "platform/byte_count.h"

namespace scriva::cli {
namespace {

void writeDate(JsonWriter& json, const std::optional<platform::Date>& date) {
  json.stringOrNull(date ? rfc3339(*date) : std::nullopt);
}

std::string sizeText(std::uint64_t bytes) {
  return countText(bytes, "byte", "bytes") + " (" +
         platform::fileStyleByteCount(static_cast<std::int64_t>(bytes)) + ")";
}

std::string orNone(const std::optional<std::string>& text) { return text ? *text : "(none)"; }

std::string dateText(const std::optional<platform::Date>& date) {
  return date ? readableDate(*date) : "(none)";
}

}  // namespace

void writeErrorJson(JsonWriter& json, const std::optional<Error>& error) {
  if (!error) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("domain");
  json.string(error->domain);
  json.key("code");
  json.integer(error->code);
  json.key("description");
  json.string(describeError(*error));
  json.endObject();
}

void writeResourceJson(JsonWriter& json, const records::QXEvernoteResource* resource) {
  if (!resource) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("isAttachment");
  json.boolean(resource->isAttachment());
  json.key("mime");
  json.stringOrNull(resource->mime());
  json.key("fileName");
  json.stringOrNull(resource->fileName());
  json.key("data");
  if (const auto& data = resource->data()) {
    json.beginObject();
    json.key("length");
    json.integer(static_cast<std::uint64_t>(data->size()));
    json.key("md5");
    json.string(host::md5(*data));
    json.endObject();
  } else {
    json.null();
  }
  json.key("md5Hash");
  json.stringOrNull(resource->md5Hash());
  json.key("imageWidth");
  json.number(resource->imageWidth());
  json.key("imageHeight");
  json.number(resource->imageHeight());
  json.key("duration");
  json.number(resource->duration());
  json.endObject();
}

void writeNoteJson(JsonWriter& json, const records::QXEvernoteNote* note) {
  if (!note) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("title");
  json.stringOrNull(note->title());
  json.key("content");
  json.stringOrNull(note->content());
  json.key("created");
  writeDate(json, note->created());
  json.key("updated");
  writeDate(json, note->updated());
  json.key("resources");
  if (const auto& resources = note->resources()) {
    json.beginArray();
    for (const auto& resource : *resources) writeResourceJson(json, resource.get());
    json.endArray();
  } else {
    json.null();
  }
  json.endObject();
}

void writeArchiveJson(JsonWriter& json, const std::vector<records::ImportItem>& items,
                      const std::optional<Error>& error) {
  json.beginObject();
  json.key("items");
  json.beginArray();
  for (const records::ImportItem& item : items) {
    json.beginObject();
    json.key("archiveId");
    json.string(item.archiveId);
    if (item.noteId) {
      json.key("noteId");
      json.string(*item.noteId);
    }
    if (item.resourceIds) {
      json.key("resourceIds");
      json.beginArray();
      for (const std::string& id : *item.resourceIds) json.string(id);
      json.endArray();
    }
    json.endObject();
  }
  json.endArray();
  json.key("error");
  writeErrorJson(json, error);
  json.endObject();
}

void writeSummaryJson(JsonWriter& json, const ConvertSummary& summary) {
  json.beginObject();
  json.key("file");
  json.string(summary.input.string());
  json.key("notesCounted");
  json.integer(summary.notesCounted);
  json.key("notesImported");
  json.integer(summary.notesImported);
  json.key("notesNotImported");
  json.integer(summary.notesNotImported());
  json.key("notesWithNotices");
  json.integer(summary.notesWithNotices);
  json.key("attachments");
  json.integer(summary.attachments);
  json.key("attachmentBytes");
  json.integer(summary.attachmentBytes);
  json.key("seconds");
  json.number(summary.seconds);
  json.key("error");
  writeErrorJson(json, summary.parseError);
  json.key("failure");
  writeErrorJson(json, summary.failure);
  json.key("index");
  if (summary.index) {
    json.string(std::filesystem::absolute(*summary.index).lexically_normal().string());
  } else {
    json.null();
  }
  json.endObject();
}

std::string resourceText(const records::QXEvernoteResource* resource) {
  if (!resource) return "No such resource record (each record can be fetched once).\n";
  std::string text;
  text += "MIME type:     " + orNone(resource->mime()) + "\n";
  text += "File name:     " + orNone(resource->fileName()) + "\n";
  if (const auto& data = resource->data()) {
    text += "Data:          " + sizeText(data->size()) + ", MD5 " + host::md5(*data) + "\n";
  } else {
    text += "Data:          (none)\n";
  }
  text += "MD5 hash:      " + orNone(resource->md5Hash()) + "\n";
  text += "Image size:    " + shortestNumber(resource->imageWidth()) + " x " +
          shortestNumber(resource->imageHeight()) + "\n";
  text += "Duration:      " + shortestNumber(resource->duration()) + " s\n";
  text += std::string("Is attachment: ") + (resource->isAttachment() ? "yes" : "no") + "\n";
  return text;
}

std::string noteText(const records::QXEvernoteNote* note) {
  if (!note) return "No such note record (each record can be fetched once).\n";
  std::string text;
  text += "Title:     " + orNone(note->title()) + "\n";
  text += "Created:   " + dateText(note->created()) + "\n";
  text += "Updated:   " + dateText(note->updated()) + "\n";
  if (const auto& resources = note->resources()) {
    text += "Resources: " + std::to_string(resources->size()) + "\n";
    for (const auto& resource : *resources) {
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
  text += "Content:\n" + orNone(note->content()) + "\n";
  return text;
}

std::string archiveText(const std::vector<records::ImportItem>& items,
                        const std::optional<Error>& error) {
  std::string text = countText(items.size(), "note", "notes") + " archived\n";
  for (const records::ImportItem& item : items) {
    text += "archive " + item.archiveId + "  note " + orNone(item.noteId) + "\n";
    for (const std::string& id : item.resourceIds.value_or(std::vector<std::string>{})) {
      text += "  resource " + id + "\n";
    }
  }
  if (error) {
    text += "The parse stopped at an error: " + describeError(*error) + " [" + error->domain + " " +
            std::to_string(error->code) + "]\n";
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
  if (summary.notesWithNotices > 0) {
    text += "  pages with a notice " + std::to_string(summary.notesWithNotices) +
            " (missing or damaged content or attachments; see each page)\n";
  }
  if (summary.parseError) {
    text += "The export could not be read to its end: " + describeError(*summary.parseError) +
            "\nEvery note before that point is kept.\n";
  }
  if (summary.index) {
    text += "Open " + std::filesystem::absolute(*summary.index).lexically_normal().string() +
            " in a browser.\n";
  }
  return text;
}

}  // namespace scriva::cli
