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
  // Copies any earlier value into saved_ before changing the variable, because the pointer getenv
  // returns may stop being valid after setenv or unsetenv on the same name. A null value leaves
  // the variable unset for the scope.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Copying is deleted so that one object restores a given variable; a copy would restore it a
  // second time when destroyed.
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
  // Kept as the caller's pointer, not a copy, so the name must outlive this object; every caller
  // here passes a string literal.
  const char* name_;
  // Empty when the variable was unset on entry, which makes the destructor unset it rather than
  // set it to an empty string.
  std::optional<std::string> saved_;
};

TEST(QXCloudConfiguration, ReadsTheMaximumAttachmentSizeSetting) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::uint64_t> megabytes;
  };
  // Unset and empty both give the default 200, while text with a sign, white space, a decimal
  // point or letters gives nullopt. Leading zeros are allowed, and values above 4095 are clamped,
  // even 17592186044416, which is 2^44 megabytes or 2^64 bytes, and a number with more digits than
  // a uint64 can hold.
  const Case kCases[] = {
      {nullptr, 200},
      {"", 200},  // empty counts as no value
      {"1", 1},
      {"0", 0},
      {"00025", 25},
      {"1024", 1024},  // past the frame cap: such records travel as descriptors
      {"4095", 4095},  // the largest whose records a host decodes in place
      {"4096", 4095},  // clamped
      {"00000000000000000004095", 4095},
      {"17592186044416", 4095},
      {"99999999999999999999999", 4095},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"ten", std::nullopt},
  };
  // The reference is taken once before the loop, so each maximumAttachmentSizeMB call must read
  // the variable afresh for the cases to differ.
  const QXCloudConfiguration& configuration = QXCloudConfiguration::sharedConfiguration();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnvironment setting("SCRIVA_MAX_ATTACHMENT_MB", c.value);
    EXPECT_EQ(configuration.maximumAttachmentSizeMB(), c.megabytes);
  }
}

// Shifting left by 20 multiplies megabytes by 1,048,576 to get bytes. With the 4095 that the
// clamping cases expect, the attachment alone is 4,293,918,720 bytes before the margin for the
// record's other fields is added.
TEST(QXCloudConfiguration, ClampsToWhatAReplyCarriesAndSaysSoOncePerSetting) {
  // The largest attachment and its record's other fields fit what a host
  // decodes in place.
  static_assert((kLargestMaximumAttachmentSizeMB << 20) + kResourceFieldsMarginBytes <=
                kLargestRecordByDescriptorBytes);
  std::vector<std::string> messages;
  ScopedLogCapture capture([&](const LogEntry& entry) { messages.push_back(entry.message); });
  const QXCloudConfiguration& configuration = QXCloudConfiguration::sharedConfiguration();
  for (const char* value : {"5000", "5000", "4095", "6000", "5000"}) {
    ScopedEnvironment setting("SCRIVA_MAX_ATTACHMENT_MB", value);
    (void)configuration.maximumAttachmentSizeMB();
  }
  // A clamped setting is logged again only after the setting has changed. The second 5000 repeats
  // and adds nothing, and 4095 needs no clamp. 6000 is new, and the last 5000 follows 6000, so it
  // logs again.
  ASSERT_EQ(messages.size(), 3u);  // 5000, 6000, then 5000 again
  EXPECT_EQ(messages[0],
            "SCRIVA_MAX_ATTACHMENT_MB=5000 is more than one reply can carry; using 4095");
}

TEST(QXCloudConfiguration, TestOverrideWinsUntilReset) {
  ScopedEnvironment setting("SCRIVA_MAX_ATTACHMENT_MB", "7");
  const QXCloudConfiguration& configuration = QXCloudConfiguration::sharedConfiguration();
  // An engaged empty optional and std::nullopt do different things here. The first overrides the
  // setting with no value, so nullopt comes back although the variable holds 7. The second removes
  // the override, so the 7 is read again.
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
  // Lookup order is SCRIVA_DOCUMENTS_DIR as given, then XDG_DATA_HOME with Scriva/Documents
  // appended, then HOME with .local/share/Scriva/Documents appended. An empty value skips a step,
  // and so does a relative XDG_DATA_HOME.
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
  // All three variables are set or unset for every case, so an earlier case or the machine's own
  // environment cannot leak into the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment documents("SCRIVA_DOCUMENTS_DIR", c.documents);
    ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::path(c.expected));
  }

  // Declared after the loop, so the three case scopes have already restored the variables. A
  // relative own setting is not skipped like a relative XDG_DATA_HOME; it is resolved against the
  // current directory.
  ScopedEnvironment relative("SCRIVA_DOCUMENTS_DIR", "docs");
  EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::current_path() / "docs");

  // The test override takes precedence over the environment, and resetting it with nullopt brings
  // back the relative setting still in force from above.
  QXAppUtilities::TEST_setDocumentsDirectory(std::filesystem::path("/test/docs"));
  EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::path("/test/docs"));
  QXAppUtilities::TEST_setDocumentsDirectory(std::nullopt);
  EXPECT_EQ(QXAppUtilities::applicationDocumentsURL(), std::filesystem::current_path() / "docs");
}

}  // namespace
}  // namespace scriva::host
