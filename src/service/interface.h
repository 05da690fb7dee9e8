// Copyright 2026 The Scriva Importer Authors.
//
// The remote interface of the importer, written once for both sides: the
// seven operations of ScrivaImporterProtocol with their argument and reply
// types as an ipc::Interface (docs/PROTOCOL.md has the wire form), the
// typed coding of import items, errors and records inside those messages,
// and the service's adapter that turns a checked call into a call of a
// ScrivaImporterProtocol object. Everything here is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/interface.h"
#include "platform/status.h"
#include "service/importer_protocol.h"

namespace scriva::service {

// The operations in the protocol's order; the values index
// importerInterface()->operations().
enum class Operation : std::size_t {
  kParseHTMLStringFromEvernoteContentString,
  kCountEvernoteNotesFromBookmarkData,
  kParseTitleFromHTMLString,
  kArchiveEvernoteNotesFromBookmarkData,
  kUnarchiveEvernoteNoteFromArchiveId,
  kUnarchiveEvernoteResourceFromArchiveId,
  kCleanupArchiveId,
};
inline constexpr std::size_t kOperationCount = 7;
inline constexpr std::size_t indexOf(Operation operation) {
  return static_cast<std::size_t>(operation);
}

// A new description of ScrivaImporterProtocol. Argument types: string or
// absent, byte buffer or absent. Reply types: string or absent; unsigned
// count; an array of import items and an error or absent; a note or
// resource record (tag 27, checked for its class) or absent; nothing.
std::shared_ptr<const platform::ipc::Interface> importerInterface();

// Coding of the values inside messages.
void writeOptionalText(platform::cbor::Writer& writer, const std::optional<std::string>& text);
void writeOptionalBytes(platform::cbor::Writer& writer, const std::optional<Bytes>& bytes);
void writeImportItems(platform::cbor::Writer& writer, const std::vector<ImportItem>& items);
void writeOptionalError(platform::cbor::Writer& writer, const std::optional<Error>& error);
// The readers take values that the interface has already checked; they
// move out of them where they can.
std::optional<std::string> optionalTextFrom(platform::cbor::Value& value);
std::optional<Bytes> optionalBytesFrom(platform::cbor::Value& value);
Result<std::vector<ImportItem>> importItemsFrom(const platform::cbor::Value& value);
Result<std::optional<Error>> optionalErrorFrom(const platform::cbor::Value& value);

// The service's exported object on one connection: unpacks each checked
// call, runs it on `target` and replies from inside its completion callback.
// Confined to its connection's thread.
class ExportedImporter : public platform::ipc::ExportedObject {
 public:
  explicit ExportedImporter(std::shared_ptr<ScrivaImporterProtocol> target)
      : target_(std::move(target)) {}

  void invoke(platform::ipc::Invocation& invocation) override;

  ScrivaImporterProtocol& target() { return *target_; }

 private:
  std::shared_ptr<ScrivaImporterProtocol> target_;
};

}  // namespace scriva::service
