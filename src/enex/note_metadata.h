// Copyright 2026 The Scriva Importer Authors.
//
// The tags and attributes of the note and the attachment being read, for
// the export reader (note_parser.h). It follows where each element stands,
// by its depth in the document, and collects:
//
//   <note> <tag>T</tag>                            a tag of the note
//   <note> <note-attributes> <author>A</author>    attribute "author" = "A"
//   <resource> <resource-attributes> <x>X</x>      attribute "x" of the resource
//   <application-data key="K">V</application-data> attribute "application-data:K"
//
// only as direct children of their note, block and resource: a `tag`
// written inside a note's content is no tag. The text of a field is all
// the character data inside its element, that of elements nested in it
// included ("<author>Ann <b>Lee</b></author>" gives "Ann Lee"); the markup
// itself is dropped. Names are lower-cased; values are kept as written.
//
// A record takes at most kMaxTagsPerNote tags and kMaxAttributesPerRecord
// attributes; the fields beyond are left out and the first is reported.
// Confined to the parse's thread, like the rest of a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml_reader.h"
#include "records/evernote_note.h"

namespace scriva::enex {

class NoteMetadataReader {
 public:
  static constexpr std::size_t kMaxTagsPerNote = 1000;
  static constexpr std::size_t kMaxAttributesPerRecord = 1000;

  // Where the open note and resource stand: their depths (the root element
  // at 1), 0 for one that is not open.
  struct Owners {
    std::uint64_t noteDepth = 0;
    std::uint64_t resourceDepth = 0;
  };

  // A start tag at `depth`.
  void startElement(std::uint64_t depth, std::string_view name,
                    const platform::XmlAttributes& attributes, Owners owners);
  // Character data, wherever it stands.
  void characters(std::string_view text);
  // An end tag at `depth`. Returns whether a field that ends here was left
  // out at its record's limit, the first time for that record, so that it
  // is logged once.
  bool endElement(std::uint64_t depth);

  // At a `note` start tag: nothing read so far belongs to the new note.
  void forgetNote();
  // At a `resource` start tag: the same for the new resource.
  void forgetResource();
  // Hands what was read of the note (the resource) to its record, at its
  // end tag; a record that has none keeps its fields absent.
  void moveIntoNote(records::QXEvernoteNote& note);
  void moveIntoResource(records::QXEvernoteResource& resource);

 private:
  enum class Target { kTag, kNoteAttribute, kResourceAttribute };
  struct Field {
    Target target = Target::kTag;
    std::uint64_t depth = 0;
    std::string name;
    std::string text;
  };

  // Adds the field that ends; false when its record is full.
  bool addField();

  // The depth of the open `note-attributes` (`resource-attributes`) block
  // of the open note (resource).
  std::optional<std::uint64_t> noteBlockDepth_;
  std::optional<std::uint64_t> resourceBlockDepth_;
  std::optional<Field> field_;
  std::vector<std::string> tags_;
  records::Attributes noteAttributes_;
  records::Attributes resourceAttributes_;
  bool hasNoteOverflowed_ = false;
  bool hasResourceOverflowed_ = false;
};

}  // namespace scriva::enex
