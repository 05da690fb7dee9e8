// Copyright 2026 The Scriva Importer Authors.
#include "service/record_reply.h"

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/mapped_file.h"
#include "records/record_file.h"

namespace scriva::service {

namespace cbor = platform::cbor;
namespace ipc = platform::ipc;
using records::QXEvernoteNote;
using records::QXEvernoteResource;

namespace {

// The largest record file a host maps and decodes: the decoder's input
// limit (host::kLargestRecordByDescriptorBytes on the service's side).
const std::uint64_t kLargestRecordFileBytes = cbor::DecodeLimits{}.maxInputBytes;

// The items of the array in tag 27 around [className, ...], or null.
const cbor::Array* taggedObjectItems(const cbor::Value& value, const std::string& className) {
  // A tagged item that has already been moved out of has nothing left to inspect, so it counts as
  // no match instead of being read.
  const cbor::Tagged* tagged = value.get<cbor::Tagged>();
  if (tagged == nullptr || tagged->tag != cbor::kTagObject || tagged->item.isMovedFrom()) {
    return nullptr;
  }
  const cbor::Array* items = tagged->item->get<cbor::Array>();
  // An empty array has no class name at position 0, so it is rejected here before that element is
  // read.
  if (items == nullptr || items->empty()) return nullptr;
  const std::string* name = (*items)[0].get<std::string>();
  return name != nullptr && *name == className ? items : nullptr;
}

// A record passed as a file: descriptor `index` of the message, `size`
// bytes.
struct FileReference {
  // Both fields come straight from the wire and are not checked here; readRecord takes the index
  // from the message's descriptors and bounds the size.
  std::uint64_t index = 0;
  std::uint64_t size = 0;
};

std::optional<FileReference> fileReferenceOf(const cbor::Value& value,
                                             const std::string& className) {
  const cbor::Array* items = taggedObjectItems(value, className);
  // Only the three-item form is a file reference; the two-item inline form never matches. For
  // example, [className, 2, 4096] gives index 2 and size 4096.
  if (items == nullptr || items->size() != 3) return std::nullopt;
  const std::uint64_t* index = (*items)[1].get<std::uint64_t>();
  const std::uint64_t* size = (*items)[2].get<std::uint64_t>();
  if (index == nullptr || size == nullptr) return std::nullopt;
  return FileReference{*index, *size};
}

template <typename Record>
void writeRecord(cbor::Writer& writer, const std::shared_ptr<Record>& record,
                 ipc::DescriptorsToSend* descriptors) {
  // A missing record is written as CBOR null, which readRecord turns back into an empty pointer.
  if (!record) {
    writer.null();
    return;
  }
  const platform::MappedFile* file = records::recordFileOf(record);
  // The file form needs all three conditions: a descriptor list, a record file, and an open
  // descriptor. If any one is missing, the record falls back to inline encoding. The index written
  // is whatever add() returns for this descriptor.
  if (descriptors != nullptr && file != nullptr && file->descriptor() >= 0) {
    writer.tag(cbor::kTagObject);
    writer.arrayHeader(3);
    writer.text(Record::kClassName);
    writer.unsignedInt(descriptors->add(file->descriptor()));
    writer.unsignedInt(file->size());
    return;
  }
  if constexpr (std::is_same_v<Record, QXEvernoteNote>) {
    records::encodeNestedNote(writer, *record);
  } else {
    records::encodeNestedResource(writer, *record);
  }
}

template <typename Record>
Result<std::shared_ptr<Record>> readRecord(cbor::Value&& value,
                                           ipc::ReceivedDescriptors* descriptors) {
  // CBOR null is read back as an empty pointer. This mirrors how writeRecord writes a null record.
  if (value.isNull()) return std::shared_ptr<Record>();
  const std::optional<FileReference> reference = fileReferenceOf(value, Record::kClassName);
  // Anything that is not a well-formed file reference goes to the inline decoder, which rejects
  // shapes it cannot decode.
  if (!reference) {
    if constexpr (std::is_same_v<Record, QXEvernoteNote>) {
      return records::decodeNestedNote(std::move(value));
    } else {
      return records::decodeNestedResource(std::move(value));
    }
  }
  const std::string what = std::string("a ") + Record::kClassName + " passed as a file";
  // readArguments and the descriptor-less readReply pass null, so a record in file form cannot be
  // honoured there.
  if (descriptors == nullptr) return ipc::badMessage(what + " where no descriptor can come");
  // The descriptor is taken (and so closed on any failure below) before
  // anything else is checked.
  Result<platform::UniqueFd> descriptor = descriptors->take(reference->index);
  if (!descriptor.ok()) return descriptor.error();
  // The bound is the decoder's own input limit, so a file the decoder would refuse is rejected
  // before it is mapped.
  if (reference->size > kLargestRecordFileBytes) {
    return ipc::badMessage(what + " of " + std::to_string(reference->size) +
                           " bytes, more than a host decodes");
  }
  // A mapping failure is returned as is, without the badMessage wrapping used for decode failures.
  Result<std::shared_ptr<const platform::MappedFile>> file =
      platform::mapReceivedFile(std::move(*descriptor), reference->size);
  if (!file.ok()) return file.error();
  // The mapping is handed to the decoder together with its bytes, so a decoded record can keep
  // borrowing them. Restricted mode applies because the file comes from another process.
  Result<std::shared_ptr<Record>> record = [&] {
    if constexpr (std::is_same_v<Record, QXEvernoteNote>) {
      return records::unarchivedNote((*file)->bytes(), records::DecodingMode::kRestricted, *file);
    } else {
      return records::unarchivedResource((*file)->bytes(), records::DecodingMode::kRestricted,
                                         *file);
    }
  }();
  // A decode failure is reported as a malformed message, prefixed with what was being read.
  if (!record.ok()) return ipc::badMessage(what + ": " + record.error().fullDescription());
  return record;
}

}  // namespace

// These overloads give the Coder in interface.h a non-template entry point, so the writeRecord and
// readRecord templates stay private to this file.
void writeRecordValue(cbor::Writer& writer, const std::shared_ptr<QXEvernoteNote>& record,
                      ipc::DescriptorsToSend* descriptors) {
  writeRecord(writer, record, descriptors);
}

void writeRecordValue(cbor::Writer& writer, const std::shared_ptr<QXEvernoteResource>& record,
                      ipc::DescriptorsToSend* descriptors) {
  writeRecord(writer, record, descriptors);
}

Result<std::shared_ptr<QXEvernoteNote>> readNoteValue(cbor::Value&& value,
                                                      ipc::ReceivedDescriptors* descriptors) {
  return readRecord<QXEvernoteNote>(std::move(value), descriptors);
}

Result<std::shared_ptr<QXEvernoteResource>> readResourceValue(
    cbor::Value&& value, ipc::ReceivedDescriptors* descriptors) {
  return readRecord<QXEvernoteResource>(std::move(value), descriptors);
}

// The checker captures className by value, so the type stays valid after the caller's string is
// gone. orAbsent() also lets CBOR null through, which the readers map to an empty pointer.
ipc::ValueType recordValueType(const std::string& className) {
  // The shape only: the reader decodes the record in full, under
  // restricted reading, when it turns the value into a record.
  ipc::ValueType::Checker isRecordValue = [className](const cbor::Value& value) -> Status {
    const cbor::Array* items = taggedObjectItems(value, className);
    // The inline form must be exactly [className, map]. A two-item array whose second item is not
    // a map fails here, even with the right tag and name.
    const bool isInline = items != nullptr && items->size() == 2 && (*items)[1].get<cbor::Map>();
    if (!isInline && !fileReferenceOf(value, className)) {
      return ipc::badMessage("not a " + className + " record");
    }
    return Status::OK();
  };
  return ipc::ValueType::custom(className, std::move(isRecordValue)).orAbsent();
}

}  // namespace scriva::service
