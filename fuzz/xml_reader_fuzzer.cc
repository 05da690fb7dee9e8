// Copyright 2026 The Scriva Importer Authors.
//
// The XML reader on arbitrary bytes, namespace processing on or off (picked
// by the input): every run ends with exactly one final event, nothing comes
// after it, and feeding the bytes in small blocks gives the same events as
// feeding them whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml_reader.h"

namespace {

constexpr std::size_t kMaxInputBytes = 64 * 1024;

// The events of a run; the pieces of a run of text are joined, since where
// expat splits text depends on the blocks.
class Recorder : public scriva::platform::XmlReaderDelegate {
 public:
  void didStartElement(std::string_view name,
                       const scriva::platform::XmlAttributes& attributes) override {
    std::string event = "<" + std::string(name);
    for (const auto& [key, value] : attributes) {
      event += ' ';
      event += key;
      event += '=';
      event += value;
    }
    add(std::move(event));
  }
  void foundCharacters(std::string_view text) override {
    if (isInText) {
      events.back() += text;
    } else {
      add("#" + std::string(text));
      isInText = true;
    }
  }
  void didEndElement(std::string_view name) override { add("</" + std::string(name)); }
  void parseErrorOccurred(const scriva::Error& error) override {
    add("error " + error.domain);
    ++finalEvents;
    hasFailed = true;
  }
  void didEndDocument() override {
    add("end");
    ++finalEvents;
  }

  // The events before a fatal error, without the run of text just before
  // it, then the error.
  std::vector<std::string> eventsWithoutTextAtError() const {
    std::vector<std::string> trimmed = events;
    if (trimmed.size() >= 2 && trimmed[trimmed.size() - 2].starts_with('#')) {
      trimmed.erase(trimmed.end() - 2);
    }
    return trimmed;
  }

  std::vector<std::string> events;
  int finalEvents = 0;
  bool hasFailed = false;

 private:
  void add(std::string event) {
    // Nothing may follow the final event.
    if (finalEvents != 0) __builtin_trap();
    events.push_back(std::move(event));
    isInText = false;
  }

  bool isInText = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return -1;
  FuzzedDataProvider provider(data, size);
  const bool processNamespaces = provider.ConsumeBool();
  const std::size_t blockSize = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  Recorder whole;
  scriva::platform::XmlReader(&whole,
                              {.processNamespaces = processNamespaces, .blockSize = kMaxInputBytes})
      .parseBytes(bytes);
  Recorder blocks;
  scriva::platform::XmlReader(&blocks,
                              {.processNamespaces = processNamespaces, .blockSize = blockSize})
      .parseBytes(bytes);
  if (whole.finalEvents != 1 || blocks.finalEvents != 1) __builtin_trap();
  if (whole.events == blocks.events) return 0;
  // Before a fatal error expat may deliver more or less of the text leading
  // up to it, depending on where a block ended: it drops the text of a token
  // that turns out to hold an invalid character. For the same reason the
  // error it reports can differ (invalid token against syntax error).
  // Everything else must agree.
  if (!whole.hasFailed || !blocks.hasFailed) __builtin_trap();
  if (whole.eventsWithoutTextAtError() != blocks.eventsWithoutTextAtError()) __builtin_trap();
  return 0;
}
