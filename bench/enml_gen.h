// Copyright 2026 The Scriva Importer Authors.
//
// A deterministic generator of typical ENML note bodies for benchmarks and
// fuzz seeds: the ENML prologue with its DOCTYPE, then an `en-note` holding a
// mix of what Evernote writes: styled divs and spans, headings, links, lists,
// check boxes, attachments, tables, <br/> lines, &nbsp; and other named
// entities, and non-ASCII text. Same arguments, same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scriva::bench {

// All randomness comes from the one state word, drawn in the order generate and its helpers call
// below(), so adding, removing or reordering a draw changes every document a given seed produces.
class EnmlGenerator {
 public:
  explicit EnmlGenerator(std::uint64_t seed) : state_(seed) {}

  // A whole ENML document of about `targetBytes` bytes (a little more).
  std::string generate(std::size_t targetBytes) {
    // The prologue and the opening en-note tag count toward targetBytes; with a target smaller
    // than they are, no block is appended and the result is just them plus the closing tag.
    std::string enml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
        "<en-note style=\"word-wrap: break-word; -webkit-nbsp-mode: space;\">";
    // The spare room covers the block that crosses the target and the closing tag, so the string
    // need not grow again on the last append.
    enml.reserve(targetBytes + 4096);
    while (enml.size() < targetBytes) appendBlock(enml);
    enml += "</en-note>";
    return enml;
  }

 private:
  // Each call adds the fixed increment to the state and returns a mix of the sum, so it advances
  // the sequence by exactly one step.
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must be nonzero, since it is a modulus; every caller in this class passes a positive
  // constant.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  void appendWords(std::string& out, std::size_t count) {
    // Adjacent literals join, and some are split because a hex escape would otherwise swallow a
    // following hex digit such as e, 1 or 2 and give a different byte. The entries carry multibyte
    // UTF-8 and entity references, so each word still comes out as well-formed markup text.
    static constexpr std::string_view kWords[] = {
        "the",
        "note",
        "meeting",
        "project",
        "idea",
        "and",
        "with",
        "for",
        "today",
        "list",
        "review",
        "draft",
        "budget",
        "travel",
        "plan",
        "caf\xC3\xA9",
        "na\xC3\xAFve",
        "Gr\xC3\xB6\xC3\x9F"
        "e",
        "\xE6\x9D\xB1\xE4\xBA\xAC",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
        "\xE2\x82\xAC"
        "12",
        "\xE2\x80\x93",
        "\xF0\x9F\x98\x80",
        "&amp;",
        "&lt;tag&gt;",
        "&quot;quoted&quot;",
        "&eacute;t&eacute;",
        "r&eacute;sum&eacute;",
        "&mdash;",
        "&copy;"};
    for (std::size_t i = 0; i < count; ++i) {
      // Words after the first each get a separator, &nbsp; one time in eight; three words give
      // word, separator, word, separator, word.
      if (i > 0) out += below(8) == 0 ? "&nbsp;" : " ";
      out += kWords[below(std::size(kWords))];
    }
  }

  void appendHash(std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    // 32 lowercase hex digits, drawn fresh on each call, for link paths and en-media hash
    // attributes.
    for (int i = 0; i < 32; ++i) out += kHex[below(16)];
  }

  void appendStyledText(std::string& out) {
    switch (below(5)) {
      case 0:
        out +=
            "<span style=\"font-size: 14px; color: rgb(51, 51, 51); font-family: "
            "Helvetica, Arial, sans-serif;\">";
        appendWords(out, 4 + below(12));
        out += "</span>";
        break;
      case 1:
        out += "<b>";
        appendWords(out, 1 + below(4));
        out += "</b>";
        break;
      case 2:
        out += "<a href=\"https://example.com/path/";
        appendHash(out);
        // The query's ampersand is written as &amp; because a bare & inside an attribute value
        // makes the document ill-formed.
        out += "?a=1&amp;b=2\" style=\"color: rgb(105, 170, 53);\">";
        appendWords(out, 2 + below(4));
        out += "</a>";
        break;
      case 3:
        out += "<span style=\"background-color: rgb(255, 250, 165);-evernote-highlight:true;\">";
        appendWords(out, 2 + below(6));
        out += "</span>";
        break;
      default:
        appendWords(out, 3 + below(10));
        break;
    }
  }

  void appendBlock(std::string& out) {
    // Cases 0 to 5 each come one time in ten; values 6 to 9 fall to the default, so four blocks in
    // ten are divs of one to four styled pieces.
    switch (below(10)) {
      case 0:
        out += "<h2>";
        appendWords(out, 2 + below(5));
        out += "</h2>";
        break;
      case 1: {
        const bool isOrdered = below(2) == 0;
        out += isOrdered ? "<ol>" : "<ul>";
        const std::size_t items = 2 + below(5);
        for (std::size_t i = 0; i < items; ++i) {
          out += "<li><div>";
          appendStyledText(out);
          out += "</div></li>";
        }
        out += isOrdered ? "</ol>" : "</ul>";
        break;
      }
      case 2:
        out += "<div><en-todo checked=\"";
        // A nonzero draw gives "true", so boxes are checked about half the time.
        out += below(2) ? "true" : "false";
        out += "\"/>";
        appendWords(out, 2 + below(8));
        out += "</div>";
        break;
      case 3:
        out += "<div><en-media hash=\"";
        appendHash(out);
        out += below(2) ? "\" type=\"image/png\" width=\"640\" height=\"480\"/></div>"
                        : "\" type=\"application/pdf\" style=\"cursor:pointer;\"/></div>";
        break;
      case 4: {
        out += "<table style=\"border-collapse: collapse; min-width: 100%;\"><colgroup>";
        const std::size_t columns = 2 + below(3);
        for (std::size_t c = 0; c < columns; ++c) out += "<col style=\"width: 130px;\"/>";
        out += "</colgroup><tbody>";
        const std::size_t rows = 1 + below(4);
        for (std::size_t r = 0; r < rows; ++r) {
          out += "<tr>";
          for (std::size_t c = 0; c < columns; ++c) {
            out +=
                "<td style=\"width: 130px; padding: 8px; border: 1px solid rgb(204, 204, "
                "204);\"><div>";
            appendWords(out, 1 + below(4));
            out += "</div></td>";
          }
          out += "</tr>";
        }
        out += "</tbody></table>";
        break;
      }
      case 5:
        out += "<div><br/></div>";
        break;
      default:
        out += "<div>";
        const std::size_t pieces = 1 + below(4);
        for (std::size_t i = 0; i < pieces; ++i) {
          if (i > 0) out += ' ';
          appendStyledText(out);
        }
        out += "</div>";
        break;
    }
    // One block in four is followed by a newline, which adds whitespace-only text between blocks.
    if (below(4) == 0) out += '\n';
  }

  std::uint64_t state_;
};

}  // namespace scriva::bench
