// Copyright 2026 The Scriva Importer Authors.
//
// The XML reader on arbitrary bytes, namespace processing on or off (picked
// by the input): every run ends with exactly one final event, and feeding the
// bytes in small blocks gives the same events as feeding them whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml/xml_reader.h"

namespace {

constexpr std::size_t kMaxInputBytes = 64 * 1024;

// The events of a run as one string; the pieces of a run of text are joined,
// since where expat splits text depends on the blocks.
class Recorder : public scriva::platform::XmlReaderDelegate {
 public:
  void didStartElement(std::string_view name,
                       const scriva::platform::XmlAttributes& attributes) override {
    check();
    events += "\n<";
    events += name;
    for (const auto& [key, value] : attributes) {
      events += ' ';
      events += key;
      events += '=';
      events += value;
    }
    isInText = false;
  }
  void foundCharacters(std::string_view text) override {
    check();
    if (!isInText) events += "\n#";
    events += text;
    isInText = true;
  }
  void didEndElement(std::string_view name) override {
    check();
    events += "\n</";
    events += name;
    isInText = false;
  }
  void parseErrorOccurred(const scriva::Error& error) override {
    check();
    ++finalEvents;
    events += "\nerror " + error.domain + " " + std::to_string(error.code);
  }
  void didEndDocument() override {
    check();
    ++finalEvents;
    events += "\nend";
  }

  std::string events;
  int finalEvents = 0;

 private:
  // Nothing may follow the final event.
  void check() const {
    if (finalEvents != 0) __builtin_trap();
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
  if (whole.events != blocks.events) __builtin_trap();
  return 0;
}
