// Copyright 2026 The Scriva Importer Authors.
//
// The ENML converter in both modes on arbitrary text. The last byte picks
// the mode. One converter serves every input and converts each twice, so
// state that survives a call shows up as two different results.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "content/content_parser.h"
#include "records/note_html.h"

namespace {

// Notes are larger, but nothing new happens past a few pages of markup; a
// cap keeps each run fast.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return -1;
  FuzzedDataProvider provider(data, size);
  const bool isTitleMode = provider.ConsumeBool();
  const std::string text = provider.ConsumeRemainingBytesAsString();

  static scriva::content::QXEvernoteContentParser converter;
  auto convert = [&] {
    return isTitleMode ? converter.titleFromHTMLString(text)
                       : converter.htmlStringFromEvernoteContentString(text);
  };
  const std::optional<std::string> first = convert();
  if (!isTitleMode && first.has_value() &&
      !first->starts_with(scriva::records::note_html::kDocumentStart))
    __builtin_trap();
  if (convert() != first) __builtin_trap();
  return 0;
}
