// Copyright 2026 The Scriva Importer Authors.
#include "service/interface.h"

#include <cerrno>
#include <utility>

namespace scriva::service {

namespace cbor = platform::cbor;
namespace ipc = platform::ipc;
using ipc::ValueType;

namespace {

// Builds one ImportItem from a reply map. Each key must be "archiveId", "noteId" or "resourceIds"
// with its proper type, and "archiveId" must be among them. A key with the wrong type fails the
// item, as an unknown key does, so a null "noteId" is rejected rather than read as absent. An
// empty "resourceIds" array reads as a present, empty list.
Result<ImportItem> importItemFrom(const cbor::Value& value) {
  const cbor::Map* map = value.get<cbor::Map>();
  if (!map) return ipc::badMessage("an import item is not a map");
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
        // One non-text id fails the whole item, not just that entry.
        if (!id.get<std::string>()) return ipc::badMessage("a resource id is not text");
        item.resourceIds->push_back(*id.get<std::string>());
      }
    } else {
      // A known key whose value has the wrong type also lands here, e.g. "noteId": 5.
      return ipc::badMessage("an import item holds an unexpected \"" + key + "\"");
    }
  }
  if (!sawArchiveId) return ipc::badMessage("an import item has no archiveId");
  return item;
}

// The first item that fails to read fails the whole array; no partial list is returned.
Result<std::vector<ImportItem>> importItemsFrom(const cbor::Value& value) {
  const cbor::Array* array = value.get<cbor::Array>();
  if (!array) return ipc::badMessage("import items are not an array");
  std::vector<ImportItem> items;
  items.reserve(array->size());
  for (const cbor::Value& entry : *array) {
    Result<ImportItem> item = importItemFrom(entry);
    if (!item.ok()) return item.error();
    items.push_back(std::move(*item));
  }
  return items;
}

// A report must be a map of exactly these five keys: "title" as text or null, "line" and "column"
// as unsigned integers, "error" and "outcome" as text.
Result<RecoveryReport> recoveryReportFrom(const cbor::Value& value) {
  if (!value.get<cbor::Map>()) return ipc::badMessage("a recovery report is not a map");
  const cbor::Value* title = value.find("title");
  const cbor::Value* line = value.find("line");
  const cbor::Value* column = value.find("column");
  const cbor::Value* error = value.find("error");
  const cbor::Value* outcome = value.find("outcome");
  // The five lookups all succeeding only shows those keys exist, so the size check is what rejects
  // extras: a sixth key gives size 6 and fails.
  if (!title || (!title->isNull() && !title->get<std::string>()) || !line ||
      !line->get<std::uint64_t>() || !column || !column->get<std::uint64_t>() || !error ||
      !error->get<std::string>() || !outcome || !outcome->get<std::string>() ||
      value.get<cbor::Map>()->size() != 5) {
    return ipc::badMessage("a recovery report lacks a field or holds an unexpected one");
  }
  // The outcome must be one of the names recoveryOutcomeName gives ("repaired", "dropped",
  // "skipped"); any other word fails the report.
  const std::optional<records::RecoveryOutcome> named =
      records::recoveryOutcomeNamed(*outcome->get<std::string>());
  if (!named) return ipc::badMessage("a recovery report has an unknown outcome");
  RecoveryReport report;
  if (title->get<std::string>()) report.title = *title->get<std::string>();
  report.line = *line->get<std::uint64_t>();
  report.column = *column->get<std::uint64_t>();
  report.error = *error->get<std::string>();
  report.outcome = *named;
  return report;
}

Result<std::vector<RecoveryReport>> recoveryReportsFrom(const cbor::Value& value) {
  const cbor::Array* array = value.get<cbor::Array>();
  if (!array) return ipc::badMessage("recovery reports are not an array");
  std::vector<RecoveryReport> reports;
  reports.reserve(array->size());
  for (const cbor::Value& entry : *array) {
    Result<RecoveryReport> report = recoveryReportFrom(entry);
    if (!report.ok()) return report.error();
    reports.push_back(std::move(*report));
  }
  return reports;
}

// Null means the call had no error. Otherwise the map needs a text domain, an integer code and a
// text localizedDescription; "details" may be missing but must be text if present.
Result<std::optional<Error>> optionalErrorFrom(const cbor::Value& value) {
  if (value.isNull()) return std::optional<Error>();
  if (!value.get<cbor::Map>()) return ipc::badMessage("an error is not a map");
  const cbor::Value* domain = value.find("domain");
  const cbor::Value* code = value.find("code");
  const cbor::Value* description = value.find("localizedDescription");
  const cbor::Value* details = value.find("details");
  if (!domain || !domain->get<std::string>() || !code || !description ||
      !description->get<std::string>() || (details && !details->get<std::string>())) {
    return ipc::badMessage("an error lacks its domain, code or description");
  }
  Error error;
  error.domain = *domain->get<std::string>();
  if (const std::uint64_t* positive = code->get<std::uint64_t>()) {
    error.code = static_cast<std::int64_t>(*positive);
  } else if (const cbor::NegativeInt* negative = code->get<cbor::NegativeInt>()) {
    // CBOR keeps a negative integer as a magnitude n standing for -1 - n, so magnitude 4 reads
    // back as -5.
    error.code = -1 - static_cast<std::int64_t>(negative->magnitude);
  } else {
    return ipc::badMessage("an error code is not an integer");
  }
  error.localizedDescription = *description->get<std::string>();
  if (details) error.details = *details->get<std::string>();
  return std::optional(std::move(error));
}

// Runs one checked call of `operation` on `target` and replies from its
// completion callback.
template <auto Method>
void serve(const ImporterOperation<Method>& /*operation*/, ScrivaImporterProtocol& target,
           ipc::Invocation& invocation) {
  using Operation = ImporterOperation<Method>;
  // The arguments come out of the invocation as a tuple in the method's parameter order.
  Result<typename Operation::Arguments> arguments =
      Operation::readArguments(invocation.arguments());
  // The interface has checked every argument against its coder's type, and
  // a checked text or byte string (all that the operations take) always
  // reads. A read that failed would leave the call without a reply, which
  // ends the connection, as for any call that does not match.
  if (!arguments.ok()) return;
  // The callback holds `invocation` by reference. It therefore works only while serve is still
  // running, which the service's ScrivaImporter allows because it completes each call before
  // returning.
  typename Operation::Completion completionBlock = [&](const auto&... values) {
    // A failed reply write ends the connection once invoke() returns; there
    // is nothing more to do about it here.
    (void)invocation.reply([&](cbor::Writer& writer, ipc::DescriptorsToSend& descriptors) {
      // Writing goes through writeReplyPassingFiles, so a record carrying its record file can go
      // out as that file's descriptor instead of being encoded again.
      Operation::writeReplyPassingFiles(writer, descriptors, values...);
    });
  };
  // Each argument is moved into the member call, with the completion callback last, matching the
  // protocol's signatures.
  std::apply(
      [&](auto&&... values) {
        (target.*Operation::method)(std::move(values)..., std::move(completionBlock));
      },
      std::move(*arguments));
}

}  // namespace

// The type check accepts text or null, so a host can send an absent string.
ValueType Coder<std::optional<std::string>>::type() { return ValueType::string().orAbsent(); }

void Coder<std::optional<std::string>>::write(cbor::Writer& writer,
                                              const std::optional<std::string>& text) {
  if (text) {
    writer.text(*text);
  } else {
    writer.null();
  }
}

// The type check has already run, so only text or null arrive here. Text is moved out of the tree,
// and anything else reads as absent.
Result<std::optional<std::string>> Coder<std::optional<std::string>>::read(cbor::Value&& value) {
  if (std::string* text = std::get_if<std::string>(&value.v)) {
    return std::optional<std::string>(std::move(*text));
  }
  return std::optional<std::string>();
}

ValueType Coder<std::optional<Bytes>>::type() { return ValueType::bytes().orAbsent(); }

void Coder<std::optional<Bytes>>::write(cbor::Writer& writer, const std::optional<Bytes>& bytes) {
  if (bytes) {
    writer.bytes(*bytes);
  } else {
    writer.null();
  }
}

// Like the string coder: byte strings are moved out without copying, and null reads as absent.
Result<std::optional<Bytes>> Coder<std::optional<Bytes>>::read(cbor::Value&& value) {
  if (cbor::Bytes* bytes = std::get_if<cbor::Bytes>(&value.v)) {
    return std::optional<Bytes>(std::move(*bytes));
  }
  return std::optional<Bytes>();
}

ValueType Coder<std::uint64_t>::type() { return ValueType::unsignedInteger(); }

void Coder<std::uint64_t>::write(cbor::Writer& writer, std::uint64_t value) {
  writer.unsignedInt(value);
}

// Fails on anything but a CBOR unsigned integer, a negative one included.
Result<std::uint64_t> Coder<std::uint64_t>::read(cbor::Value&& value) {
  const std::uint64_t* number = value.get<std::uint64_t>();
  if (!number) return ipc::badMessage("not an unsigned integer");
  return *number;
}

// The check parses the whole array and keeps only the status, so a reply that passes is parsed
// again by read().
ValueType Coder<std::vector<ImportItem>>::type() {
  return ValueType::custom("array of import items", [](const cbor::Value& value) {
    return importItemsFrom(value).status();
  });
}

void Coder<std::vector<ImportItem>>::write(cbor::Writer& writer,
                                           const std::vector<ImportItem>& items) {
  writer.arrayHeader(items.size());
  for (const ImportItem& item : items) {
    // Only present fields are written, never as null, because importItemFrom rejects a null
    // noteId. For example, an item with a noteId and no resources gets a map of 2.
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

Result<std::vector<ImportItem>> Coder<std::vector<ImportItem>>::read(cbor::Value&& value) {
  return importItemsFrom(value);
}

ValueType Coder<std::vector<RecoveryReport>>::type() {
  return ValueType::custom("array of recovery reports", [](const cbor::Value& value) {
    return recoveryReportsFrom(value).status();
  });
}

void Coder<std::vector<RecoveryReport>>::write(cbor::Writer& writer,
                                               const std::vector<RecoveryReport>& reports) {
  writer.arrayHeader(reports.size());
  for (const RecoveryReport& report : reports) {
    // Always five keys, with title written as null when absent, matching the exact-size check in
    // recoveryReportFrom.
    writer.mapHeader(5);
    writer.text("title");
    if (report.title) {
      writer.text(*report.title);
    } else {
      writer.null();
    }
    writer.text("line");
    writer.unsignedInt(report.line);
    writer.text("column");
    writer.unsignedInt(report.column);
    writer.text("error");
    writer.text(report.error);
    writer.text("outcome");
    writer.text(records::recoveryOutcomeName(report.outcome));
  }
}

Result<std::vector<RecoveryReport>> Coder<std::vector<RecoveryReport>>::read(cbor::Value&& value) {
  return recoveryReportsFrom(value);
}

// Null stands for no error; any map must pass optionalErrorFrom.
ValueType Coder<std::optional<Error>>::type() {
  return ValueType::custom(
             "error", [](const cbor::Value& value) { return optionalErrorFrom(value).status(); })
      .orAbsent();
}

void Coder<std::optional<Error>>::write(cbor::Writer& writer, const std::optional<Error>& error) {
  if (!error) {
    writer.null();
    return;
  }
  // Four keys with details always written, even when empty. The reader also accepts a map without
  // details.
  writer.mapHeader(4);
  writer.text("domain");
  writer.text(error->domain);
  writer.text("code");
  // A negative code goes out as a CBOR negative integer, which optionalErrorFrom turns back from
  // its magnitude.
  writer.int64(error->code);
  writer.text("localizedDescription");
  writer.text(error->localizedDescription);
  writer.text("details");
  writer.text(error->details);
}

Result<std::optional<Error>> Coder<std::optional<Error>>::read(cbor::Value&& value) {
  return optionalErrorFrom(value);
}

// Lists each operation's description in the order forEachOperation visits them, under the limits
// below.
std::shared_ptr<const ipc::Interface> importerInterface() {
  std::vector<ipc::Operation> operations;
  operations.reserve(kOperationCount);
  forEachOperation([&](const auto& operation) { operations.push_back(operation.description()); });
  return std::make_shared<const ipc::Interface>("ScrivaImporterProtocol", std::move(operations),
                                                importerMessageLimits());
}

ipc::MessageLimits importerMessageLimits() {
  ipc::MessageLimits limits;
  // A call's arguments are a few strings or byte strings, whose tree is
  // about their size: a small allowance does.
  limits.calls.treeMemoryAllowance = std::size_t{1} << 20;
  // An archive reply's import items are short strings in small maps,
  // about 3.4 bytes of tree per byte; the allowance admits a reply of
  // 100,000 notes (14 MB) with room to spare, and 250,000 in all.
  limits.replies.treeMemoryAllowance = std::size_t{64} << 20;
  // The two allowances are separate, so a large archive reply does not widen what a call may
  // carry.
  return limits;
}

// Visits every operation and serves only the one whose index matches. An index that matches none
// gets no reply, which ends the connection.
void ExportedImporter::invoke(ipc::Invocation& invocation) {
  forEachOperation([&](const auto& operation) {
    if (indexOf(operation) == invocation.operationIndex()) serve(operation, *target_, invocation);
  });
}

}  // namespace scriva::service
