// Copyright 2026 The Scriva Importer Authors.
//
// A record in a reply, in either of its two forms (docs/PROTOCOL.md,
// "Records"):
//
//   inline:  tag 27 around [className, map]           the record's keys
//   file:    tag 27 around [className, index, size]   descriptor `index` of
//            the frame: a read-only record file of `size` bytes
//
// The service passes a record as its file when the archive store handed it
// out with one (records/record_file.h): a record file of at least
// host::kSmallestRecordByDescriptorBytes. The host checks the descriptor,
// maps it read-only and decodes the record in place under restricted
// reading, so an attachment's bytes borrow the mapping and nothing is
// copied. Every reply value that holds a record (a fetch, or any operation
// that returns records) writes and reads it with these two functions.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/coding/cbor.h"
#include "platform/ipc/interface.h"
#include "platform/status.h"
#include "records/evernote_note.h"

namespace scriva::service {

// Writes `record` (or null for none): as its file when it carries one,
// adding the file's descriptor to `descriptors`, else inline. Without
// `descriptors` (null) it is always written inline.
void writeRecordValue(platform::cbor::Writer& writer,
                      const std::shared_ptr<records::QXEvernoteNote>& record,
                      platform::ipc::DescriptorsToSend* descriptors);
void writeRecordValue(platform::cbor::Writer& writer,
                      const std::shared_ptr<records::QXEvernoteResource>& record,
                      platform::ipc::DescriptorsToSend* descriptors);

// Reads a record value that recordValueType() accepted: inline, or as the
// file it names, taken from `descriptors` (checked, mapped read-only and
// decoded in place; see platform::mapReceivedFile()). Null for CBOR null.
// Fails (EBADMSG) on a record that does not decode, a descriptor that is
// missing, already taken or refused, or a file form without `descriptors`.
Result<std::shared_ptr<records::QXEvernoteNote>> readNoteValue(
    platform::cbor::Value&& value, platform::ipc::ReceivedDescriptors* descriptors);
Result<std::shared_ptr<records::QXEvernoteResource>> readResourceValue(
    platform::cbor::Value&& value, platform::ipc::ReceivedDescriptors* descriptors);

// The wire type of a record value of `className` in either form, or absent.
// It checks the shape only; the read functions decode it in full.
platform::ipc::ValueType recordValueType(const std::string& className);

}  // namespace scriva::service
