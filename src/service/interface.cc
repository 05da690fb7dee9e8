// Copyright 2026 The Scriva Importer Authors.
#include "service/interface.h"

#include <cerrno>
#include <utility>

namespace scriva::service {

namespace cbor = platform::cbor;
namespace ipc = platform::ipc;
using ipc::ValueType;

namespace {

Error badValue(std::string what) {
  Error error = Error::fromErrno(EBADMSG);
  error.details = std::move(what);
  return error;
}

Result<ImportItem> importItemFrom(const cbor::Value& value) {
  const cbor::Map* map = value.get<cbor::Map>();
  if (!map) return badValue("an import item is not a map");
  ImportItem item;
  bool sawArchiveId = false;
  for (const auto& [key, entry] : *map) {
    const std::string* text = entry.get<std::string>();
    if (key == "archiveId" && text) {
      item.archiveId = *text;
      sawArchiveId = true;
    } else if (key == "noteId" && text) {
      item.noteId = *text;
    } else if (key == "resourceIds" && entry.get<cbor::Array>()) {
      item.resourceIds.emplace();
      for (const cbor::Value& id : *entry.get<cbor::Array>()) {
        if (!id.get<std::string>()) return badValue("a resource id is not text");
        item.resourceIds->push_back(*id.get<std::string>());
      }
    } else {
      return badValue("an import item holds an unexpected \"" + key + "\"");
    }
  }
  if (!sawArchiveId) return badValue("an import item has no archiveId");
  return item;
}

// The shape of a nested record, without decoding it: tag 27 around
// [className, map]. The client decodes it in full, under restricted
// reading, when it turns the reply into a record.
ValueType nestedRecord(std::string className) {
  return ValueType::custom(className, [className](const cbor::Value& value) -> Status {
    const cbor::Tagged* tagged = value.get<cbor::Tagged>();
    const cbor::Array* pair = tagged && tagged->tag == cbor::kTagObject
                                  ? tagged->item->get<cbor::Array>()
                                  : nullptr;
    if (!pair || pair->size() != 2 || (*pair)[0].get<std::string>() == nullptr ||
        *(*pair)[0].get<std::string>() != className || !(*pair)[1].get<cbor::Map>()) {
      return badValue("not a " + className + " record");
    }
    return Status::OK();
  });
}

}  // namespace

std::shared_ptr<const ipc::Interface> importerInterface() {
  const ValueType text = ValueType::string().orAbsent();
  const ValueType bookmark = ValueType::bytes().orAbsent();
  const ValueType items = ValueType::custom("array of import items", [](const cbor::Value& value) {
    return importItemsFrom(value).status();
  });
  const ValueType error = ValueType::custom("error", [](const cbor::Value& value) {
                            return optionalErrorFrom(value).status();
                          }).orAbsent();
  std::vector<ipc::Operation> operations = {
      {"parseHTMLStringFromEvernoteContentString:completionBlock:", {text}, {text}},
      {"countEvernoteNotesFromBookmarkData:completionBlock:", {bookmark},
       {ValueType::unsignedInteger()}},
      {"parseTitleFromHTMLString:completionBlock:", {text}, {text}},
      {"archiveEvernoteNotesFromBookmarkData:completionBlock:", {bookmark}, {items, error}},
      {"unarchiveEvernoteNoteFromArchiveId:noteArchiveId:completionBlock:", {text, text},
       {nestedRecord(QXEvernoteNote::kClassName).orAbsent()}},
      {"unarchiveEvernoteResourceFromArchiveId:resourceArchiveId:completionBlock:", {text, text},
       {nestedRecord(QXEvernoteResource::kClassName).orAbsent()}},
      {"cleanupArchiveId:completionBlock:", {text}, {}},
  };
  return std::make_shared<const ipc::Interface>("ScrivaImporterProtocol", std::move(operations));
}

void writeOptionalText(cbor::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.text(*text);
  } else {
    writer.null();
  }
}

void writeOptionalBytes(cbor::Writer& writer, const std::optional<Bytes>& bytes) {
  if (bytes) {
    writer.bytes(*bytes);
  } else {
    writer.null();
  }
}

void writeImportItems(cbor::Writer& writer, const std::vector<ImportItem>& items) {
  writer.arrayHeader(items.size());
  for (const ImportItem& item : items) {
    writer.mapHeader(1 + (item.noteId ? 1 : 0) + (item.resourceIds ? 1 : 0));
    writer.text("archiveId");
    writer.text(item.archiveId);
    if (item.noteId) {
      writer.text("noteId");
      writer.text(*item.noteId);
    }
    if (item.resourceIds) {
      writer.text("resourceIds");
      writer.arrayHeader(item.resourceIds->size());
      for (const std::string& id : *item.resourceIds) writer.text(id);
    }
  }
}

void writeOptionalError(cbor::Writer& writer, const std::optional<Error>& error) {
  if (!error) {
    writer.null();
    return;
  }
  writer.mapHeader(4);
  writer.text("domain");
  writer.text(error->domain);
  writer.text("code");
  writer.int64(error->code);
  writer.text("localizedDescription");
  writer.text(error->localizedDescription);
  writer.text("details");
  writer.text(error->details);
}

std::optional<std::string> optionalTextFrom(cbor::Value& value) {
  if (std::string* text = std::get_if<std::string>(&value.v)) return std::move(*text);
  return std::nullopt;
}

std::optional<Bytes> optionalBytesFrom(cbor::Value& value) {
  if (cbor::Bytes* bytes = std::get_if<cbor::Bytes>(&value.v)) return std::move(*bytes);
  return std::nullopt;
}

Result<std::vector<ImportItem>> importItemsFrom(const cbor::Value& value) {
  const cbor::Array* array = value.get<cbor::Array>();
  if (!array) return badValue("import items are not an array");
  std::vector<ImportItem> items;
  items.reserve(array->size());
  for (const cbor::Value& entry : *array) {
    Result<ImportItem> item = importItemFrom(entry);
    if (!item.ok()) return item.error();
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::optional<Error>> optionalErrorFrom(const cbor::Value& value) {
  if (value.isNull()) return std::optional<Error>();
  if (!value.get<cbor::Map>()) return badValue("an error is not a map");
  const cbor::Value* domain = value.find("domain");
  const cbor::Value* code = value.find("code");
  const cbor::Value* description = value.find("localizedDescription");
  const cbor::Value* details = value.find("details");
  if (!domain || !domain->get<std::string>() || !code || !description ||
      !description->get<std::string>() || (details && !details->get<std::string>())) {
    return badValue("an error lacks its domain, code or description");
  }
  Error error;
  error.domain = *domain->get<std::string>();
  if (const std::uint64_t* positive = code->get<std::uint64_t>()) {
    error.code = static_cast<std::int64_t>(*positive);
  } else if (const cbor::NegativeInt* negative = code->get<cbor::NegativeInt>()) {
    error.code = -1 - static_cast<std::int64_t>(negative->magnitude);
  } else {
    return badValue("an error code is not an integer");
  }
  error.localizedDescription = *description->get<std::string>();
  if (details) error.details = *details->get<std::string>();
  return std::optional(std::move(error));
}

void ExportedImporter::invoke(ipc::Invocation& invocation) {
  std::vector<cbor::Value>& arguments = invocation.arguments();
  auto text = [&](std::size_t i) { return optionalTextFrom(arguments[i]); };
  auto replyText = [&](std::optional<std::string> value) {
    (void)invocation.reply([&](cbor::Writer& writer) { writeOptionalText(writer, value); });
  };
  // A failed reply write ends the connection once invoke() returns; there is
  // nothing more to do about it here.
  switch (static_cast<Operation>(invocation.operationIndex())) {
    case Operation::kParseHTMLStringFromEvernoteContentString:
      target_->parseHTMLStringFromEvernoteContentString(text(0), replyText);
      break;
    case Operation::kCountEvernoteNotesFromBookmarkData:
      target_->countEvernoteNotesFromBookmarkData(
          optionalBytesFrom(arguments[0]), [&](std::uint64_t count) {
            (void)invocation.reply([&](cbor::Writer& writer) { writer.unsignedInt(count); });
          });
      break;
    case Operation::kParseTitleFromHTMLString:
      target_->parseTitleFromHTMLString(text(0), replyText);
      break;
    case Operation::kArchiveEvernoteNotesFromBookmarkData:
      target_->archiveEvernoteNotesFromBookmarkData(
          optionalBytesFrom(arguments[0]),
          [&](std::vector<ImportItem> items, std::optional<Error> error) {
            (void)invocation.reply([&](cbor::Writer& writer) {
              writeImportItems(writer, items);
              writeOptionalError(writer, error);
            });
          });
      break;
    case Operation::kUnarchiveEvernoteNoteFromArchiveId:
      target_->unarchiveEvernoteNoteFromArchiveId(
          text(0), text(1), [&](std::shared_ptr<QXEvernoteNote> note) {
            (void)invocation.reply([&](cbor::Writer& writer) {
              if (note) {
                records::encodeNestedNote(writer, *note);
              } else {
                writer.null();
              }
            });
          });
      break;
    case Operation::kUnarchiveEvernoteResourceFromArchiveId:
      target_->unarchiveEvernoteResourceFromArchiveId(
          text(0), text(1), [&](std::shared_ptr<QXEvernoteResource> resource) {
            (void)invocation.reply([&](cbor::Writer& writer) {
              if (resource) {
                records::encodeNestedResource(writer, *resource);
              } else {
                writer.null();
              }
            });
          });
      break;
    case Operation::kCleanupArchiveId:
      target_->cleanupArchiveId(text(0), [&] { (void)invocation.reply([](cbor::Writer&) {}); });
      break;
  }
}

}  // namespace scriva::service
