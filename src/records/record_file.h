// Copyright 2026 The Scriva Importer Authors.
//
// The record file a fetched record was decoded from, carried with the
// record. The archive store decodes a large record file in place from its
// read-only mapping and hands out the record with the file attached; the
// reply that carries the record then passes the file's descriptor instead
// of encoding the record again (service/record_reply.h). The file goes with
// the pointer's control block, so every copy of the pointer carries it,
// while a copy of the record itself (another object) does not.
//
// A record handed out with its file must stay as the file holds it: the
// reply sends the file, not the object. Header only.
#pragma once

#include <memory>
#include <utility>

#include "platform/mapped_file.h"

namespace scriva::records {

namespace internal {

// The deleter of a record pointer that carries its file: it deletes
// nothing itself; the record and the file it holds go with the control
// block.
struct RecordWithFile {
  std::shared_ptr<const void> record;
  std::shared_ptr<const platform::MappedFile> file;
  void operator()(const void* /*record*/) const {}
};

}  // namespace internal

// `record`, carrying `file`, the whole record file it was decoded from.
template <typename Record>
std::shared_ptr<Record> withRecordFile(std::shared_ptr<Record> record,
                                       std::shared_ptr<const platform::MappedFile> file) {
  Record* object = record.get();
  return std::shared_ptr<Record>(object,
                                 internal::RecordWithFile{std::move(record), std::move(file)});
}

// The record file `record` carries, or null.
template <typename Record>
const platform::MappedFile* recordFileOf(const std::shared_ptr<Record>& record) {
  const auto* holder = std::get_deleter<internal::RecordWithFile>(record);
  return holder != nullptr ? holder->file.get() : nullptr;
}

}  // namespace scriva::records
