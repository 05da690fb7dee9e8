// Copyright 2026 The Scriva Importer Authors.
#include "enex/note_metadata.h"

#include <utility>

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace scriva::enex {

using platform::equalsIgnoringAsciiCase;

namespace {

constexpr std::string_view kApplicationData = "application-data";

// The name an attribute element gives its entry.
std::string attributeName(std::string_view element, const platform::XmlAttributes& attributes) {
  // The element name, Unicode lower-cased. An `application-data` element with a `key` attribute
  // becomes "application-data:<key>", so key="x" gives "application-data:x". The first exact "key"
  // attribute is used, and without one the plain name stays.
  std::string name = platform::unicodeLower(element);
  if (name != kApplicationData) return name;
  for (const auto& [attribute, value] : attributes) {
    if (attribute == "key") return name + ":" + std::string(value);
  }
  return name;
}

}  // namespace

// Opens at most one field at a time, and only directly under an open block or owner. For example,
// with a note at depth 2, `note-attributes` at 3 sets the block and `author` at 4 opens a note
// attribute field named "author".
void NoteMetadataReader::startElement(std::uint64_t depth, std::string_view name,
                                      const platform::XmlAttributes& attributes, Owners owners) {
  // Inside a field, elements are only markup around its text.
  if (field_) return;
  // An owner depth of 0 means no note or resource is open, so nothing counts as its child.
  const auto isChildOf = [depth](std::uint64_t parent) {
    return parent != 0 && depth == parent + 1;
  };
  if (noteBlockDepth_ && depth == *noteBlockDepth_ + 1) {
    field_ = Field{Target::kNoteAttribute, depth, attributeName(name, attributes), {}};
  } else if (resourceBlockDepth_ && depth == *resourceBlockDepth_ + 1) {
    field_ = Field{Target::kResourceAttribute, depth, attributeName(name, attributes), {}};
  } else if (isChildOf(owners.noteDepth) && equalsIgnoringAsciiCase(name, "tag")) {
    field_ = Field{Target::kTag, depth, {}, {}};
  } else if (isChildOf(owners.noteDepth) && equalsIgnoringAsciiCase(name, "note-attributes")) {
    noteBlockDepth_ = depth;
  } else if (isChildOf(owners.resourceDepth) &&
             equalsIgnoringAsciiCase(name, "resource-attributes")) {
    resourceBlockDepth_ = depth;
  }
}

void NoteMetadataReader::characters(std::string_view text) {
  if (field_) field_->text.append(text);
}

bool NoteMetadataReader::endElement(std::uint64_t depth) {
  // True only for the first field of a note or resource that a limit turns away, so each record's
  // overflow is reported once.
  bool isFirstOverflow = false;
  if (field_ && depth <= field_->depth) {
    // An end tag above the field (its own end skipped while a note was
    // being dropped) takes it away unfinished.
    if (depth == field_->depth && !addField()) {
      // Tags and note attributes share the note flag, because a tag field's target is not
      // kResourceAttribute.
      bool& hasOverflowed = field_->target == Target::kResourceAttribute ? hasResourceOverflowed_
                                                                         : hasNoteOverflowed_;
      isFirstOverflow = !hasOverflowed;
      hasOverflowed = true;
    }
    field_.reset();
  }
  // A block ends at its own end tag or at any end tag above it.
  if (noteBlockDepth_ && depth <= *noteBlockDepth_) noteBlockDepth_.reset();
  if (resourceBlockDepth_ && depth <= *resourceBlockDepth_) resourceBlockDepth_.reset();
  return isFirstOverflow;
}

// Resets the resource state too, not only the note's.
void NoteMetadataReader::forgetNote() { *this = NoteMetadataReader(); }

// Note-side state stays; only an open resource attribute field is dropped.
void NoteMetadataReader::forgetResource() {
  resourceBlockDepth_.reset();
  resourceAttributes_.clear();
  hasResourceOverflowed_ = false;
  if (field_ && field_->target == Target::kResourceAttribute) field_.reset();
}

void NoteMetadataReader::moveIntoNote(records::QXEvernoteNote& note) {
  // Only non-empty collections are set, then the reader starts fresh for the next note.
  if (!tags_.empty()) note.setTags(std::move(tags_));
  if (!noteAttributes_.empty()) note.setAttributes(std::move(noteAttributes_));
  forgetNote();
}

void NoteMetadataReader::moveIntoResource(records::QXEvernoteResource& resource) {
  if (!resourceAttributes_.empty()) resource.setAttributes(std::move(resourceAttributes_));
  forgetResource();
}

// False when a limit is reached.
bool NoteMetadataReader::addField() {
  Field& field = *field_;
  if (field.target == Target::kTag) {
    if (tags_.size() >= kMaxTagsPerNote) return false;
    tags_.push_back(std::move(field.text));
    return true;
  }
  records::Attributes& attributes =
      field.target == Target::kNoteAttribute ? noteAttributes_ : resourceAttributes_;
  // A repeated attribute name replaces the earlier value even at the limit, so the last one wins.
  // Tags keep duplicates.
  if (auto existing = attributes.find(field.name); existing != attributes.end()) {
    existing->second = std::move(field.text);
    return true;
  }
  if (attributes.size() >= kMaxAttributesPerRecord) return false;
  attributes.emplace(std::move(field.name), std::move(field.text));
  return true;
}

}  // namespace scriva::enex
