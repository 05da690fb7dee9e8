// Copyright 2026 The Scriva Importer Authors.
//
// The two records the importer extracts from an export: QXEvernoteNote for
// one ENEX note and QXEvernoteResource for one attachment. They are plain
// value types, filled by the export reader, written to archive files and
// sent to hosts in one keyed format (docs/FORMAT.md). Not thread-safe;
// a record is only ever touched by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/coding/keyed_coder.h"
#include "platform/date.h"
#include "platform/shared_bytes.h"
#include "platform/status.h"

namespace scriva::records {

using platform::Date;

// The attributes of a note or an attachment as the export gives them: for
// each child element of its `note-attributes` (or `resource-attributes`)
// block, the element's lower-cased local name to its text, unread (dates,
// numbers and coordinates stay the text they were); an `application-data`
// entry as "application-data:" followed by its `key` attribute. Sorted by
// name; a name given twice keeps its last text.
using Attributes = platform::StringMap;

// The value of attribute `name` in `attributes`, if there is one.
inline std::optional<std::string_view> attributeValue(const std::optional<Attributes>& attributes,
                                                      std::string_view name) {
  if (!attributes) return std::nullopt;
  auto found = attributes->find(name);
  if (found == attributes->end()) return std::nullopt;
  return std::string_view(found->second);
}

class QXEvernoteResource {
 public:
  static constexpr const char* kClassName = "QXEvernoteResource";
  static constexpr bool supportsSecureCoding() { return true; }

  bool isAttachment() const { return isAttachment_; }
  void setIsAttachment(bool value) { isAttachment_ = value; }
  const std::optional<std::string>& mime() const { return mime_; }
  void setMime(std::optional<std::string> value) { mime_ = std::move(value); }
  const std::optional<std::string>& fileName() const { return fileName_; }
  void setFileName(std::optional<std::string> value) { fileName_ = std::move(value); }
  // The attachment's bytes: its own, or borrowed from the mapping of the
  // record file it was decoded from, which they keep alive.
  const std::optional<platform::SharedBytes>& data() const { return data_; }
  void setData(std::optional<platform::SharedBytes> value) { data_ = std::move(value); }
  const std::optional<std::string>& md5Hash() const { return md5Hash_; }
  void setMd5Hash(std::optional<std::string> value) { md5Hash_ = std::move(value); }
  double imageWidth() const { return imageWidth_; }
  void setImageWidth(double value) { imageWidth_ = value; }
  double imageHeight() const { return imageHeight_; }
  void setImageHeight(double value) { imageHeight_ = value; }
  double duration() const { return duration_; }
  void setDuration(double value) { duration_ = value; }
  // The children of its `resource-attributes` block (`file-name` among
  // them, which also fills fileName()); absent when it has none.
  const std::optional<Attributes>& attributes() const { return attributes_; }
  void setAttributes(std::optional<Attributes> value) { attributes_ = std::move(value); }
  std::optional<std::string_view> attribute(std::string_view name) const {
    return attributeValue(attributes_, name);
  }

  // Writes the eight keys in table order ("isAttachment", "mime",
  // "fileName", "data", "md5Hash", "imageWidth", "imageHeight", "duration"),
  // then "attributes" when there are any.
  void encodeWithCoder(platform::KeyedEncoder& coder) const;
  // Reads the keys back; null when the decoder rejects a value (restricted
  // reading of a value whose type its key does not allow).
  static std::shared_ptr<QXEvernoteResource> initWithCoder(platform::KeyedDecoder& coder);

  friend bool operator==(const QXEvernoteResource&, const QXEvernoteResource&) = default;

 private:
  bool isAttachment_ = false;
  std::optional<std::string> mime_;
  std::optional<std::string> fileName_;
  std::optional<platform::SharedBytes> data_;
  std::optional<std::string> md5Hash_;
  double imageWidth_ = 0;
  double imageHeight_ = 0;
  double duration_ = 0;
  std::optional<Attributes> attributes_;
};

class QXEvernoteNote {
 public:
  using Resources = std::vector<std::shared_ptr<QXEvernoteResource>>;
  static constexpr const char* kClassName = "QXEvernoteNote";
  static constexpr bool supportsSecureCoding() { return true; }

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> value) { title_ = std::move(value); }
  const std::optional<std::string>& content() const { return content_; }
  void setContent(std::optional<std::string> value) { content_ = std::move(value); }
  const std::optional<Date>& created() const { return created_; }
  void setCreated(std::optional<Date> value) { created_ = value; }
  const std::optional<Date>& updated() const { return updated_; }
  void setUpdated(std::optional<Date> value) { updated_ = value; }
  const std::optional<Resources>& resources() const { return resources_; }
  void setResources(std::optional<Resources> value) { resources_ = std::move(value); }
  // The text of each of its `tag` elements, in document order, repeats and
  // empty ones included; absent when it has none.
  const std::optional<std::vector<std::string>>& tags() const { return tags_; }
  void setTags(std::optional<std::vector<std::string>> value) { tags_ = std::move(value); }
  // The children of its `note-attributes` block; absent when it has none.
  const std::optional<Attributes>& attributes() const { return attributes_; }
  void setAttributes(std::optional<Attributes> value) { attributes_ = std::move(value); }
  std::optional<std::string_view> attribute(std::string_view name) const {
    return attributeValue(attributes_, name);
  }

  // Writes the five keys in table order ("title", "content", "created",
  // "updated", "resources"), then "tags" and "attributes" when present.
  void encodeWithCoder(platform::KeyedEncoder& coder) const;
  static std::shared_ptr<QXEvernoteNote> initWithCoder(platform::KeyedDecoder& coder);

  // "title: <title>\ncontent: <content>", an absent field shown as "(null)".
  std::string description() const;

  // Compares resources by value, not by pointer.
  friend bool operator==(const QXEvernoteNote& a, const QXEvernoteNote& b);

 private:
  std::optional<std::string> title_;
  std::optional<std::string> content_;
  std::optional<Date> created_;
  std::optional<Date> updated_;
  std::optional<Resources> resources_;
  std::optional<std::vector<std::string>> tags_;
  std::optional<Attributes> attributes_;
};

// Whether decoding enforces the allowed types per key (as every value that
// crosses a connection must) or reads what it finds (the archive store's
// own files). Permissive reading never fails on a value of the wrong type:
// it reads as if the key were missing (absent, false, 0), and a "resources"
// element that is not a tagged QXEvernoteResource is left out. Malformed
// CBOR fails in both modes.
enum class DecodingMode { kPermissive, kRestricted };

// A record as an archive file holds it: its keys at the top level of one
// CBOR map.
std::vector<std::uint8_t> archivedDataWithNote(const QXEvernoteNote& note);
std::vector<std::uint8_t> archivedDataWithResource(const QXEvernoteResource& resource);
// Decodes one record from a whole archive file. Fails on bytes that are not
// a CBOR map, and under kRestricted on any disallowed type. A map that lacks
// keys gives a record with those fields empty.
Result<std::shared_ptr<QXEvernoteNote>> unarchivedNote(std::span<const std::uint8_t> bytes,
                                                       DecodingMode mode);
Result<std::shared_ptr<QXEvernoteResource>> unarchivedResource(std::span<const std::uint8_t> bytes,
                                                               DecodingMode mode);
// The same for bytes that `owner` keeps alive and unchanged (a mapped
// record file): the attachment is decoded in place, its bytes borrowing
// the mapping and keeping `owner` alive, instead of being copied.
Result<std::shared_ptr<QXEvernoteNote>> unarchivedNote(std::span<const std::uint8_t> bytes,
                                                       DecodingMode mode,
                                                       std::shared_ptr<const void> owner);
Result<std::shared_ptr<QXEvernoteResource>> unarchivedResource(std::span<const std::uint8_t> bytes,
                                                               DecodingMode mode,
                                                               std::shared_ptr<const void> owner);

// A record nested inside another value (an IPC reply): tag 27 around
// ["QXEvernoteNote", {...}]. Decoding checks the tag and class name, always
// under restricted reading. The rvalue forms move strings and byte buffers
// out of a tree that decode() made instead of copying them.
void encodeNestedNote(platform::cbor::Writer& writer, const QXEvernoteNote& note);
void encodeNestedResource(platform::cbor::Writer& writer, const QXEvernoteResource& resource);
Result<std::shared_ptr<QXEvernoteNote>> decodeNestedNote(const platform::cbor::Value& value);
Result<std::shared_ptr<QXEvernoteResource>> decodeNestedResource(
    const platform::cbor::Value& value);
Result<std::shared_ptr<QXEvernoteNote>> decodeNestedNote(platform::cbor::Value&& value);
Result<std::shared_ptr<QXEvernoteResource>> decodeNestedResource(platform::cbor::Value&& value);

}  // namespace scriva::records
