// Copyright 2026 The Scriva Importer Authors.
//
// What the subcommands print: the JSON forms (--json) and the forms for a
// person, of records, archive replies and the summary of `convert`. Pure
// functions of their arguments; any thread may call them, each with its own
// JsonWriter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "enex-import/convert.h"
#include "enex-import/json.h"
#include "platform/status.h"
#include "records/evernote_note.h"
#include "records/import_item.h"

namespace scriva::cli {

// {"domain": s, "code": n, "description": s}, or null.
void writeErrorJson(JsonWriter& json, const std::optional<Error>& error);
// {"isAttachment", "mime", "fileName", "data", "md5Hash", "imageWidth",
// "imageHeight", "duration"}, "data" being null or {"length", "md5"} with
// the MD5 computed here, then "attributes" (an object of strings, by name)
// when the resource has any; null for an absent resource.
void writeResourceJson(JsonWriter& json, const records::QXEvernoteResource* resource);
// {"title", "content", "created", "updated", "resources"}, then "tags" (an
// array of strings) and "attributes" (an object of strings, by name) when
// the note has them; null for an absent note.
void writeNoteJson(JsonWriter& json, const records::QXEvernoteNote* note);
// {"items": [...], "error": ...}, each item with "archiveId", "noteId" and
// "resourceIds" only when present.
void writeArchiveJson(JsonWriter& json, const std::vector<records::ImportItem>& items,
                      const std::optional<Error>& error);
// The summary of `convert`.
void writeSummaryJson(JsonWriter& json, const ConvertSummary& summary);

std::string resourceText(const records::QXEvernoteResource* resource);
std::string noteText(const records::QXEvernoteNote* note);
std::string archiveText(const std::vector<records::ImportItem>& items,
                        const std::optional<Error>& error);
std::string summaryText(const ConvertSummary& summary);

}  // namespace scriva::cli
