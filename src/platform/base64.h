// Copyright 2026 The Scriva Importer Authors.
//
// Base64 (RFC 4648, standard alphabet) decoding that skips every character
// outside the alphabet: the line breaks and indentation of ENEX files, and
// anything else. What remains after skipping ("significant characters": the
// 64 letters and '=') must be a whole number of four-character groups, with
// '=' only as the padding of the last group (at most two). Anything else is
// undecodable. Text with no significant characters (empty, or only white
// space) decodes to zero bytes. The spare bits of a padded group ("QR==")
// are not checked, as most decoders do not.
//
// Base64Decoder takes the text in pieces, as an XML reader delivers it, and
// gives exactly the result of decoding the whole text at once. Confined to
// one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace scriva::platform {

class Base64Decoder {
 public:
  Base64Decoder() = default;

  // Decodes `chunk` and appends the bytes of every completed group to
  // `out`. Once the text is known to be undecodable further input is
  // ignored and nothing more is appended; what was appended before stays,
  // and the caller discards it when finish() is false.
  void feed(std::string_view chunk, std::vector<std::uint8_t>& out);

  // True when everything fed so far (with nothing after it) decodes.
  bool finish() const;

  // True once the input can no longer become decodable.
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kFeedBlock = 4096;
  void feedBlock(std::string_view chunk, std::vector<std::uint8_t>& out);

  std::uint32_t pending_ = 0;  // bits of the incomplete group
  int pendingCount_ = 0;       // significant characters in it, '=' included (0..3)
  int padding_ = 0;            // '=' seen in the current group
  bool sawEnd_ = false;        // a padded group has completed
  bool failed_ = false;
};

// Decodes `text` whole. Absent when it is undecodable.
std::optional<std::vector<std::uint8_t>> decodeBase64IgnoringUnknownCharacters(
    std::string_view text);

}  // namespace scriva::platform
