// Copyright 2026 The Scriva Importer Authors.
//
// `convert --format markdown` checked with a real Markdown engine: every .md
// file of the sample and of the corpus is rendered with cmark-gfm (the
// table, strike-through and task list extensions, raw HTML kept) and
// compared with the HTML page `convert` writes for the same note: the same
// visible text (white space normalised), images, links, list items, table
// cells and check boxes; and every local link of the Markdown resolves to a
// file in the folder.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>

#include "common/corpus.h"
#include "platform/utf8.h"
#include "tools/e2e_testutil.h"

namespace scriva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// The HTML cmark-gfm makes of `markdown`, as a GitHub-flavoured viewer
// shows it (raw HTML passed through).
std::string renderGfm(std::string_view markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_UNSAFE), cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension == nullptr) ADD_FAILURE() << "cmark-gfm lacks the " << name << " extension";
    if (extension != nullptr) cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser.get());
  char* html = cmark_render_html(document, CMARK_OPT_UNSAFE,
                                 cmark_parser_get_syntax_extensions(parser.get()));
  std::string out(html);
  free(html);  // NOLINT: cmark's default allocator
  cmark_node_free(document);
  return out;
}

std::string decodeEntities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semicolon = text.find(';', i);
    const std::string_view name = semicolon == std::string_view::npos || semicolon - i > 10
                                      ? ""
                                      : text.substr(i + 1, semicolon - i - 1);
    std::optional<char32_t> c;
    if (name == "amp") c = '&';
    if (name == "lt") c = '<';
    if (name == "gt") c = '>';
    if (name == "quot") c = '"';
    if (name.starts_with("#x") || name.starts_with("#X")) {
      c = static_cast<char32_t>(std::stoul(std::string(name.substr(2)), nullptr, 16));
    } else if (name.starts_with("#") && name.size() > 1) {
      c = static_cast<char32_t>(std::stoul(std::string(name.substr(1))));
    }
    if (!c) {
      out += text[i++];
      continue;
    }
    platform::appendUtf8(out, *c);
    i = semicolon + 1;
  }
  return out;
}

// What a person sees of a piece of HTML, counted.
struct Facts {
  std::string text;  // white space normalised; block boundaries are spaces
  int images = 0;
  int links = 0;
  int listItems = 0;  // list items that do not start with a check box
  int cells = 0;
  int checked = 0;
  int unchecked = 0;
  std::vector<std::string> localTargets;  // of href and src, decoded

  friend bool operator==(const Facts& a, const Facts& b) {
    return a.text == b.text && a.images == b.images && a.links == b.links &&
           a.listItems == b.listItems && a.cells == b.cells && a.checked == b.checked &&
           a.unchecked == b.unchecked;
  }
  friend std::ostream& operator<<(std::ostream& out, const Facts& facts) {
    return out << "images=" << facts.images << " links=" << facts.links
               << " listItems=" << facts.listItems << " cells=" << facts.cells
               << " checked=" << facts.checked << " unchecked=" << facts.unchecked << "\ntext=\""
               << facts.text << "\"";
  }
};

std::string attributeValue(std::string_view tag, std::string_view name) {
  const std::string needle = " " + std::string(name) + "=\"";
  const std::size_t start = tag.find(needle);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + needle.size();
  return decodeEntities(tag.substr(from, tag.find('"', from) - from));
}

bool hasAttribute(std::string_view tag, std::string_view name) {
  for (const char after : {'=', ' ', '>', '/'}) {
    if (tag.find(" " + std::string(name) + after) != std::string_view::npos) return true;
  }
  return false;
}

Facts factsOf(std::string_view html) {
  constexpr std::string_view kBlocks[] = {
      "p",  "div",     "li",      "br",      "tr",  "td",         "th",      "h1",     "h2",
      "h3", "h4",      "h5",      "h6",      "pre", "blockquote", "hr",      "table",  "ul",
      "ol", "section", "summary", "details", "dt",  "dd",         "article", "header", "footer"};
  Facts facts;
  std::string text;
  bool isListItemOpen = false;  // a list item whose first content is still to come
  const auto content = [&] {
    if (isListItemOpen) ++facts.listItems;
    isListItemOpen = false;
  };
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      const std::size_t end = std::min(html.find('<', i), html.size());
      const std::string piece = decodeEntities(html.substr(i, end - i));
      if (piece.find_first_not_of(" \t\r\n") != std::string::npos) content();
      text += piece;
      i = end;
      continue;
    }
    const std::size_t end = html.find('>', i);
    const std::string_view tag = html.substr(i, end + 1 - i);
    i = end + 1;
    const bool isEnd = tag.starts_with("</");
    std::string name;
    for (std::size_t j = isEnd ? 2 : 1;
         j < tag.size() && std::isalnum(static_cast<unsigned char>(tag[j])); ++j) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[j])));
    }
    if (std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks)) text += ' ';
    if (isEnd) {
      if (name == "li") content();
      continue;
    }
    if (name == "li") {
      content();
      isListItemOpen = true;
    } else if (name == "img") {
      content();
      ++facts.images;
    } else if (name == "a" && hasAttribute(tag, "href")) {
      ++facts.links;
    } else if (name == "td" || name == "th") {
      ++facts.cells;
    } else if (name == "input" && attributeValue(tag, "type") == "checkbox") {
      ++(hasAttribute(tag, "checked") ? facts.checked : facts.unchecked);
      isListItemOpen = false;
    }
    for (const std::string_view attribute : {"href", "src"}) {
      const std::string target = attributeValue(tag, attribute);
      if (!target.empty() && target.find(':') == std::string::npos && !target.starts_with("#")) {
        facts.localTargets.push_back(target);
      }
    }
  }
  // White space normalised; a no-break space counts as one.
  std::string normal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool isNoBreak = text.compare(i, 2, "\xC2\xA0") == 0;
    if (isNoBreak || std::isspace(static_cast<unsigned char>(text[i]))) {
      if (!normal.empty() && normal.back() != ' ') normal += ' ';
      if (isNoBreak) ++i;
    } else {
      normal += text[i];
    }
  }
  if (!normal.empty() && normal.back() == ' ') normal.pop_back();
  facts.text = std::move(normal);
  return facts;
}

// The Markdown after the front matter, which must open the file.
std::string_view withoutFrontMatter(std::string_view markdown) {
  EXPECT_TRUE(markdown.starts_with("---\n"));
  const std::size_t end = markdown.find("\n---\n");
  if (end == std::string_view::npos) return markdown;
  return markdown.substr(end + 5);
}

class MarkdownConvertTest : public EnexImportFixture {
 protected:
  // Converts `enex` to HTML and to Markdown, then checks each Markdown file
  // against its page. Returns the number of notes compared.
  int compareFormats(const fs::path& enex, const std::string& name) {
    const fs::path html = scratch() / (name + "-html");
    const fs::path markdown = scratch() / (name + "-md");
    ProcessResult pages = run({"convert", enex.string(), "-o", html.string()});
    ProcessResult notes =
        run({"convert", enex.string(), "-o", markdown.string(), "--format", "markdown"});
    EXPECT_EQ(notes.exitCode, pages.exitCode) << notes.err;
    if (!fs::is_regular_file(markdown / "index.md")) {
      ADD_FAILURE() << "no index.md: " << notes.err;
      return 0;
    }
    int compared = 0;
    std::set<std::string> indexed;
    for (const std::string& target :
         factsOf(renderGfm(readFile(markdown / "index.md"))).localTargets) {
      indexed.insert(percentDecode(target));
      EXPECT_TRUE(fs::is_regular_file(markdown / percentDecode(target))) << target;
    }
    for (const auto& entry : fs::directory_iterator(markdown)) {
      const fs::path file = entry.path();
      if (file.extension() != ".md" || file.filename() == "index.md") continue;
      SCOPED_TRACE(file.filename().string());
      EXPECT_TRUE(indexed.contains(file.filename().string())) << "not in index.md";
      const fs::path page = html / (file.stem().string() + ".html");
      if (!fs::is_regular_file(page)) {
        ADD_FAILURE() << "no page " << page;
        continue;
      }
      // The page's part that the Markdown holds: notices, body, the
      // attachments not shown (the front matter holds the rest).
      const std::string pageHtml = readFile(page);
      const std::size_t start = pageHtml.find("</header>");
      std::size_t end = pageHtml.find("</article>", start);
      if (const std::size_t others = pageHtml.find("<section class=\"other-attachments\">", end);
          others != std::string::npos) {
        end = pageHtml.find("</section>", others);
      }
      const Facts expected = factsOf(std::string_view(pageHtml).substr(start, end - start));
      const Facts actual = factsOf(renderGfm(withoutFrontMatter(readFile(file))));
      EXPECT_EQ(actual, expected) << "Markdown:\n" << readFile(file);
      for (const std::string& target : actual.localTargets) {
        EXPECT_TRUE(fs::is_regular_file(markdown / percentDecode(target)))
            << "links to a missing file: " << target;
      }
      ++compared;
    }
    return compared;
  }
};

TEST_F(MarkdownConvertTest, SampleRendersAsItsPages) {
  EXPECT_EQ(compareFormats(samplePath(), "sample"), 9);  // every note of the sample
}

TEST_F(MarkdownConvertTest, CorpusRendersAsItsPages) {
  SCRIVA_CORPUS_OR_SKIP(corpus);
  const std::vector<fs::path> exports = corpusExports(corpus);
  ASSERT_FALSE(exports.empty());
  int number = 0;
  int compared = 0;
  for (const fs::path& file : exports) {
    SCOPED_TRACE(file.string());
    compared += compareFormats(file, "corpus" + std::to_string(++number));
  }
  EXPECT_GT(compared, 100);
  EXPECT_THAT(importDirectories(), IsEmpty());
}

}  // namespace
}  // namespace scriva::testing
