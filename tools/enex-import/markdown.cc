// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/markdown.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "enex-import/text.h"
#include "platform/byte_count.h"

namespace scriva::cli {
namespace {

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlphanumeric(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `text` starts with what Markdown reads as a character reference
// ("&amp;", "&#38;", "&#x26;": '&', an optional '#', letters or digits, ';').
bool startsReference(std::string_view text) {
  std::size_t i = 1;
  if (i < text.size() && text[i] == '#') ++i;
  const std::size_t start = i;
  while (i < text.size() && i - start <= 32 && isAsciiAlphanumeric(text[i])) ++i;
  return i > start && i < text.size() && text[i] == ';';
}

// Elements that start a block of their own (the rest flow inline).
constexpr std::string_view kBlockElements[] = {
    "address", "article", "aside", "blockquote", "caption", "center",     "col",     "colgroup",
    "dd",      "details", "div",   "dl",         "dt",      "figcaption", "figure",  "footer",
    "h1",      "h2",      "h3",    "h4",         "h5",      "h6",         "header",  "hgroup",
    "hr",      "li",      "ol",    "p",          "pre",     "section",    "summary", "table",
    "tbody",   "td",      "tfoot", "th",         "thead",   "tr",         "ul"};
// Block elements that only group what they hold: laid out as their content.
constexpr std::string_view kPlainBlocks[] = {
    "address",    "article", "aside",  "center", "dd",     "details", "div",     "dl",     "dt",
    "figcaption", "figure",  "footer", "header", "hgroup", "p",       "section", "summary"};
// Elements whose text is a piece of code.
constexpr std::string_view kCodeElements[] = {"code", "tt", "kbd", "samp"};
// Font names of monospace text, lower case.
constexpr std::string_view kMonospaceFonts[] = {"monospace", "courier", "consolas", "monaco",
                                                "menlo"};

bool isBlockElement(std::string_view name) { return contains(kBlockElements, name); }

// The kept HTML of a note as a tree.
struct Node {
  enum class Kind { kElement, kText, kAttachment, kMissing, kCheckbox };
  Kind kind = Kind::kElement;
  std::string name;  // the element's name; the text; the missing hash
  std::vector<KeptAttribute> attributes;
  const PageAttachment* attachment = nullptr;
  bool isChecked = false;
  bool isVoid = false;
  // A block element stands among its descendants.
  bool hasBlock = false;
  std::vector<Node> children;

  bool isElement(std::string_view elementName) const {
    return kind == Kind::kElement && name == elementName;
  }
  bool isBlankText() const {
    return kind == Kind::kText && std::all_of(name.begin(), name.end(), isAsciiSpace);
  }
  const std::string* attribute(std::string_view attributeName) const {
    for (const KeptAttribute& kept : attributes) {
      if (kept.name == attributeName) return &kept.value;
    }
    return nullptr;
  }
};

// Builds the tree from the walk's events. Elements nested deeper than
// kMaxMarkdownDepth are left out; their content goes to the deepest one
// kept.
class TreeSink final : public BodySink {
 public:
  TreeSink() { stack_.push_back(&root_); }

  Node& root() { return root_; }

  void startElement(std::string_view name, std::span<const KeptAttribute> attributes,
                    bool isVoid) override {
    Node& parent = *stack_.back();
    if (isBlockElement(name)) parent.hasBlock = true;
    if (stack_.size() > kMaxMarkdownDepth && !isVoid) {
      ++skipped_;
      return;
    }
    Node& node = parent.children.emplace_back();
    node.name = std::string(name);
    node.attributes.assign(attributes.begin(), attributes.end());
    node.isVoid = isVoid;
    if (!isVoid) stack_.push_back(&node);
  }

  void endElement(std::string_view /*name*/) override {
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    const Node* done = stack_.back();
    stack_.pop_back();
    Node& parent = *stack_.back();
    if (done->hasBlock) parent.hasBlock = true;
    // An empty inline element shows nothing: it takes no memory either, so
    // a note of many costs no more than its text.
    if (done->children.empty() && !isBlockElement(done->name) && done->name != "a") {
      parent.children.pop_back();
    }
  }

  void text(std::string_view text) override {
    Node& parent = *stack_.back();
    if (!parent.children.empty() && parent.children.back().kind == Node::Kind::kText) {
      parent.children.back().name += text;
      return;
    }
    Node& node = parent.children.emplace_back();
    node.kind = Node::Kind::kText;
    node.name = std::string(text);
  }

  void attachment(const PageAttachment& attachment) override {
    Node& node = stack_.back()->children.emplace_back();
    node.kind = Node::Kind::kAttachment;
    node.attachment = &attachment;
  }

  void missingAttachment(std::string_view hash) override {
    Node& node = stack_.back()->children.emplace_back();
    node.kind = Node::Kind::kMissing;
    node.name = std::string(hash);
  }

  void checkbox(bool checked) override {
    Node& node = stack_.back()->children.emplace_back();
    node.kind = Node::Kind::kCheckbox;
    node.isChecked = checked;
  }

 private:
  Node root_;
  // The open elements, innermost last; a node's children do not move while
  // one of them is open.
  std::vector<Node*> stack_;
  std::size_t skipped_ = 0;  // open elements left out
};

// How a character next to an emphasis delimiter counts for Markdown's
// delimiter rules.
enum class CharClass { kSpace, kPunctuation, kOther };

CharClass classify(char32_t c) {
  if (c < 0x80) {
    if (isAsciiSpace(static_cast<char>(c))) return CharClass::kSpace;
    if (isAsciiAlphanumeric(static_cast<char>(c)) || c < 0x20) return CharClass::kOther;
    return CharClass::kPunctuation;
  }
  if (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
      c == 0x3000) {
    return CharClass::kSpace;
  }
  // Blocks of punctuation (and some symbols, counted as punctuation to be
  // safe: that only writes more emphasis as HTML).
  if ((c >= 0xA1 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2010 && c <= 0x206F) ||
      (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3001 && c <= 0x303F) ||
      (c >= 0xFE10 && c <= 0xFE6F) || (c >= 0xFF01 && c <= 0xFF0F) ||
      (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
      (c >= 0xFF5B && c <= 0xFF65)) {
    return CharClass::kPunctuation;
  }
  return CharClass::kOther;
}

CharClass classifyFirst(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<char32_t> c = nextCodePoint(text, pos);
  return c ? classify(*c) : CharClass::kOther;
}

CharClass classifyLast(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t pos = start;
  const std::optional<char32_t> c = nextCodePoint(text, pos);
  return c ? classify(*c) : CharClass::kOther;
}

enum class Emphasis { kStrong, kEm, kDel };

std::string_view delimiter(Emphasis emphasis) {
  switch (emphasis) {
    case Emphasis::kStrong:
      return "**";
    case Emphasis::kEm:
      return "*";
    case Emphasis::kDel:
      return "~~";
  }
  return "";
}

std::string_view htmlTagName(Emphasis emphasis) {
  switch (emphasis) {
    case Emphasis::kStrong:
      return "strong";
    case Emphasis::kEm:
      return "em";
    case Emphasis::kDel:
      return "del";
  }
  return "";
}

// How a line break of inline content is written.
enum class Breaks {
  kHard,   // a hard line break (paragraphs)
  kSpace,  // a space (headings)
  kHtml,   // "<br>" (table cells, which are one line)
};

// Collects the inline content of one block as pieces, then writes it:
// emphasis with Markdown's delimiters where its rules read them as such,
// as HTML elsewhere, white space collapsed as HTML collapses it.
class InlineBuilder {
 public:
  // Appends Markdown (escaped text or syntax).
  void markdown(std::string_view text) { append(Piece::Kind::kText, text); }
  // Appends syntax that shows nothing itself (a link's brackets).
  void syntax(std::string_view text) { append(Piece::Kind::kSyntax, text); }
  // Every delimiter stands between two text pieces (empty ones at first),
  // which take the spaces moved out of emphasis.
  std::size_t open(Emphasis emphasis) {
    if (pieces_.empty() || pieces_.back().kind != Piece::Kind::kText) {
      pieces_.push_back(piece(Piece::Kind::kText));
    }
    pieces_.push_back(piece(Piece::Kind::kOpen, emphasis));
    pieces_.push_back(piece(Piece::Kind::kText));
    return pieces_.size() - 2;
  }
  void close(std::size_t opened) {
    if (pieces_.back().kind != Piece::Kind::kText) pieces_.push_back(piece(Piece::Kind::kText));
    pieces_[opened].partner = pieces_.size();
    pieces_.push_back(piece(Piece::Kind::kClose, pieces_[opened].emphasis, opened));
    pieces_.push_back(piece(Piece::Kind::kText));
  }
  void lineBreak() { pieces_.push_back(piece(Piece::Kind::kBreak)); }
  // The edge of a block inside inline content: a line break when there is
  // text on both sides of it before any other break.
  void blockEdge() { pieces_.push_back(piece(Piece::Kind::kEdge)); }

  // The lines of the content, each without white space at either end;
  // none when the content is empty. Empty lines are breaks in a row.
  std::vector<std::string> lines() {
    resolveEdges();
    collapseSpaces();
    hoistSpaces();
    chooseDelimiters();
    std::vector<std::string> lines(1);
    for (const Piece& piece : pieces_) {
      switch (piece.kind) {
        case Piece::Kind::kText:
        case Piece::Kind::kSyntax:
          lines.back() += piece.text;
          break;
        case Piece::Kind::kBreak:
          lines.emplace_back();
          break;
        case Piece::Kind::kEdge:
          break;
        case Piece::Kind::kOpen:
        case Piece::Kind::kClose: {
          if (piece.isDropped) break;
          if (piece.isHtml) {
            lines.back() += piece.kind == Piece::Kind::kOpen ? "<" : "</";
            lines.back() += htmlTagName(piece.emphasis);
            lines.back() += '>';
          } else {
            lines.back() += delimiter(piece.emphasis);
          }
          break;
        }
      }
    }
    for (std::string& line : lines) {
      std::string_view trimmed = line;
      while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
      line = std::string(trimmed);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const auto firstLine = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& line) { return !line.empty(); });
    lines.erase(lines.begin(), firstLine);
    return lines;
  }

  // The content on one line, breaks written as `breaks` says.
  std::string line(Breaks breaks) {
    std::string out;
    for (const std::string& line : lines()) {
      if (!out.empty()) out += breaks == Breaks::kHtml ? "<br>" : " ";
      out += line;
    }
    return out;
  }

 private:
  struct Piece {
    enum class Kind { kText, kSyntax, kOpen, kClose, kBreak, kEdge };
    bool isText() const { return kind == Kind::kText || kind == Kind::kSyntax; }
    Kind kind = Kind::kText;
    std::string text;  // kText
    Emphasis emphasis = Emphasis::kStrong;
    std::size_t partner = 0;  // of an open or close
    bool isHtml = false;
    bool isDropped = false;
  };

  void append(Piece::Kind kind, std::string_view text) {
    if (text.empty()) return;
    // A '!' before a link would make it an image.
    if (text.front() == '[') escapeTrailingBang();
    if (pieces_.empty() || pieces_.back().kind != kind) pieces_.push_back(piece(kind));
    pieces_.back().text += text;
  }

  // Turns each block edge into a line break where text stands on both
  // sides of it, and drops the others.
  void resolveEdges() {
    const auto isContent = [](const Piece& piece) {
      return piece.kind == Piece::Kind::kText &&
             !std::all_of(piece.text.begin(), piece.text.end(), isAsciiSpace);
    };
    // Whether text follows piece i before the next break.
    std::vector<bool> hasContentAfter(pieces_.size());
    bool isContentAhead = false;
    for (std::size_t i = pieces_.size(); i-- > 0;) {
      hasContentAfter[i] = isContentAhead;
      if (pieces_[i].kind == Piece::Kind::kBreak) isContentAhead = false;
      if (isContent(pieces_[i])) isContentAhead = true;
    }
    bool hasContentBefore = false;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      Piece& edge = pieces_[i];
      if (edge.kind == Piece::Kind::kBreak) hasContentBefore = false;
      if (isContent(edge)) hasContentBefore = true;
      if (edge.kind != Piece::Kind::kEdge) continue;
      edge.kind =
          hasContentBefore && hasContentAfter[i] ? Piece::Kind::kBreak : Piece::Kind::kSyntax;
      if (edge.kind == Piece::Kind::kBreak) hasContentBefore = false;
    }
  }

  void escapeTrailingBang() {
    if (pieces_.empty() || pieces_.back().kind != Piece::Kind::kText) return;
    std::string& last = pieces_.back().text;
    if (!last.ends_with('!')) return;
    std::size_t backslashes = 0;
    while (backslashes + 1 < last.size() && last[last.size() - 2 - backslashes] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) last.insert(last.size() - 1, 1, '\\');
  }

  static Piece piece(Piece::Kind kind, Emphasis emphasis = Emphasis::kStrong,
                     std::size_t partner = 0) {
    Piece made;
    made.kind = kind;
    made.emphasis = emphasis;
    made.partner = partner;
    return made;
  }

  // Every run of white space becomes one space, across pieces too.
  void collapseSpaces() {
    bool wasSpace = true;
    for (Piece& piece : pieces_) {
      if (piece.kind == Piece::Kind::kBreak) {
        wasSpace = true;
        continue;
      }
      if (!piece.isText()) continue;
      std::string collapsed;
      collapsed.reserve(piece.text.size());
      for (const char c : piece.text) {
        if (isAsciiSpace(c)) {
          if (!wasSpace) collapsed += ' ';
          wasSpace = true;
        } else {
          collapsed += c;
          wasSpace = false;
        }
      }
      piece.text = std::move(collapsed);
    }
  }

  // Moves a space at either end of emphasised content outside it, and
  // drops emphasis that holds nothing.
  void hoistSpaces() {
    for (std::size_t i = pieces_.size(); i-- > 0;) {
      if (pieces_[i].kind != Piece::Kind::kOpen) continue;
      const std::size_t after = nextText(i + 1, pieces_[i].partner);
      if (after != kNone && pieces_[after].text.starts_with(' ')) {
        pieces_[after].text.erase(0, 1);
        spaceBefore(i);
      }
    }
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (pieces_[i].kind != Piece::Kind::kClose) continue;
      const std::size_t before = previousText(i, pieces_[i].partner);
      if (before != kNone && pieces_[before].text.ends_with(' ')) {
        pieces_[before].text.pop_back();
        spaceAfter(i);
      }
    }
    // Inner emphasis first, so that what holds only empty emphasis is empty.
    for (std::size_t i = pieces_.size(); i-- > 0;) {
      if (pieces_[i].kind != Piece::Kind::kOpen) continue;
      bool isEmpty = true;
      for (std::size_t j = i + 1; j < pieces_[i].partner && isEmpty; ++j) {
        isEmpty = pieces_[j].isText()
                      ? pieces_[j].text.empty()
                      : pieces_[j].kind != Piece::Kind::kBreak && pieces_[j].isDropped;
      }
      if (isEmpty) {
        pieces_[i].isDropped = true;
        pieces_[pieces_[i].partner].isDropped = true;
      }
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The first text piece in [from, to) with any text, if no break or
  // other text comes first.
  std::size_t nextText(std::size_t from, std::size_t to) const {
    for (std::size_t j = from; j < to; ++j) {
      if (pieces_[j].kind == Piece::Kind::kBreak) return kNone;
      if (pieces_[j].isText() && !pieces_[j].text.empty()) return j;
    }
    return kNone;
  }
  std::size_t previousText(std::size_t before, std::size_t from) const {
    for (std::size_t j = before; j-- > from + 1;) {
      if (pieces_[j].kind == Piece::Kind::kBreak) return kNone;
      if (pieces_[j].isText() && !pieces_[j].text.empty()) return j;
    }
    return kNone;
  }

  // The text pieces around delimiter i (open() and close() put them there).
  void spaceBefore(std::size_t i) {
    std::string& text = pieces_[i - 1].text;
    if (!text.ends_with(' ')) text += ' ';
  }
  void spaceAfter(std::size_t i) {
    std::string& text = pieces_[i + 1].text;
    if (!text.starts_with(' ')) text.insert(0, 1, ' ');
  }

  // The class of the character written just before piece `i` (or just
  // after it, `isAfter`): a delimiter counts as punctuation, a line start
  // or end as white space.
  CharClass neighbour(std::size_t i, bool isAfter) const {
    for (std::size_t j = i;;) {
      if (isAfter) {
        if (++j >= pieces_.size()) return CharClass::kSpace;
      } else {
        if (j == 0) return CharClass::kSpace;
        --j;
      }
      const Piece& piece = pieces_[j];
      switch (piece.kind) {
        case Piece::Kind::kBreak:
          return CharClass::kSpace;
        case Piece::Kind::kOpen:
        case Piece::Kind::kClose:
          if (!piece.isDropped) return CharClass::kPunctuation;
          break;
        case Piece::Kind::kEdge:
          break;
        case Piece::Kind::kText:
        case Piece::Kind::kSyntax:
          if (!piece.text.empty()) {
            return isAfter ? classifyFirst(piece.text) : classifyLast(piece.text);
          }
          break;
      }
    }
  }

  void chooseDelimiters() {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      Piece& open = pieces_[i];
      if (open.kind != Piece::Kind::kOpen || open.isDropped) continue;
      Piece& close = pieces_[open.partner];
      const CharClass before = neighbour(i, false);
      const CharClass first = neighbour(i, true);
      const CharClass last = neighbour(open.partner, false);
      const CharClass after = neighbour(open.partner, true);
      const bool isLeftFlanking = first != CharClass::kSpace &&
                                  (first != CharClass::kPunctuation || before != CharClass::kOther);
      const bool isRightFlanking = last != CharClass::kSpace &&
                                   (last != CharClass::kPunctuation || after != CharClass::kOther);
      // Delimiters right after a closing one of the same character would
      // join its run.
      bool joinsRun = false;
      for (std::size_t j = i; j-- > 0;) {
        const Piece& previous = pieces_[j];
        if (previous.isText() && previous.text.empty()) continue;
        if (previous.isDropped) continue;
        joinsRun = previous.kind == Piece::Kind::kClose && !previous.isHtml &&
                   delimiter(previous.emphasis)[0] == delimiter(open.emphasis)[0];
        break;
      }
      open.isHtml = close.isHtml = !isLeftFlanking || !isRightFlanking || joinsRun;
    }
  }

  std::vector<Piece> pieces_;
};

// Escapes what may open a block at the start of a line: "-", "+", "=",
// ">" and an ordered list marker. The rest of the syntax is escaped
// wherever it stands (escapeMarkdownText()).
std::string escapedLineStart(std::string line) {
  if (line.empty()) return line;
  const char first = line.front();
  if (first == '-' || first == '+' || first == '=' || first == '>') return "\\" + line;
  std::size_t digits = 0;
  while (digits < line.size() && isAsciiDigit(line[digits])) ++digits;
  if (digits > 0 && digits <= 9 && digits < line.size() &&
      (line[digits] == '.' || line[digits] == ')') &&
      (digits + 1 == line.size() || line[digits + 1] == ' ')) {
    line.insert(digits, 1, '\\');
  }
  return line;
}

// The longest run of `c` in `text`.
std::size_t longestRun(std::string_view text, char c) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char d : text) {
    run = d == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// An inline code span holding `code` (white space collapsed as HTML shows
// it); "|" escaped in table cells.
std::string codeSpan(std::string_view code, bool isInTable) {
  std::string content;
  for (const char c : code) {
    if (isAsciiSpace(c)) {
      if (!content.empty() && content.back() != ' ') content += ' ';
    } else if (c == '|' && isInTable) {
      content += "\\|";
    } else {
      content += c;
    }
  }
  while (!content.empty() && content.back() == ' ') content.pop_back();
  if (content.empty()) return "";
  const std::string fence(longestRun(content, '`') + 1, '`');
  const bool isPadded = content.front() == '`' || content.back() == '`';
  return fence + (isPadded ? " " : "") + content + (isPadded ? " " : "") + fence;
}

// The markup of `node` as the page has it, on one line: line ends in text
// and attribute values are written as references.
void appendHtml(const Node& node, std::string& out) {
  const auto oneLine = [](std::string html) {
    std::string line;
    line.reserve(html.size());
    for (const char c : html) {
      if (c == '\n') {
        line += "&#10;";
      } else if (c == '\r') {
        line += "&#13;";
      } else {
        line += c;
      }
    }
    return line;
  };
  switch (node.kind) {
    case Node::Kind::kText:
      out += oneLine(escapeHtml(node.name));
      return;
    case Node::Kind::kAttachment:
      out += attachmentHtml(*node.attachment);
      return;
    case Node::Kind::kMissing:
      out += "<span class=\"missing\">[missing attachment " + escapeHtml(node.name) + "]</span>";
      return;
    case Node::Kind::kCheckbox:
      out += checkboxHtml(node.isChecked);
      return;
    case Node::Kind::kElement:
      break;
  }
  out += '<';
  out += node.name;
  for (const KeptAttribute& attribute : node.attributes) {
    out += ' ' + attribute.name + "=\"" + oneLine(escapeHtml(attribute.value)) + '"';
  }
  out += '>';
  if (node.isVoid) return;
  for (const Node& child : node.children) appendHtml(child, out);
  out += "</" + node.name + ">";
}

bool isMonospace(const Node& node) {
  const std::string* style = node.attribute("style");
  if (!style) return false;
  const std::string lower = asciiLower(*style);
  return std::any_of(std::begin(kMonospaceFonts), std::end(kMonospaceFonts),
                     [&](std::string_view font) { return lower.find(font) != std::string::npos; });
}

// Whether everything `node` shows is text (so a code block loses nothing).
bool holdsOnlyText(const Node& node) {
  for (const Node& child : node.children) {
    switch (child.kind) {
      case Node::Kind::kText:
        continue;
      case Node::Kind::kElement:
        if ((child.isElement("a") && child.attribute("href")) || child.isElement("table") ||
            child.isElement("ul") || child.isElement("ol") || child.isElement("li") ||
            child.isElement("hr") || !holdsOnlyText(child)) {
          return false;
        }
        continue;
      default:
        return false;
    }
  }
  return true;
}

// The text of a code block: line breaks at `br` and around block elements;
// `isPreformatted` keeps white space, otherwise it collapses as in HTML.
void appendCodeText(const Node& node, bool isPreformatted, std::string& out) {
  const auto endLine = [&] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  for (const Node& child : node.children) {
    if (child.kind == Node::Kind::kText) {
      if (isPreformatted) {
        out += child.name;
        continue;
      }
      for (const char c : child.name) {
        if (!isAsciiSpace(c)) {
          out += c;
        } else if (!out.empty() && out.back() != ' ' && out.back() != '\n') {
          out += ' ';
        }
      }
    } else if (child.isElement("br")) {
      if (!isPreformatted && !out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    } else if (child.kind == Node::Kind::kElement) {
      const bool isBlock = isBlockElement(child.name);
      if (isBlock) endLine();
      appendCodeText(child, isPreformatted, out);
      if (isBlock) endLine();
    }
  }
}

// A block that is a list's text.
// The delimiter of the list that `block` is ('-', '*', '.' or ')'), or 0
// when it is no list.
char listDelimiter(std::string_view block) {
  if (block.empty()) return 0;
  if (block[0] == '-' || block[0] == '*') {
    const bool isMarker = block.size() == 1 || block[1] == ' ' || block[1] == '\n';
    return isMarker ? block[0] : 0;
  }
  std::size_t digits = 0;
  while (digits < block.size() && isAsciiDigit(block[digits])) ++digits;
  if (digits == 0 || digits > 9 || digits == block.size()) return 0;
  const char delimiter = block[digits];
  if (delimiter != '.' && delimiter != ')') return 0;
  const bool isMarker =
      digits + 1 == block.size() || block[digits + 1] == ' ' || block[digits + 1] == '\n';
  return isMarker ? delimiter : 0;
}

// The delimiter for a new list right after `out`'s last block: another
// than that block's, so that two lists in a row stay two lists (and an
// ordered one numbers from its own start).
char newListDelimiter(const std::vector<std::string>& out, bool isOrdered) {
  const char previous = out.empty() ? 0 : listDelimiter(out.back());
  if (isOrdered) return previous == '.' ? ')' : '.';
  return previous == '-' ? '*' : '-';
}

// Whether `block` is a list that may follow a paragraph's line directly
// (a bullet list, or one numbered from 1, whose first item is not empty).
bool startsList(std::string_view block) {
  const char delimiter = listDelimiter(block);
  if (delimiter == 0) return false;
  const std::size_t markerEnd = block.find_first_of(" \n");
  if (markerEnd == std::string_view::npos || block[markerEnd] != ' ') return false;
  return delimiter == '-' || delimiter == '*' || block.starts_with("1");
}

// `text` as a list item after `marker` ("- ", "3. "): later lines indented
// to the item's content.
std::string listItem(std::string_view marker, std::string_view text) {
  if (text.empty()) {
    std::string_view bare = marker;
    while (bare.ends_with(' ')) bare.remove_suffix(1);
    return std::string(bare);
  }
  const std::string indent(marker.size(), ' ');
  std::string out(marker);
  std::size_t pos = 0;
  bool isFirst = true;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    if (!isFirst) {
      out += '\n';
      if (!line.empty()) out += indent;
    }
    out += line;
    isFirst = false;
    pos = end + 1;
  }
  return out;
}

std::string blockQuoted(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    if (!out.empty()) out += '\n';
    out += line.empty() ? ">" : "> ";
    out += line;
    pos = end + 1;
  }
  return out;
}

std::string joinedBlocks(const std::vector<std::string>& blocks) {
  std::string out;
  for (const std::string& block : blocks) {
    if (!out.empty()) out += "\n\n";
    out += block;
  }
  return out;
}

// Where check boxes that start a paragraph go.
struct Flow {
  bool isInItem = false;       // inside a list item
  bool isAtItemStart = false;  // and nothing of it written yet
};

// Writes the tree as Markdown blocks.
class MarkdownWriter {
 public:
  std::string write(const Node& root) {
    std::vector<std::string> out;
    Flow flow;
    blocks(root.children, {}, flow, out);
    return joinedBlocks(out);
  }

 private:
  // Lays out `nodes` (siblings) as blocks: runs of inline content become
  // paragraphs, each with `marks` (the emphasis of inline elements around
  // them that hold blocks).
  void blocks(const std::vector<Node>& nodes, const std::vector<Emphasis>& marks, Flow& flow,
              std::vector<std::string>& out) {
    std::vector<const Node*> run;
    std::string code;  // of monospace blocks in a row
    const auto flushCode = [&] {
      if (code.empty()) return;
      while (code.ends_with('\n')) code.pop_back();
      emit(fencedCodeBlock(code), flow, out);
      code.clear();
    };
    const auto flushRun = [&] {
      if (run.empty()) return;
      paragraph(run, marks, flow, out);
      run.clear();
    };
    for (const Node& node : nodes) {
      if (!isBlockLevel(node)) {
        if (!code.empty() && node.isBlankText()) continue;
        flushCode();
        run.push_back(&node);
        continue;
      }
      flushRun();
      if (node.isElement("div") && isMonospace(node) && holdsOnlyText(node)) {
        std::string text;
        appendCodeText(node, false, text);
        if (!code.empty() && !code.ends_with('\n')) code += '\n';
        code += text.empty() ? "\n" : text;
        continue;
      }
      flushCode();
      block(node, marks, flow, out);
    }
    flushCode();
    flushRun();
  }

  static bool isBlockLevel(const Node& node) {
    if (node.kind != Node::Kind::kElement) return false;
    if (isBlockElement(node.name)) return true;
    // An inline element holding blocks is laid out as blocks, its emphasis
    // carried to each; a link stays one link, its blocks made lines.
    return node.hasBlock && node.name != "a";
  }

  void emit(std::string block, Flow& flow, std::vector<std::string>& out) {
    out.push_back(std::move(block));
    flow.isAtItemStart = false;
  }

  void block(const Node& node, const std::vector<Emphasis>& marks, Flow& flow,
             std::vector<std::string>& out) {
    const std::string& name = node.name;
    if (!isBlockElement(name)) {
      std::vector<Emphasis> inner = marks;
      if (const std::optional<Emphasis> emphasis = emphasisOf(name)) inner.push_back(*emphasis);
      blocks(node.children, inner, flow, out);
      return;
    }
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      InlineBuilder builder;
      inlineContent(node.children, marks, builder, nullptr, false);
      const std::string text = builder.line(Breaks::kSpace);
      if (!text.empty()) emit(std::string(name[1] - '0', '#') + " " + text, flow, out);
    } else if (name == "hr") {
      emit("***", flow, out);
    } else if (name == "blockquote") {
      std::vector<std::string> inner;
      Flow innerFlow;
      blocks(node.children, marks, innerFlow, inner);
      if (!inner.empty()) emit(blockQuoted(joinedBlocks(inner)), flow, out);
    } else if (name == "ul" || name == "ol") {
      list(node, marks, flow, out);
    } else if (name == "li") {
      std::vector<std::string> item;
      Flow itemFlow{true, true};
      blocks(node.children, marks, itemFlow, item);
      emit(listItem("- ", itemText(item)), flow, out);
    } else if (name == "pre") {
      if (holdsOnlyText(node)) {
        std::string text;
        appendCodeText(node, true, text);
        // As in HTML, a line end right after the start tag is not content.
        if (text.starts_with('\n')) text.erase(0, 1);
        while (text.ends_with('\n')) text.pop_back();
        emit(fencedCodeBlock(text), flow, out);
      } else {
        std::string html;
        appendHtml(node, html);
        emit(std::move(html), flow, out);
      }
    } else if (name == "table") {
      table(node, flow, out);
    } else {
      // Plain blocks, and the parts of a table found outside one.
      blocks(node.children, marks, flow, out);
    }
  }

  static std::optional<Emphasis> emphasisOf(std::string_view name) {
    if (name == "b" || name == "strong") return Emphasis::kStrong;
    if (name == "i" || name == "em" || name == "cite" || name == "dfn" || name == "var") {
      return Emphasis::kEm;
    }
    if (name == "s" || name == "strike" || name == "del") return Emphasis::kDel;
    return std::nullopt;
  }

  // The check box that the inline content `nodes` starts with, if any.
  static const Node* leadingCheckbox(const std::vector<const Node*>& nodes) {
    for (const Node* node : nodes) {
      bool isOther = false;
      const Node* found = leadingCheckbox(*node, isOther);
      if (found || isOther) return found;
    }
    return nullptr;
  }
  // Sets `isOther` when something visible comes before any check box.
  static const Node* leadingCheckbox(const Node& node, bool& isOther) {
    switch (node.kind) {
      case Node::Kind::kCheckbox:
        return &node;
      case Node::Kind::kText:
        isOther = !node.isBlankText();
        return nullptr;
      case Node::Kind::kElement:
        if (node.name == "wbr") return nullptr;
        if (node.name == "a" || node.name == "br" || contains(kCodeElements, node.name)) {
          isOther = true;
          return nullptr;
        }
        for (const Node& child : node.children) {
          const Node* found = leadingCheckbox(child, isOther);
          if (found || isOther) return found;
        }
        return nullptr;
      default:
        isOther = true;
        return nullptr;
    }
  }

  void paragraph(const std::vector<const Node*>& run, const std::vector<Emphasis>& marks,
                 Flow& flow, std::vector<std::string>& out) {
    const bool mayBeTask = !flow.isInItem || flow.isAtItemStart;
    const Node* box = mayBeTask ? leadingCheckbox(run) : nullptr;
    InlineBuilder builder;
    std::vector<std::size_t> opened;
    for (const Emphasis emphasis : marks) opened.push_back(builder.open(emphasis));
    for (const Node* node : run) inlineNode(*node, marks, builder, box, false);
    for (auto open = opened.rbegin(); open != opened.rend(); ++open) builder.close(*open);
    std::string text;
    for (const std::string& line : builder.lines()) {
      if (!text.empty()) text += "\\\n";
      text += escapedLineStart(line);
    }
    if (!box) {
      if (!text.empty()) emit(std::move(text), flow, out);
      return;
    }
    const std::string task = box->isChecked ? "[x] " : "[ ] ";
    if (flow.isInItem) {
      emit(task + text, flow, out);
      return;
    }
    // Task items made of paragraphs in a row make one tight list.
    if (lastTaskItem_.first == &out && lastTaskItem_.second == out.size()) {
      out.back() += "\n" + listItem(lastTaskMarker_, task + text);
    } else {
      lastTaskMarker_ = std::string(1, newListDelimiter(out, false)) + " ";
      emit(listItem(lastTaskMarker_, task + text), flow, out);
      lastTaskItem_ = {&out, out.size()};
    }
  }

  void inlineContent(const std::vector<Node>& nodes, const std::vector<Emphasis>& marks,
                     InlineBuilder& builder, const Node* skipped, bool isInTable) {
    for (const Node& node : nodes) inlineNode(node, marks, builder, skipped, isInTable);
  }

  // Writes one node of inline content; `marks` are the emphasis already
  // open around it, `skipped` a check box written as a task marker.
  void inlineNode(const Node& node, const std::vector<Emphasis>& marks, InlineBuilder& builder,
                  const Node* skipped, bool isInTable) {
    switch (node.kind) {
      case Node::Kind::kText:
        builder.markdown(escapeMarkdownText(node.name));
        return;
      case Node::Kind::kAttachment:
        builder.markdown(attachmentMarkdown(*node.attachment));
        return;
      case Node::Kind::kMissing:
        builder.markdown(escapeMarkdownText("[missing attachment " + node.name + "]"));
        return;
      case Node::Kind::kCheckbox:
        if (&node != skipped) builder.markdown(checkboxHtml(node.isChecked));
        return;
      case Node::Kind::kElement:
        break;
    }
    const std::string& name = node.name;
    if (name == "br") {
      builder.lineBreak();
      return;
    }
    if (isBlockElement(name)) {
      // A block inside a link or a table cell: its own lines.
      builder.blockEdge();
      inlineContent(node.children, marks, builder, skipped, isInTable);
      builder.blockEdge();
      return;
    }
    if (contains(kCodeElements, name) &&
        std::all_of(node.children.begin(), node.children.end(),
                    [](const Node& child) { return child.kind == Node::Kind::kText; })) {
      std::string code;
      for (const Node& child : node.children) code += child.name;
      builder.markdown(codeSpan(code, isInTable));
      return;
    }
    if (name == "a" && node.attribute("href") && !isInLink_) {
      builder.syntax("[");
      isInLink_ = true;
      inlineContent(node.children, marks, builder, skipped, isInTable);
      isInLink_ = false;
      builder.syntax("](" + markdownDestination(*node.attribute("href")) + ")");
      return;
    }
    const std::optional<Emphasis> emphasis = emphasisOf(name);
    if (emphasis && std::find(marks.begin(), marks.end(), *emphasis) == marks.end()) {
      std::vector<Emphasis> inner = marks;
      inner.push_back(*emphasis);
      const std::size_t opened = builder.open(*emphasis);
      inlineContent(node.children, inner, builder, skipped, isInTable);
      builder.close(opened);
      return;
    }
    inlineContent(node.children, marks, builder, skipped, isInTable);
  }

  // An item's blocks as its text: a list right after a paragraph nests
  // without a blank line when it can interrupt the paragraph.
  static std::string itemText(const std::vector<std::string>& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i > 0) out += startsList(blocks[i]) ? "\n" : "\n\n";
      out += blocks[i];
    }
    return out;
  }

  void list(const Node& node, const std::vector<Emphasis>& marks, Flow& flow,
            std::vector<std::string>& out) {
    const bool isOrdered = node.name == "ol";
    std::uint64_t number = 1;
    if (const std::string* start = node.attribute("start"); start && isOrdered) {
      std::uint64_t value = 0;
      std::size_t digits = 0;
      for (const char c : platform::trimAsciiWhitespace(*start)) {
        if (!isAsciiDigit(c) || ++digits > 9) {
          value = 1;
          break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (digits > 0) number = value;
    }
    std::vector<std::vector<std::string>> items;
    const auto flushItems = [&] {
      if (items.empty()) return;
      const char delimiter = newListDelimiter(out, isOrdered);
      std::string text;
      for (const std::vector<std::string>& item : items) {
        if (!text.empty()) text += '\n';
        const std::string marker =
            (isOrdered ? std::to_string(number++) : std::string()) + delimiter + " ";
        text += listItem(marker, itemText(item));
      }
      emit(std::move(text), flow, out);
      items.clear();
    };
    for (const Node& child : node.children) {
      if (child.isBlankText()) continue;
      if (child.isElement("li")) {
        Flow itemFlow{true, true};
        blocks(child.children, marks, itemFlow, items.emplace_back());
      } else if (child.isElement("ul") || child.isElement("ol")) {
        // A list right inside a list shows as nested in the item before it.
        if (items.empty()) items.emplace_back();
        Flow itemFlow{true, items.back().empty()};
        list(child, marks, itemFlow, items.back());
      } else {
        flushItems();
        Flow outside;
        if (isBlockLevel(child)) {
          block(child, marks, outside, out);
        } else {
          paragraph({&child}, marks, outside, out);
        }
        flow.isAtItemStart = false;
      }
    }
    flushItems();
  }

  // The rows of `table` when it fits a pipe table; empty otherwise.
  static std::vector<const Node*> pipeTableRows(const Node& table) {
    std::vector<const Node*> rows;
    for (const Node& child : table.children) {
      if (child.isBlankText()) continue;
      if (child.isElement("tr")) {
        rows.push_back(&child);
      } else if (child.isElement("thead") || child.isElement("tbody") || child.isElement("tfoot")) {
        for (const Node& row : child.children) {
          if (row.isBlankText()) continue;
          if (!row.isElement("tr")) return {};
          rows.push_back(&row);
        }
      } else if (child.isElement("colgroup") || child.isElement("col")) {
        if (!std::all_of(child.children.begin(), child.children.end(), [](const Node& col) {
              return col.isBlankText() || col.isElement("col");
            })) {
          return {};
        }
      } else {
        return {};
      }
    }
    std::size_t columns = 0;
    for (const Node* row : rows) {
      std::size_t cells = 0;
      for (const Node& cell : row->children) {
        if (cell.isBlankText()) continue;
        if (!(cell.isElement("td") || cell.isElement("th")) || isMerged(cell) ||
            !fitsPipeCell(cell)) {
          return {};
        }
        ++cells;
      }
      if (cells == 0 || (columns != 0 && cells != columns)) return {};
      columns = cells;
    }
    return rows;
  }

  static bool isMerged(const Node& cell) {
    for (const std::string_view span : {"colspan", "rowspan"}) {
      const std::string* value = cell.attribute(span);
      if (value && platform::trimAsciiWhitespace(*value) != "1") return true;
    }
    return false;
  }

  // Whether `node` holds only what a cell of one line can show.
  static bool fitsPipeCell(const Node& node) {
    for (const Node& child : node.children) {
      if (child.kind != Node::Kind::kElement) continue;
      if (isBlockElement(child.name) && !contains(kPlainBlocks, child.name)) return false;
      if (!fitsPipeCell(child)) return false;
    }
    return true;
  }

  void table(const Node& node, Flow& flow, std::vector<std::string>& out) {
    const std::vector<const Node*> rows = pipeTableRows(node);
    if (rows.empty()) {
      std::string html;
      appendHtml(node, html);
      emit(std::move(html), flow, out);
      return;
    }
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string line = "|";
      std::size_t cells = 0;
      for (const Node& cell : rows[r]->children) {
        if (cell.isBlankText()) continue;
        InlineBuilder builder;
        inlineContent(cell.children, {}, builder, nullptr, true);
        line += " " + builder.line(Breaks::kHtml) + " |";
        ++cells;
      }
      if (!text.empty()) text += '\n';
      text += line;
      if (r == 0) {
        text += "\n|";
        for (std::size_t c = 0; c < cells; ++c) text += " --- |";
      }
    }
    emit(std::move(text), flow, out);
  }

  bool isInLink_ = false;
  // The block list and size right after the last task item made of a
  // paragraph.
  std::pair<const std::vector<std::string>*, std::size_t> lastTaskItem_{nullptr, 0};
  std::string lastTaskMarker_;  // of that list
};

}  // namespace

std::string escapeMarkdownText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
      case '*':
      case '_':
      case '`':
      case '[':
      case ']':
      case '<':
      case '~':
      case '|':
      case '#':
        out += '\\';
        break;
      case '&':
        if (startsReference(text.substr(i))) out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string escapeMarkdownLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (!isAsciiSpace(c)) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return escapedLineStart(escapeMarkdownText(line));
}

std::string markdownDestination(std::string_view url) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    if (byte <= 0x20 || byte == 0x7F || byte == '(' || byte == ')' || byte == '<' || byte == '>' ||
        byte == '\\' || byte == '|' || byte == '`') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    if (byte == '&' && startsReference(url.substr(i))) out += '\\';
    out += static_cast<char>(byte);
  }
  return out;
}

std::string attachmentMarkdown(const PageAttachment& attachment) {
  if (!attachment.url) {
    return escapeMarkdownText("[attachment " + attachment.displayName + " has no data]");
  }
  const std::string name = escapeMarkdownText(attachment.displayName);
  const std::string destination = markdownDestination(*attachment.url);
  if (isShownImageType(bareMimeType(attachment.mime)))
    return "![" + name + "](" + destination + ")";
  return "[" + name + "](" + destination + ") (" +
         escapeMarkdownText(
             platform::fileStyleByteCount(static_cast<std::int64_t>(attachment.size))) +
         ")";
}

std::string fencedCodeBlock(std::string_view code) {
  const std::string fence(std::max<std::size_t>(3, longestRun(code, '`') + 1), '`');
  std::string out = fence + "\n";
  out += code;
  if (!code.empty() && !code.ends_with('\n')) out += '\n';
  out += fence;
  return out;
}

RenderedBody renderMarkdownBody(std::string_view serviceHtml,
                                std::span<const PageAttachment> attachments) {
  TreeSink tree;
  BodyPlaceholders placeholders = walkNoteBody(serviceHtml, attachments, tree);
  RenderedBody rendered;
  rendered.html = MarkdownWriter().write(tree.root());
  rendered.isShown = std::move(placeholders.isShown);
  rendered.missingHashes = std::move(placeholders.missingHashes);
  return rendered;
}

}  // namespace scriva::cli
