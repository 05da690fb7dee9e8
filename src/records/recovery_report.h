// Copyright 2026 The Scriva Importer Authors.
//
// What a recovering archive run says about each place where the export was
// not well-formed. A value type; copies go freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scriva::records {

// What became of the export at a fatal XML error.
enum class RecoveryOutcome {
  // The note was read again with nested CDATA sections in its content
  // repaired, and imported whole.
  kRepaired,
  // The note could not be read even so: nothing of it was imported, and
  // reading went on at the next `note` start tag.
  kDropped,
  // The error lay outside any note: the bytes up to the next `note` start
  // tag were passed over. A note whose start tag was itself damaged may
  // have been among them.
  kSkipped,
};

// The form an outcome takes on the wire and in the command-line client's
// output, and back; absent for any other word.
std::string_view recoveryOutcomeName(RecoveryOutcome outcome);
std::optional<RecoveryOutcome> recoveryOutcomeNamed(std::string_view name);

// One fatal XML error of a recovering run, in document order.
struct RecoveryReport {
  // The note's title when the error came after its `title` element.
  std::optional<std::string> title;
  // Where the error lies in the export: lines from 1, columns (characters)
  // from 0, as the XML reader counts them.
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // The XML reader's description of the error ("mismatched tag").
  std::string error;
  RecoveryOutcome outcome = RecoveryOutcome::kDropped;

  friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};

inline std::string_view recoveryOutcomeName(RecoveryOutcome outcome) {
  switch (outcome) {
    case RecoveryOutcome::kRepaired:
      return "repaired";
    case RecoveryOutcome::kDropped:
      return "dropped";
    case RecoveryOutcome::kSkipped:
      return "skipped";
  }
  return "dropped";
}

inline std::optional<RecoveryOutcome> recoveryOutcomeNamed(std::string_view name) {
  for (RecoveryOutcome outcome :
       {RecoveryOutcome::kRepaired, RecoveryOutcome::kDropped, RecoveryOutcome::kSkipped}) {
    if (recoveryOutcomeName(outcome) == name) return outcome;
  }
  return std::nullopt;
}

}  // namespace scriva::records
