// Copyright 2026 The Scriva Importer Authors.
#include "tools/e2e_testutil.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "client/service_launch.h"
#include "host/md5.h"
#include "platform/base64.h"

// Runs the end-to-end fixture. SetUp builds a scratch tree with a private run folder and a
// documents folder, binds the service's socket itself and starts scriva-importer on that listener,
// so the one service process serves every enex-import call of the test until TearDown stops it.
// run() launches enex-import with its socket and documents variables aimed at that tree.
// checkConvertedFolder walks an output folder, finds links with plain string searches rather than
// an HTML parser, and matches the MD5 of each saved file against the base64 attachments of the
// export.
extern char** environ;

namespace scriva::testing {
namespace {

namespace fs = std::filesystem;

// Reinterprets the chars as bytes, so a file read as a string hashes to the same digest host::md5
// gives its attachment bytes.
std::string md5Of(std::string_view bytes) {
  return host::md5(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The MD5 of every attachment of an export that decodes to some bytes.
std::multiset<std::string> attachmentDigests(std::string_view enex) {
  std::multiset<std::string> digests;
  std::size_t pos = 0;
  // Each match runs from the first '>' after "<data", which skips any attributes, to the next
  // "</data>"; the text between them is the base64 body.
  while ((pos = enex.find("<data", pos)) != std::string_view::npos) {
    const std::size_t open = enex.find('>', pos);
    const std::size_t close = enex.find("</data>", open);
    // A tag without its '>' or closing tag ends the scan, since no later body can be framed.
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    std::vector<std::uint8_t> bytes;
    platform::Base64Decoder decoder;
    decoder.feed(enex.substr(open + 1, close - open - 1), bytes);
    // Only bodies that decode cleanly count; the multiset keeps duplicates, so two identical
    // attachments give the same digest twice.
    if (decoder.finish()) digests.insert(host::md5(bytes));
    pos = close;
  }
  return digests;
}

std::string unescapeHtml(std::string_view text) {
  // Output is never rescanned, so "&amp;lt;" becomes "&lt;" and not "<".
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool isEntity = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        isEntity = true;
        break;
      }
    }
    if (!isEntity) out += text[i++];
  }
  return out;
}

// The local targets of the href and src attributes of a page.
std::vector<std::string> localLinks(std::string_view html) {
  std::vector<std::string> links;
  // The leading space keeps names such as data-href from matching.
  for (const std::string_view attribute : {" href=\"", " src=\""}) {
    std::size_t pos = 0;
    while ((pos = html.find(attribute, pos)) != std::string_view::npos) {
      pos += attribute.size();
      // With no closing quote, end is npos and substr takes the rest of the page.
      const std::size_t end = html.find('"', pos);
      const std::string value = unescapeHtml(html.substr(pos, end - pos));
      // A colon marks a scheme such as https: or data:, and a leading '#' is a jump within the
      // page; neither names a file.
      const bool isExternal = value.find(':') != std::string::npos || value.starts_with("#");
      if (!isExternal) links.push_back(value);
    }
  }
  return links;
}

bool isInside(const fs::path& path, const fs::path& folder) {
  // Purely lexical, so symlinks are not followed. With folder /o, /o/a/../../x normalises to /x,
  // giving "../x" and so false; /o itself gives "." and so true.
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  // An empty result means the two paths could not be related, as with one absolute and one
  // relative.
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' with fewer than two characters after it is copied as it stands; "%20" becomes a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void EnexImportFixture::SetUp() {
  root_ = scratch_.path();
  fs::create_directories(root_ / "run");
  // Replacing the permissions with owner_all alone keeps the socket's folder reachable only by the
  // test's user.
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(root_ / "documents");

  // The service listens for the whole test, as under a socket unit: no
  // idle exit can race a call, and nothing outlives the test.
  Result<platform::UniqueFd> listener = client::listenAt(socketPath());
  // Binding here, before launch, means the socket accepts connections from the first call on.
  ASSERT_TRUE(listener.ok()) << listener.status();
  client::ServiceLaunch launch;
  launch.program = fs::path(SCRIVA_BIN_DIR) / "scriva-importer";
  launch.listener = listener->get();
  launch.environment = {"SCRIVA_DOCUMENTS_DIR=" + (root_ / "documents").string(),
                        "SCRIVA_IMPORTER_IDLE_SECONDS=0"};
  launch.output = root_ / "service.log";
  launch.detached = false;
  Result<pid_t> pid = client::launchService(launch);
  ASSERT_TRUE(pid.ok()) << pid.status();
  // Stays -1 if launch fails, so TearDown then sends no signal.
  servicePid_ = *pid;
}

void EnexImportFixture::TearDown() {
  if (servicePid_ > 0) {
    ::kill(servicePid_, SIGTERM);
    int status = 0;
    // Up to 100 polls 50 ms apart, about five seconds, for the service to exit on SIGTERM.
    for (int i = 0; i < 100 && ::waitpid(servicePid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked again because the loop may have ended on its count rather than on an exit.
    if (::waitpid(servicePid_, &status, WNOHANG) == 0) {
      ::kill(servicePid_, SIGKILL);
      ::waitpid(servicePid_, &status, 0);
    }
  }
}

ProcessResult EnexImportFixture::run(const std::vector<std::string>& args, std::string_view input,
                                     const std::map<std::string, std::string>& environment) const {
  std::vector<std::string> argv = {std::string(SCRIVA_BIN_DIR) + "/enex-import"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> variables = {
      {"SCRIVA_IMPORTER_SOCKET", socketPath().string()},
      {"SCRIVA_DOCUMENTS_DIR", (root_ / "documents").string()},
      {"SCRIVA_IMPORTER_PATH", ""}};
  // Caller entries replace the defaults, since map assignment overwrites an existing name.
  for (const auto& [name, value] : environment) variables[name] = value;
  return runProcess(argv, variables, input);
}

std::vector<std::string> EnexImportFixture::importDirectories() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing Import folder yield an empty list; the order of names
  // is whatever the directory returns.
  for (const auto& entry : fs::directory_iterator(importFolder(), ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

fs::path EnexImportFixture::samplePath() {
  return fs::path(SCRIVA_SOURCE_DIR) / "examples" / "sample.enex";
}

std::string EnexImportFixture::readFile(const fs::path& path) {
  // Binary mode keeps line endings as stored, so digests match the decoded attachments; an
  // unreadable file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void EnexImportFixture::checkConvertedFolder(const fs::path& out, const fs::path& enex,
                                             bool isEveryResourceSaved) {
  const fs::path index = out / "index.html";
  ASSERT_TRUE(fs::is_regular_file(index));
  std::set<fs::path> pages;
  std::set<fs::path> tagPages;
  std::multiset<std::string> savedDigests;
  std::map<fs::path, std::set<fs::path>> linkedFrom;  // target -> pages linking it
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(out);
    // Files directly in tags/ are tag pages, files in any other subfolder are saved attachments,
    // and top-level files besides the index are note pages.
    if (relative.parent_path() == "tags") {
      EXPECT_EQ(relative.extension(), ".html") << relative;
      tagPages.insert(relative);
    } else if (relative.has_parent_path()) {
      savedDigests.insert(md5Of(readFile(entry.path())));
    } else if (relative != "index.html") {
      EXPECT_EQ(relative.extension(), ".html") << relative;
      pages.insert(relative);
    }
  }
  // Every local link of every page resolves to a file inside the folder;
  // a tag page's links start from the tags folder.
  for (const fs::path& page : [&] {
         // Gathers note pages, tag pages and the index into one set to check alike.
         std::set<fs::path> all = pages;
         all.insert(tagPages.begin(), tagPages.end());
         all.insert("index.html");
         return all;
       }()) {
    const std::string html = readFile(out / page);
    EXPECT_THAT(html, ::testing::HasSubstr("Content-Security-Policy")) << page;
    EXPECT_THAT(html, ::testing::Not(::testing::HasSubstr("<script"))) << page;
    for (const std::string& link : localLinks(html)) {
      // Resolved from the page's own folder, so a tag page's "../x.html" lands at the top level.
      const fs::path target = ((out / page).parent_path() / percentDecode(link)).lexically_normal();
      EXPECT_TRUE(isInside(target, out)) << page << " links outside: " << link;
      EXPECT_TRUE(fs::is_regular_file(target)) << page << " links to a missing file: " << link;
      // Keyed relative to out, the same form as pages and saved files, so later lookups match.
      linkedFrom[target.lexically_relative(out)].insert(page);
    }
  }
  // The index lists every page and every tag page.
  for (const std::set<fs::path>* listed : {&pages, &tagPages}) {
    for (const fs::path& page : *listed) {
      // operator[] inserts an empty set for a page nothing links to, so the check fails rather
      // than throwing.
      EXPECT_TRUE(linkedFrom[page].contains("index.html")) << page << " is not in the index";
    }
  }
  // Every saved attachment is shown or linked by its own page.
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    const fs::path relative = entry.path().lexically_relative(out);
    if (!entry.is_regular_file() || !relative.has_parent_path() || tagPages.contains(relative)) {
      continue;
    }
    const std::string folder = relative.parent_path().string();
    ASSERT_TRUE(folder.ends_with(" files")) << relative;
    // Drops the six characters of " files": "Trip files/map.png" belongs to "Trip.html".
    const fs::path page = folder.substr(0, folder.size() - 6) + ".html";
    EXPECT_TRUE(linkedFrom[relative].contains(page)) << relative << " is not on " << page;
  }
  // Saved bytes are the export's own.
  const std::multiset<std::string> exported = attachmentDigests(readFile(enex));
  for (const std::string& digest : savedDigests) {
    EXPECT_TRUE(exported.contains(digest))
        << "a saved file with MD5 " << digest << " holds bytes that are in no attachment";
  }
  // Without the flag, saved digests need only be a subset of the export's.
  if (isEveryResourceSaved) {
    EXPECT_EQ(savedDigests, exported);
  }
}

}  // namespace scriva::testing
