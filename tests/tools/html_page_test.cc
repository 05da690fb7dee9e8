// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/html_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/page_testutil.h"

namespace scriva::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The expectations require attachmentHtml to pick the element from the MIME type. Images get an
// img element, audio and video get elements with controls, and any other type falls back to a
// plain link followed by the size. The exact expected string shows the link, path and byte count
// that image("x.png", "1") produces.
TEST(AttachmentHtml, ChoosesTheElementByMimeType) {
  PageAttachment attachment = image("x.png", "1");
  EXPECT_THAT(attachmentHtml(attachment), HasSubstr("<img class=\"attachment\""));
  attachment.mime = "audio/wav";
  EXPECT_THAT(attachmentHtml(attachment), HasSubstr("<audio class=\"attachment\" controls"));
  attachment.mime = "video/mp4";
  EXPECT_THAT(attachmentHtml(attachment), HasSubstr("<video class=\"attachment\" controls"));
  attachment.mime = "application/pdf";
  EXPECT_EQ(attachmentHtml(attachment),
            "<a class=\"attachment\" href=\"Note%20files/x.png\">x.png</a> (10 bytes)");
  // The type still starts with image/ but gets a link, so the choice is not made on that prefix
  // alone.
  attachment.mime = "image/tiff";  // browsers cannot show it
  EXPECT_THAT(attachmentHtml(attachment), HasSubstr("<a class=\"attachment\""));
  attachment.displayName = "<b>.png";
  // Once the URL is cleared the attachment counts as having no data. The output becomes a
  // missing-data span, and the display name inside it must be HTML-escaped.
  attachment.url.reset();
  EXPECT_EQ(attachmentHtml(attachment),
            "<span class=\"missing\">[attachment &lt;b&gt;.png has no data]</span>");
}

// The title must be escaped in both the title element and the h1, and the raw tag may appear
// nowhere. The quotes in the content security policy come out as &#39;, so attribute values are
// escaped too.
TEST(RenderNotePage, EscapesTheTitleAndForbidsScripts) {
  NotePage page;
  page.title = "Caf\xC3\xA9 & <Friends>";
  page.created = platform::Date{1554474600};
  page.bodyHtml = "<p>body</p>";
  page.notices = {"Notice <1>"};
  page.otherAttachments = {image("left over.png", "5")};
  const std::string html = renderNotePage(page);
  EXPECT_THAT(html, HasSubstr("<title>Caf\xC3\xA9 &amp; &lt;Friends&gt;</title>"));
  EXPECT_THAT(html, HasSubstr("<h1>Caf\xC3\xA9 &amp; &lt;Friends&gt;</h1>"));
  EXPECT_THAT(html, Not(HasSubstr("<Friends>")));
  EXPECT_THAT(html, HasSubstr("Content-Security-Policy\" content=\"default-src &#39;none&#39;"));
  // The creation time is written twice: as a machine-readable datetime attribute and as readable
  // UTC text.
  EXPECT_THAT(html, HasSubstr("<time datetime=\"2019-04-05T14:30:00Z\">2019-04-05 14:30:00 UTC"));
  // No update time is set on the page, so this placeholder text is expected.
  EXPECT_THAT(html, HasSubstr("Updated unknown"));
  EXPECT_THAT(html, HasSubstr("<p class=\"notice\">Notice &lt;1&gt;</p>"));
  // The notices are escaped, but bodyHtml is inserted as it is.
  EXPECT_THAT(html, HasSubstr("<p>body</p>"));
  EXPECT_THAT(html, HasSubstr("Attachments not shown in the note"));
  // Only the folder part of the path is percent-encoded here; the space in the file name stays.
  EXPECT_THAT(html, HasSubstr("src=\"Note%20files/left over.png\""));
  EXPECT_THAT(html, HasSubstr("<a href=\"index.html\">"));
}

// Each pageUrl must be used as the href verbatim, while titles and the stop message are escaped.
// attachmentCount appears in its own cell, and the footer counts the entries.
TEST(RenderIndexPage, ListsEveryNoteWithItsLink) {
  std::vector<IndexEntry> entries(2);
  entries[0].title = "A & B";
  entries[0].pageUrl = "A%20%26%20B.html";
  entries[0].attachmentCount = 2;
  entries[1].title = "<script>";
  entries[1].pageUrl = "_script_.html";
  entries[1].hasNotice = true;
  const std::string html = renderIndexPage("export.enex", "stopped <here>", entries);
  EXPECT_THAT(html, HasSubstr("<a href=\"A%20%26%20B.html\">A &amp; B</a>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"_script_.html\">&lt;script&gt;</a>"));
  EXPECT_THAT(html, HasSubstr("<td>2</td>"));
  EXPECT_THAT(html, HasSubstr("stopped &lt;here&gt;"));
  EXPECT_THAT(html, HasSubstr("2 notes"));
}

}  // namespace
}  // namespace scriva::cli
