// Copyright 2026 The Scriva Importer Authors.
#include "host/app_utilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/logging.h"

namespace scriva::host {
namespace {

// Sets or unsets an environment variable for one scope, then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(QXCloudConfiguration, ReadsTheMaximumAttachmentSizeSetting) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::uint64_t> megabytes;
  };
  const Case kCases[] = {
      {nullptr, 200},
      {"", 200},  // empty counts as no value
      {"1", 1},
      {"0", 0},
      {"00025", 25},
      {"510", 510},  // the largest whose records one reply carries
      {"511", 510},  // clamped
      {"512", 510},  // a whole reply frame: the record around it would not fit
      {"00000000000000000000510", 510},
      {"17592186044416", 510},
      {"99999999999999999999999", 510},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"ten", std::nullopt},
  };
  const QXCloudConfiguration& configuration = QXCloudConfiguration::sharedConfiguration();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnvironment setting("SCRIVA_MAX_ATTACHMENT_MB", c.value);
    EXPECT_EQ(configuration.maximumAttachmentSizeMB(), c.megabytes);
  }
}

TEST(QXCloudConfiguration, ClampsToWhatAReplyCarriesAndSaysSoOncePerSetting) {
  // The largest attachment, its record's other fields and the reply around
  // it fit one frame.
  static_assert((kLargestMaximumAttachmentSizeMB << 20) + kResourceFieldsMarginBytes +
                    kReplyOverheadBytes <=
                platform::ipc::kDefaultMaxPayloadBytes);
  std::vector<std::string> messages;
  ScopedLogCapture capture([&](const LogEntry& entry) { messages.push_back(entry.message); });
  const QXCloudConfiguration& configuration = QXCloudConfiguration::sharedConfiguration();
  for (const char* value : {"600", "600", "510", "700", "600"}) {
    ScopedEnvironment setting("SCRIVA_MAX_ATTACHMENT_MB", value);
    (void)configuration.maximumAttachmentSizeMB();
  }
  ASSERT_EQ(messages.size(), 3u);  // 600, 700, then 600 again
  EXPECT_EQ(messages[0],
            "SCRIVA_MAX_ATTACHMENT_MB=600 is more than one reply can carry; using 510");
}

TEST(QXCloudConfiguration, TestOverrideWinsUntilReset) {
  ScopedEnvironment setting("SCRIVA_MAX_ATTACHMENT_MB", "7");
  const QXCloudConfiguration& configuration = QXCloudConfiguration::sharedConfiguration();
  QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>(1));
  EXPECT_EQ(configuration.maximumAttachmentSizeMB(), 1u);
  QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::optional<std::uint64_t>());
  EXPECT_EQ(configuration.maximumAttachmentSizeMB(), std::nullopt);
  QXCloudConfiguration::TEST_setMaximumAttachmentSizeMB(std::nullopt);
  EXPECT_EQ(configuration.maximumAttachmentSizeMB(), 7u);
}

TEST(QXAppUtilities, FindsTheDocumentsLocation) {
  struct Case {
    const char* name;
    const char* documents;
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  const Case kCases[] = {
      {"own setting first", "/srv/docs", "/data", "/home/u", "/srv/docs"},
      {"then XDG_DATA_HOME", nullptr, "/data", "/home/u", "/data/Scriva/Documents"},
      {"empty own setting ignored", "", "/data", "/home/u", "/data/Scriva/Documents"},
      {"then HOME", nullptr, nullptr, "/home/u", "/home/u/.local/share/Scriva/Documents"},
      {"empty XDG_DATA_HOME ignored", nullptr, "", "/home/u",
       "/home/u/.local/share/Scriva/Documents"},
      {"relative XDG_DATA_HOME ignored", nullptr, "data", "/home/u",
       "/home/u/.local/share/Scriva/Documents"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment documents("SCRIVA_DOCUMENTS_DIR", c.documents);
    ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::path(c.expected));
  }

  ScopedEnvironment relative("SCRIVA_DOCUMENTS_DIR", "docs");
  EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::current_path() / "docs");

  QXAppUtilities::TEST_setDocumentsDirectory(std::filesystem::path("/test/docs"));
  EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::path("/test/docs"));
  QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
  EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::current_path() / "docs");
}

}  // namespace
}  // namespace scriva::host
