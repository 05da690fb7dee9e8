// Copyright 2026 The Scriva Importer Authors.
#include "records/evernote_note.h"

#include "platform/coding/keyed_coder.h"

namespace scriva::records {

using platform::KeyedDecoder;
using platform::KeyedEncoder;
namespace cbor = platform::cbor;

namespace {

// Keys, in the order they are written and read.
constexpr const char* kTitleKey = "title";
constexpr const char* kContentKey = "content";
constexpr const char* kCreatedKey = "created";
constexpr const char* kUpdatedKey = "updated";
constexpr const char* kResourcesKey = "resources";
constexpr const char* kTagsKey = "tags";
constexpr const char* kAttributesKey = "attributes";

// Keys of a resource record. A resource and a note both use kAttributesKey for their attribute
// map.
constexpr const char* kIsAttachmentKey = "isAttachment";
constexpr const char* kMimeKey = "mime";
constexpr const char* kFileNameKey = "fileName";
constexpr const char* kDataKey = "data";
constexpr const char* kMd5HashKey = "md5Hash";
constexpr const char* kImageWidthKey = "imageWidth";
constexpr const char* kImageHeightKey = "imageHeight";
constexpr const char* kDurationKey = "duration";

// Runs the record's encodeWithCoder into a KeyedEncoder, has finish write what the encoder
// collected into a CBOR writer, and returns the writer's bytes. Both archivedDataWith* functions
// use it.
template <typename T>
std::vector<std::uint8_t> archive(const T& record) {
  KeyedEncoder coder;
  record.encodeWithCoder(coder);
  cbor::Writer writer;
  coder.finish(writer);
  return writer.take();
}

// Runs T::initWithCoder over `map`; the decoder's error when it fails.
template <typename T>
Result<std::shared_ptr<T>> decodeRecord(cbor::Map map, bool requiresSecureCoding) {
  KeyedDecoder coder(std::move(map), requiresSecureCoding);
  std::shared_ptr<T> record = T::initWithCoder(coder);
  // A null record with no decoder error still becomes an error, so callers get either a record or
  // an error, never a null record.
  if (record == nullptr) {
    if (coder.error()) return *coder.error();
    return platform::corruptDataError("the record could not be decoded");
  }
  return record;
}

// Decodes `bytes` as CBOR and requires a map at the top level; any other top-level value is a
// corrupt-data error. Only a non-null `owner` is handed to cbor::decode along with the bytes, so a
// null owner takes the same path as the overloads without one.
template <typename T>
Result<std::shared_ptr<T>> unarchive(std::span<const std::uint8_t> bytes, DecodingMode mode,
                                     std::shared_ptr<const void> owner = nullptr) {
  Result<cbor::Value> value =
      owner != nullptr ? cbor::decode(bytes, std::move(owner)) : cbor::decode(bytes);
  if (!value.ok()) return value.error();
  // get_if yields null unless the decoded value holds a cbor::Map.
  auto* map = std::get_if<cbor::Map>(&value->v);
  if (map == nullptr)
    return platform::corruptDataError("an archived record must be a CBOR map at the top level");
  // Only DecodingMode::kRestricted turns on requiresSecureCoding; every other mode decodes with it
  // off.
  return decodeRecord<T>(std::move(*map), mode == DecodingMode::kRestricted);
}

// `value` is forwarded as it came, const reference or rvalue, to nestedObjectMap, checked against
// T::kClassName with an empty path. Nested records are always decoded with requiresSecureCoding
// on, whatever mode decoded the enclosing archive.
template <typename T, typename V>
Result<std::shared_ptr<T>> decodeNested(V&& value) {
  Result<cbor::Map> map =
      KeyedDecoder::nestedObjectMap(std::forward<V>(value), T::kClassName, /*path=*/{});
  if (!map.ok()) return map.error();
  return decodeRecord<T>(std::move(*map), /*requiresSecureCoding=*/true);
}

}  // namespace

// ---------------------------------------------------------------------------
// QXEvernoteResource

void QXEvernoteResource::encodeWithCoder(KeyedEncoder& coder) const {
  coder.encodeBool(isAttachment_, kIsAttachmentKey);
  coder.encodeObject(mime_, kMimeKey);
  coder.encodeObject(fileName_, kFileNameKey);
  coder.encodeObject(data_, kDataKey);
  coder.encodeObject(md5Hash_, kMd5HashKey);
  // The numbers are held at 64 bits but stored at 32.
  coder.encodeFloat(platform::roundToFloat(imageWidth_), kImageWidthKey);
  coder.encodeFloat(platform::roundToFloat(imageHeight_), kImageHeightKey);
  coder.encodeFloat(platform::roundToFloat(duration_), kDurationKey);
  // Written only when present, so that a record without them is what an
  // older writer made.
  if (attributes_) coder.encodeObject(attributes_, kAttributesKey);
}

std::shared_ptr<QXEvernoteResource> QXEvernoteResource::initWithCoder(KeyedDecoder& coder) {
  auto resource = std::make_shared<QXEvernoteResource>();
  // Every key is decoded even after an earlier one fails. The decoder's error is checked once, at
  // the end, so one bad key discards the whole resource.
  resource->isAttachment_ = coder.decodeBoolForKey(kIsAttachmentKey);
  resource->mime_ = coder.decodeObjectOfClass<std::string>(kMimeKey);
  resource->fileName_ = coder.decodeObjectOfClass<std::string>(kFileNameKey);
  resource->data_ = coder.decodeObjectOfClass<platform::SharedBytes>(kDataKey);
  resource->md5Hash_ = coder.decodeObjectOfClass<std::string>(kMd5HashKey);
  // Width and height are read at 32 bits, the duration at 64.
  resource->imageWidth_ = coder.decodeFloatForKey(kImageWidthKey);
  resource->imageHeight_ = coder.decodeFloatForKey(kImageHeightKey);
  resource->duration_ = coder.decodeDoubleForKey(kDurationKey);
  resource->attributes_ = coder.decodeStringMapForKey(kAttributesKey);
  // Null here lets decodeRecord report the decoder's own error rather than its generic one.
  if (coder.error()) return nullptr;
  return resource;
}

// ---------------------------------------------------------------------------
// QXEvernoteNote

void QXEvernoteNote::encodeWithCoder(KeyedEncoder& coder) const {
  coder.encodeObject(title_, kTitleKey);
  coder.encodeObject(content_, kContentKey);
  coder.encodeObject(created_, kCreatedKey);
  coder.encodeObject(updated_, kUpdatedKey);
  coder.encodeObject(resources_, kResourcesKey);
  // Tags and attributes, like a resource's attributes, are written only when set. Title, content,
  // dates and resources are passed to encodeObject whatever their value.
  if (tags_) coder.encodeObject(tags_, kTagsKey);
  if (attributes_) coder.encodeObject(attributes_, kAttributesKey);
}

std::shared_ptr<QXEvernoteNote> QXEvernoteNote::initWithCoder(KeyedDecoder& coder) {
  auto note = std::make_shared<QXEvernoteNote>();
  note->title_ = coder.decodeObjectOfClass<std::string>(kTitleKey);
  note->content_ = coder.decodeObjectOfClass<std::string>(kContentKey);
  note->created_ = coder.decodeObjectOfClass<Date>(kCreatedKey);
  note->updated_ = coder.decodeObjectOfClass<Date>(kUpdatedKey);
  note->resources_ = coder.decodeArrayOfObjectsOfClass<QXEvernoteResource>(kResourcesKey);
  note->tags_ = coder.decodeArrayOfStringsForKey(kTagsKey);
  note->attributes_ = coder.decodeStringMapForKey(kAttributesKey);
  // As with resources, any failure among the seven keys yields null and no partial note.
  if (coder.error()) return nullptr;
  return note;
}

std::string QXEvernoteNote::description() const {
  // An unset title or content prints as "(null)". A note titled "A" with no content gives "title:
  // A\ncontent: (null)". Dates, tags, attributes and resources are left out.
  return "title: " + title_.value_or("(null)") + "\ncontent: " + content_.value_or("(null)");
}

// Every field is compared by value. Resources need the loop below because they hold pointers, and
// comparing them directly would compare addresses, not the resources.
bool operator==(const QXEvernoteNote& a, const QXEvernoteNote& b) {
  if (a.title_ != b.title_ || a.content_ != b.content_ || a.created_ != b.created_ ||
      a.updated_ != b.updated_ || a.tags_ != b.tags_ || a.attributes_ != b.attributes_ ||
      a.resources_.has_value() != b.resources_.has_value()) {
    return false;
  }
  // Both sides lack resources here, since has_value was compared above.
  if (!a.resources_) return true;
  const QXEvernoteNote::Resources& left = *a.resources_;
  const QXEvernoteNote::Resources& right = *b.resources_;
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The same pointer, or two nulls, counts as equal. One null against a non-null is unequal.
    // Otherwise the resources pointed to are compared by value.
    if (left[i] == right[i]) continue;
    if (left[i] == nullptr || right[i] == nullptr || !(*left[i] == *right[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Archives and nested records

std::vector<std::uint8_t> archivedDataWithNote(const QXEvernoteNote& note) { return archive(note); }

std::vector<std::uint8_t> archivedDataWithResource(const QXEvernoteResource& resource) {
  return archive(resource);
}

// Without an owner, unarchive hands cbor::decode only the bytes.
Result<std::shared_ptr<QXEvernoteNote>> unarchivedNote(std::span<const std::uint8_t> bytes,
                                                       DecodingMode mode) {
  return unarchive<QXEvernoteNote>(bytes, mode);
}

Result<std::shared_ptr<QXEvernoteResource>> unarchivedResource(std::span<const std::uint8_t> bytes,
                                                               DecodingMode mode) {
  return unarchive<QXEvernoteResource>(bytes, mode);
}

// `owner` travels through unarchive to cbor::decode with the bytes.
Result<std::shared_ptr<QXEvernoteNote>> unarchivedNote(std::span<const std::uint8_t> bytes,
                                                       DecodingMode mode,
                                                       std::shared_ptr<const void> owner) {
  return unarchive<QXEvernoteNote>(bytes, mode, std::move(owner));
}

Result<std::shared_ptr<QXEvernoteResource>> unarchivedResource(std::span<const std::uint8_t> bytes,
                                                               DecodingMode mode,
                                                               std::shared_ptr<const void> owner) {
  return unarchive<QXEvernoteResource>(bytes, mode, std::move(owner));
}

// Writes the note as a nested object through KeyedEncoder::encodeNestedObject rather than as a
// standalone archive. decodeNestedNote takes a cbor::Value for the reverse direction.
void encodeNestedNote(cbor::Writer& writer, const QXEvernoteNote& note) {
  KeyedEncoder::encodeNestedObject(writer, note);
}

void encodeNestedResource(cbor::Writer& writer, const QXEvernoteResource& resource) {
  KeyedEncoder::encodeNestedObject(writer, resource);
}

// Passes the const value on, so nestedObjectMap gets a const reference.
Result<std::shared_ptr<QXEvernoteNote>> decodeNestedNote(const cbor::Value& value) {
  return decodeNested<QXEvernoteNote>(value);
}

Result<std::shared_ptr<QXEvernoteResource>> decodeNestedResource(const cbor::Value& value) {
  return decodeNested<QXEvernoteResource>(value);
}

// Moves `value` into decodeNested, which forwards it to nestedObjectMap as an rvalue.
Result<std::shared_ptr<QXEvernoteNote>> decodeNestedNote(cbor::Value&& value) {
  return decodeNested<QXEvernoteNote>(std::move(value));
}

// The resource counterpart of the rvalue note overload. Like every nested decode, it checks the
// class name and uses secure coding.
Result<std::shared_ptr<QXEvernoteResource>> decodeNestedResource(cbor::Value&& value) {
  return decodeNested<QXEvernoteResource>(std::move(value));
}

}  // namespace scriva::records
