// Copyright 2026 The Scriva Importer Authors.
//
// The operation descriptors and their coders: the bytes docs/PROTOCOL.md
// shows, and values read back as they were written, through the interface's
// own checks, as the service and the client exchange them.
#include "service/interface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/scratch_dir.h"

namespace scriva::service {
namespace {

namespace cbor = platform::cbor;
using records::RecoveryReport;
using scriva::testing::fromHex;
using scriva::testing::toHex;

// Builds the interface on the first call and keeps the shared pointer in a function-local static,
// so every test uses the same descriptor table. The returned reference stays valid because the
// static outlives every caller.
const platform::ipc::Interface& interface() {
  static const std::shared_ptr<const platform::ipc::Interface> shared = importerInterface();
  return *shared;
}

// The interface writes the call envelope with the operation's index and `callId`, and the lambda
// lets the operation write its own arguments inside it. Arguments of the wrong type for `Method`
// are then caught at compile time.
template <auto Method, typename... Values>
std::vector<std::uint8_t> callPayload(const ImporterOperation<Method>& operation,
                                      std::uint64_t callId, const Values&... arguments) {
  return interface().encodeCall(indexOf(operation), callId, [&](cbor::Writer& writer) {
    operation.writeArguments(writer, arguments...);
  });
}

// This is the reply form of callPayload. The values go to writeReply in the order the tests later
// read them back by position with std::get, for example items, then error, then reports.
template <auto Method, typename... Values>
std::vector<std::uint8_t> replyPayload(const ImporterOperation<Method>& operation,
                                       std::uint64_t callId, const Values&... values) {
  return interface().encodeReply(indexOf(operation), callId, [&](cbor::Writer& writer) {
    operation.writeReply(writer, values...);
  });
}

// The reply values as the client reads them, or the first failure.
template <auto Method>
Result<typename ImporterOperation<Method>::Reply> readReply(
    const ImporterOperation<Method>& operation, const std::vector<std::uint8_t>& payload) {
  // Decoding is given the operation's index and call id 1, which is why every payload read back in
  // these tests is written with id 1.
  Result<platform::ipc::ReplyMessage> reply =
      interface().decodeReply(payload, indexOf(operation), 1);
  // A failure in the envelope is passed on unchanged, so callers see the same Result type whether
  // the envelope or the values were at fault.
  if (!reply.ok()) return reply.error();
  return operation.readReply(reply->values);
}

// An operation's index is its position in operations(), so the selector order here is also the
// numbering that calls and replies carry.
TEST(ImporterInterface, ListsTheOperationsInTheProtocolsOrder) {
  const std::vector<std::string> selectors = {
      "parseHTMLStringFromEvernoteContentString:completionBlock:",
      "countEvernoteNotesFromBookmarkData:completionBlock:",
      "parseTitleFromHTMLString:completionBlock:",
      "archiveEvernoteNotesFromBookmarkData:completionBlock:",
      "unarchiveEvernoteNoteFromArchiveId:noteArchiveId:completionBlock:",
      "unarchiveEvernoteResourceFromArchiveId:resourceArchiveId:completionBlock:",
      "cleanupArchiveId:completionBlock:",
      "countEvernoteNotesRecoveringFromBookmarkData:completionBlock:",
      "archiveEvernoteNotesRecoveringFromBookmarkData:completionBlock:",
      "takeEvernoteNoteFromArchiveId:noteArchiveId:completionBlock:",
  };
  // Checking the count first, with ASSERT, stops the loop from indexing past the end of
  // operations() if the table is shorter than the list.
  ASSERT_EQ(interface().operations().size(), selectors.size());
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    EXPECT_EQ(interface().operations()[i].selector, selectors[i]);
  }
  // indexOf must agree with that position. For example, the archive operation is the fourth
  // selector, so its index is 3, and cleanup is the seventh, so its index is 6.
  EXPECT_EQ(indexOf(kArchiveEvernoteNotesFromBookmarkData), 3u);
  EXPECT_EQ(indexOf(kCleanupArchiveId), 6u);
  EXPECT_EQ(indexOf(kArchiveEvernoteNotesRecoveringFromBookmarkData), 8u);
}

// Both sides of each expectation go through toHex, so a mismatch prints two comparable hex strings
// rather than byte vectors.
TEST(ImporterInterface, WritesTheBytesOfTheProtocolExamples) {
  // The bookmark is passed as the raw bytes of the URL string, not as text.
  const std::string bookmark = "file:///home/ana/My%20Notes.enex";
  EXPECT_EQ(toHex(callPayload(kArchiveEvernoteNotesFromBookmarkData, 4,
                              Bytes(bookmark.begin(), bookmark.end()))),
            toHex(fromHex("83 7835"
                          "61726368697665457665726e6f74654e6f74657346726f6d426f6f6b6d61726b"
                          "446174613a636f6d706c6574696f6e426c6f636b3a"
                          "04 5820"
                          "66696c653a2f2f2f686f6d652f616e612f4d792532304e6f7465732e656e6578")));

  // The item sets all three fields, with a resource list of one id, so the reply shows the
  // encoding of a present list.
  const ImportItem item{"5F0C5A9E-3B1D-4E8A-9C67-2D4B8E1F0A93",
                        "C81E728D-9D4C-4F63-A3B2-6E8F1C7D5B20",
                        std::vector<std::string>{"0D2B7F4E-8A61-4C3D-B59E-73A1F6C2E804"}};
  // An empty std::optional<Error> is written for the error slot; the slot is not left out.
  EXPECT_EQ(toHex(replyPayload(kArchiveEvernoteNotesFromBookmarkData, 4,
                               std::vector<ImportItem>{item}, std::optional<Error>())),
            toHex(fromHex("83 04 81 a3"
                          "69617263686976654964 7824"
                          "35463043354139452d334231442d344538412d394336372d3244344238453146"
                          "30413933"
                          "666e6f74654964 7824"
                          "43383145373238442d394434432d344636332d413342322d3645384631433744"
                          "35423230"
                          "6b7265736f757263654964 73 81 7824"
                          "30443242374634452d384136312d344333442d423539452d3733413146364332"
                          "45383034"
                          "f6")));

  // This error has all four fields set, so the encoding covers every key of an error.
  const Error mismatched{"NSXMLParserErrorDomain", 7, "mismatched tag", "line 12, column 8"};
  EXPECT_EQ(toHex(replyPayload(kArchiveEvernoteNotesFromBookmarkData, 4, std::vector<ImportItem>(),
                               std::optional(mismatched))),
            toHex(fromHex("83 04 80 a4"
                          "66646f6d61696e 764e53584d4c5061727365724572726f72446f6d61696e"
                          "64636f6465 07"
                          "746c6f63616c697a65644465736372697074696f6e"
                          "6e6d69736d61746368656420746167"
                          "6764657461696c73 716c696e652031322c20636f6c756d6e2038")));

  // These short replies are compared with literal hex directly. The cleanup reply carries only its
  // call id and no values.
  EXPECT_EQ(toHex(replyPayload(kParseTitleFromHTMLString, 3, std::optional<std::string>("T & U"))),
            "8203655420262055");
  EXPECT_EQ(toHex(replyPayload(kCleanupArchiveId, 7)), "8107");

  // A report with a title and the dropped outcome; it is the third reply value, after an empty
  // item list and no error.
  const RecoveryReport dropped{"Trip", 14, 6, "mismatched tag", records::RecoveryOutcome::kDropped};
  EXPECT_EQ(toHex(replyPayload(kArchiveEvernoteNotesRecoveringFromBookmarkData, 5,
                               std::vector<ImportItem>(), std::optional<Error>(),
                               std::vector<RecoveryReport>{dropped})),
            toHex(fromHex("84 05 80 f6 81 a5"
                          "657469746c65 6454726970"
                          "646c696e65 0e"
                          "66636f6c756d6e 06"
                          "656572726f72 6e6d69736d61746368656420746167"
                          "676f7574636f6d65 6764726f70706564")));
}

// First the three outcomes are round-tripped, including reports with no title. Then reports are
// built by hand, each differing from a valid one in one respect.
TEST(ImporterInterface, ReadsBackRecoveryReportsAndRefusesMalformedOnes) {
  const std::vector<RecoveryReport> reports = {
      {"Trip", 14, 6, "mismatched tag", records::RecoveryOutcome::kDropped},
      {std::nullopt, 23, 11, "mismatched tag", records::RecoveryOutcome::kRepaired},
      {std::nullopt, 1, 0, "not well-formed (invalid token)", records::RecoveryOutcome::kSkipped},
  };
  auto read = readReply(kArchiveEvernoteNotesRecoveringFromBookmarkData,
                        replyPayload(kArchiveEvernoteNotesRecoveringFromBookmarkData, 1,
                                     std::vector<ImportItem>(), std::optional<Error>(), reports));
  ASSERT_TRUE(read.ok()) << read.status();
  // The reports are the third value of this operation's reply.
  EXPECT_EQ(std::get<2>(*read), reports);

  // A report with an unknown outcome, a missing field or one too many.
  const auto withReport = [](const std::function<void(cbor::Writer&)>& writeMap) {
    // The other reply values are fixed as an empty item list, a null error and a one-element
    // report array, so only the report map varies between cases.
    return interface().encodeReply(indexOf(kArchiveEvernoteNotesRecoveringFromBookmarkData), 1,
                                   [&](cbor::Writer& writer) {
                                     writer.arrayHeader(0);
                                     writer.null();
                                     writer.arrayHeader(1);
                                     writeMap(writer);
                                   });
  };
  // Writes the first `count` keys in order: title as null, line and column as 1, error as "x",
  // outcome as given, extra as "x". A count of 5 writes a complete report, 4 stops before outcome,
  // and 6 adds the unknown "extra" key.
  const auto fields = [](cbor::Writer& writer, std::string_view outcome, int count) {
    writer.mapHeader(static_cast<std::uint64_t>(count));
    const char* keys[] = {"title", "line", "column", "error", "outcome", "extra"};
    for (int i = 0; i < count; ++i) {
      writer.text(keys[i]);
      if (i == 0) {
        writer.null();
      } else if (i < 3) {
        writer.unsignedInt(1);
      } else if (i == 4) {
        writer.text(outcome);
      } else {
        writer.text("x");
      }
    }
  };
  // This baseline uses a count of 5 with a known outcome and must be accepted, so each failure
  // below comes from the single thing that case changes.
  EXPECT_TRUE(readReply(kArchiveEvernoteNotesRecoveringFromBookmarkData,
                        withReport([&](cbor::Writer& w) { fields(w, "repaired", 5); }))
                  .ok());
  // The three cases are an unknown outcome word, a map missing outcome, and a map with one key too
  // many.
  for (const auto& bad :
       {std::pair{"mended", 5}, std::pair{"repaired", 4}, std::pair{"repaired", 6}}) {
    // Labels any failure with the outcome and count that produced it.
    SCOPED_TRACE(std::string(bad.first) + " " + std::to_string(bad.second));
    EXPECT_FALSE(readReply(kArchiveEvernoteNotesRecoveringFromBookmarkData,
                           withReport([&](cbor::Writer& w) { fields(w, bad.first, bad.second); }))
                     .ok());
  }
}

// The items cover the three shapes of an item: resources present, resources absent, and both note
// id and resources absent.
TEST(ImporterInterface, ReadsBackTheRepliesItWrites) {
  const std::vector<ImportItem> items = {
      {"A1", "N1", std::vector<std::string>{"R1", "R2"}},
      {"A2", "N2", std::nullopt},
      {"A3", std::nullopt, std::nullopt},
  };
  // Each item list is read back once with no error and once with an error that has a negative code
  // and empty details.
  for (const std::optional<Error>& error :
       {std::optional<Error>(),
        std::optional(Error{"NSXMLParserErrorDomain", -5, "stopped", ""})}) {
    auto archived = readReply(kArchiveEvernoteNotesFromBookmarkData,
                              replyPayload(kArchiveEvernoteNotesFromBookmarkData, 1, items, error));
    ASSERT_TRUE(archived.ok()) << archived.status();
    EXPECT_EQ(std::get<0>(*archived), items);
    EXPECT_EQ(std::get<1>(*archived), error);
  }

  auto note = std::make_shared<QXEvernoteNote>();
  note->setTitle("Groceries");
  note->setContent("<en-note>milk</en-note>");
  note->setCreated(platform::Date{1554474600});
  auto fetchedNote = readReply(kUnarchiveEvernoteNoteFromArchiveId,
                               replyPayload(kUnarchiveEvernoteNoteFromArchiveId, 1, note));
  ASSERT_TRUE(fetchedNote.ok()) << fetchedNote.status();
  // The ASSERT checks that the pointer is non-null before it is dereferenced in the comparison.
  ASSERT_TRUE(std::get<0>(*fetchedNote));
  EXPECT_EQ(*std::get<0>(*fetchedNote), *note);

  auto resource = std::make_shared<QXEvernoteResource>();
  resource->setMime("image/png");
  resource->setData(Bytes{0x89, 'P', 'N', 'G'});
  resource->setImageWidth(640);
  auto fetchedResource =
      readReply(kUnarchiveEvernoteResourceFromArchiveId,
                replyPayload(kUnarchiveEvernoteResourceFromArchiveId, 1, resource));
  ASSERT_TRUE(fetchedResource.ok()) << fetchedResource.status();
  ASSERT_TRUE(std::get<0>(*fetchedResource));
  EXPECT_EQ(*std::get<0>(*fetchedResource), *resource);

  // A null record is written and must read back as a successful null, not as a failure.
  auto absent = readReply(
      kUnarchiveEvernoteNoteFromArchiveId,
      replyPayload(kUnarchiveEvernoteNoteFromArchiveId, 1, std::shared_ptr<QXEvernoteNote>()));
  ASSERT_TRUE(absent.ok()) << absent.status();
  EXPECT_EQ(std::get<0>(*absent), nullptr);
}

TEST(ImporterInterface, AnArchiveReplyOfManyNotesFitsTheDecodersMemoryBudget) {
  // The reply whose tree costs the most per byte: import items of short
  // UUID strings (some 3.4 bytes of tree per byte), 28 MB of them, more
  // than the notes of the largest Evernote account.
  std::vector<ImportItem> items;
  const std::string id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // Item i gets i % 3 resource ids, so every three items carry 0 + 1 + 2 = 3. Across 200,000 items
  // that is about 200,000 resource ids plus 400,000 archive and note ids, all copies of the same
  // string.
  for (int i = 0; i < 200'000; ++i) {
    std::optional<std::vector<std::string>> resources;
    if (i % 3 != 0) resources = std::vector<std::string>(i % 3, id);
    items.push_back({id, id, resources});
  }
  std::vector<std::uint8_t> payload =
      replyPayload(kArchiveEvernoteNotesFromBookmarkData, 1, items, std::optional<Error>());
  // The test passes only if the decoder accepts the whole payload and returns every item.
  auto archived = readReply(kArchiveEvernoteNotesFromBookmarkData, payload);
  ASSERT_TRUE(archived.ok()) << archived.status();
  EXPECT_EQ(std::get<0>(*archived).size(), items.size());
}

TEST(ImporterInterface, RefusesARecordOfTheOtherClassOrWithAWronglyTypedField) {
  // A resource written by the resource operation is read by the note operation and must be
  // refused.
  auto resource = std::make_shared<QXEvernoteResource>();
  EXPECT_FALSE(readReply(kUnarchiveEvernoteNoteFromArchiveId,
                         replyPayload(kUnarchiveEvernoteResourceFromArchiveId, 1, resource))
                   .ok());

  // The shape passes the interface's check; restricted reading refuses it.
  cbor::Writer writer;
  // Hand-writes a reply of call id 1 and a tagged object holding the note class name and a
  // one-entry map. In that map "title" is an unsigned integer instead of text.
  writer.arrayHeader(2);
  writer.unsignedInt(1);
  writer.tag(cbor::kTagObject);
  writer.arrayHeader(2);
  writer.text(QXEvernoteNote::kClassName);
  writer.mapHeader(1);
  writer.text("title");
  writer.unsignedInt(5);
  EXPECT_FALSE(readReply(kUnarchiveEvernoteNoteFromArchiveId, writer.take()).ok());
}

// The payload of a fetch reply holding a record of `className` passed as
// descriptor `index`, of `size` bytes.
std::vector<std::uint8_t> fileReplyPayload(const char* className, std::uint64_t index,
                                           std::uint64_t size) {
  // This record form is a tagged array of three elements (class name, descriptor index and byte
  // size), against the two elements of the inline record above.
  cbor::Writer writer;
  writer.arrayHeader(2);
  writer.unsignedInt(1);
  writer.tag(cbor::kTagObject);
  writer.arrayHeader(3);
  writer.text(className);
  writer.unsignedInt(index);
  writer.unsignedInt(size);
  return writer.take();
}

// The reply values as the client reads a frame that brought `descriptors`.
template <auto Method>
Result<typename ImporterOperation<Method>::Reply> readReplyWith(
    const ImporterOperation<Method>& operation, std::vector<std::uint8_t> payload,
    std::vector<platform::UniqueFd> descriptors) {
  // The frame pairs the payload with its received descriptors, so a record in the payload can name
  // a descriptor by its index in this vector.
  Result<platform::ipc::ReplyMessage> reply = interface().decodeReply(
      platform::ipc::ReceivedFrame{std::move(payload), std::move(descriptors)}, indexOf(operation),
      1);
  if (!reply.ok()) return reply.error();
  // Here the operation reads the whole decoded message, not only `reply->values` as readReply
  // does.
  return operation.readReply(*reply);
}

// A memfd holding `bytes` with `seals`, and a read-only descriptor of it.
platform::UniqueFd readOnlyMemfd(std::span<const std::uint8_t> bytes, int seals) {
  // Sealing must be allowed at creation; without MFD_ALLOW_SEALING the memfd starts with
  // F_SEAL_SEAL set and F_ADD_SEALS fails.
  const platform::UniqueFd memfd(::memfd_create("record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  EXPECT_GE(memfd.get(), 0);
  EXPECT_EQ(::write(memfd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Passing 0 leaves the memfd unsealed; this is the "may still shrink" case below.
  if (seals != 0) {
    EXPECT_EQ(::fcntl(memfd.get(), F_ADD_SEALS, seals), 0);
  }
  // Reopening through /proc/self/fd opens a new read-only description of the same memory. The
  // returned descriptor cannot write even though the memfd was created read-write. The memfd's own
  // descriptor closes on return, but the file lives on through the reopened one.
  const std::string path = "/proc/self/fd/" + std::to_string(memfd.get());
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A record passed as its file is read from a mapping of the descriptor,
// once the descriptor has passed every check; a descriptor that fails one,
// or that no value of the reply takes, makes the reply malformed.
TEST(ImporterInterface, ARecordPassedAsAFileIsReadOnlyFromADescriptorThatPassesEveryCheck) {
  QXEvernoteResource resource;
  resource.setMime("application/pdf");
  // 200,000 bytes of data make the archived file large enough to be passed as a file rather than
  // inline.
  resource.setData(Bytes(200'000, 0x5a));
  const Bytes file = records::archivedDataWithResource(resource);
  scriva::testing::ScratchDir scratch("record-file");
  const std::string path = (scratch.path() / "record").native();
  {
    // The inner scope closes the writing descriptor before any case opens the file.
    const platform::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::write(out.get(), file.data(), file.size()), static_cast<ssize_t>(file.size()));
  }
  // Each call opens the file anew, so every case gets its own descriptor to move into its frame.
  const auto openFile = [&](int flags) {
    return platform::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
  };
  const auto pipeEnd = [] {
    int fds[2];
    // Only the read end is kept, so the case passes a read-only descriptor that is not a regular
    // file.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[1]);  // only the read end is passed
    return platform::UniqueFd(fds[0]);
  };
  const char* kResource = QXEvernoteResource::kClassName;
  // Together these seals forbid shrinking, growing, writing and any further change of seals.
  const int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  // `descriptors` is a function so that each case's descriptors are opened when that case runs,
  // not when the table is built.
  struct Case {
    const char* name;
    std::function<std::vector<platform::UniqueFd>()> descriptors;
    std::vector<std::uint8_t> payload;
    bool isAccepted;
  };
  // Builds the one-element vector by moving the descriptor in.
  const auto one = [](platform::UniqueFd fd) {
    std::vector<platform::UniqueFd> all;
    all.push_back(std::move(fd));
    return all;
  };
  // Only the first two cases are accepted. Each of the others differs from one of them in one
  // thing: the sealing, the open mode, O_PATH, a size one byte short, index 1 with only one
  // descriptor, no descriptor, an inline record with a descriptor nothing refers to, or another
  // class name.
  const Case kCases[] = {
      {"a read-only regular file", [&] { return one(openFile(O_RDONLY)); },
       fileReplyPayload(kResource, 0, file.size()), true},
      {"a read-only memfd sealed against change", [&] { return one(readOnlyMemfd(file, kSealed)); },
       fileReplyPayload(kResource, 0, file.size()), true},
      {"a memfd that may still shrink", [&] { return one(readOnlyMemfd(file, 0)); },
       fileReplyPayload(kResource, 0, file.size()), false},
      {"a file open for writing", [&] { return one(openFile(O_RDWR)); },
       fileReplyPayload(kResource, 0, file.size()), false},
      {"a path, not an open file", [&] { return one(openFile(O_PATH)); },
       fileReplyPayload(kResource, 0, file.size()), false},
      {"a size other than the file's", [&] { return one(openFile(O_RDONLY)); },
       fileReplyPayload(kResource, 0, file.size() - 1), false},
      {"a pipe", [&] { return one(pipeEnd()); }, fileReplyPayload(kResource, 0, file.size()),
       false},
      {"a descriptor the frame did not bring", [&] { return one(openFile(O_RDONLY)); },
       fileReplyPayload(kResource, 1, file.size()), false},
      {"no descriptor at all", [] { return std::vector<platform::UniqueFd>(); },
       fileReplyPayload(kResource, 0, file.size()), false},
      {"a descriptor no value takes", [&] { return one(openFile(O_RDONLY)); },
       replyPayload(kUnarchiveEvernoteResourceFromArchiveId, 1,
                    std::make_shared<QXEvernoteResource>(resource)),
       false},
      {"a file of another record's class", [&] { return one(openFile(O_RDONLY)); },
       fileReplyPayload(QXEvernoteNote::kClassName, 0, file.size()), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto fetched =
        readReplyWith(kUnarchiveEvernoteResourceFromArchiveId, c.payload, c.descriptors());
    EXPECT_EQ(fetched.ok(), c.isAccepted) << fetched.status();
    if (!fetched.ok()) {
      // Every refused case must fail with EBADMSG, a malformed message, not with some other error.
      EXPECT_EQ(fetched.error().code, EBADMSG) << fetched.status();
      continue;
    }
    const std::shared_ptr<QXEvernoteResource>& read = std::get<0>(*fetched);
    ASSERT_TRUE(read);
    // An accepted case must read back a resource equal to the one written to the file.
    EXPECT_EQ(*read, resource);
  }

  // A file that is not a record, and a descriptor with a reply that holds
  // no record.
  const Bytes junk(4096, 0xff);
  // The sealed read-only memfd passes the descriptor checks, as its table case shows, so this
  // refusal comes from the 4096 bytes of 0xff not being a record.
  EXPECT_FALSE(readReplyWith(kUnarchiveEvernoteResourceFromArchiveId,
                             fileReplyPayload(kResource, 0, junk.size()),
                             one(readOnlyMemfd(junk, kSealed)))
                   .ok());
  // A count reply holds a number and no record, so the descriptor it brings is left unused and the
  // reply is refused.
  EXPECT_FALSE(readReplyWith(kCountEvernoteNotesFromBookmarkData,
                             replyPayload(kCountEvernoteNotesFromBookmarkData, 1, std::uint64_t{3}),
                             one(openFile(O_RDONLY)))
                   .ok());
}

}  // namespace
}  // namespace scriva::service
