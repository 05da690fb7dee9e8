// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/interface.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scriva::platform::ipc {
namespace {

using cbor::Value;
using Bytes = std::vector<std::uint8_t>;

// Shorthands that wrap each kind of CBOR item in a Value, so the cases below read as nested
// literals.
Value text(std::string s) { return Value{std::move(s)}; }
Value number(std::uint64_t n) { return Value{n}; }
Value null() { return Value{cbor::Null{}}; }
Value array(cbor::Array items) { return Value{std::move(items)}; }
Value map(cbor::Map entries) { return Value{std::move(entries)}; }

// Serializes a hand-built value the way a peer would send it, so tests can produce messages that
// encodeCall never would, malformed ones included.
Bytes encode(const Value& value) {
  cbor::Writer writer;
  writer.value(value);
  return writer.take();
}

// An import-item-like dictionary type, and a record-like custom type that
// accepts only a map holding "title".
ValueType itemType() {
  // A dictionary whose values may each be either a string or an array of strings, as the name
  // checked in DescribesTypesByName shows.
  return ValueType::dictionaryOf({ValueType::string(), ValueType::arrayOf(ValueType::string())});
}
ValueType recordType() {
  // The check looks only for a "title" key; any value without one is refused, and decodeReply then
  // reports that as EBADMSG.
  return ValueType::custom("Record", [](const Value& value) -> Status {
    if (value.find("title") != nullptr) return Status::OK();
    return Error{"Test", 1, "not a record", ""};
  });
}

const Interface& testInterface() {
  // Built once and shared by every test; each entry gives a selector, its argument types and its
  // reply types, and the position of an entry is the index that encodeCall, decodeCall and
  // decodeReply take.
  static const Interface interface(
      "TestProtocol",
      {
          {"echo:completionBlock:", {ValueType::string()}, {ValueType::string().orAbsent()}},
          {"pairOf:and:completionBlock:", {ValueType::bytes(), ValueType::string().orAbsent()},
           {ValueType::arrayOf(itemType()), recordType().orAbsent()}},
          {"ping:", {}, {}},
      });
  return interface;
}

TEST(Interface, CallsAndRepliesRoundTrip) {
  const Interface& interface = testInterface();
  const std::size_t pair = *interface.indexOfSelector("pairOf:and:completionBlock:");
  // The callback writes the arguments in order after the selector and call id: bytes, then a null
  // that the second argument's orAbsent allows.
  Bytes call = interface.encodeCall(pair, 7, [](cbor::Writer& writer) {
    writer.bytes(Bytes{1, 2, 3});
    writer.null();
  });
  Result<CallMessage> decoded = interface.decodeCall(call);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ(decoded->operationIndex, pair);
  EXPECT_EQ(decoded->callId, 7u);
  ASSERT_EQ(decoded->arguments.size(), 2u);
  EXPECT_EQ(decoded->arguments[0], (Value{Bytes{1, 2, 3}}));
  EXPECT_TRUE(decoded->arguments[1].isNull());

  const Value items = array({map({{"archiveId", text("A")},
                                  {"resourceIds", array({text("R1"), text("R2")})}})});
  // Two reply values, one per reply type: an array of item dictionaries and a map that the record
  // check accepts because it holds "title".
  Bytes reply = interface.encodeReply(pair, 7, [&](cbor::Writer& writer) {
    writer.value(items);
    writer.value(map({{"title", text("T")}}));
  });
  // decodeReply is given the operation index and the call id it expects, and checks the reply
  // against both.
  Result<ReplyMessage> answer = interface.decodeReply(reply, pair, 7);
  ASSERT_TRUE(answer.ok()) << answer.status();
  ASSERT_EQ(answer->values.size(), 2u);
  EXPECT_EQ(answer->values[0], items);

  const std::size_t ping = *interface.indexOfSelector("ping:");
  // An operation with no arguments: the callback writes nothing and the decoded call has an empty
  // argument list.
  Result<CallMessage> bare = interface.decodeCall(interface.encodeCall(ping, 0, [](auto&) {}));
  ASSERT_TRUE(bare.ok()) << bare.status();
  EXPECT_TRUE(bare->arguments.empty());
  // Lookup needs the whole selector; "echo:" is only a prefix of a known one.
  EXPECT_FALSE(interface.indexOfSelector("echo:").has_value());
}

TEST(Interface, RejectsCallsThatDoNotMatchTheInterface) {
  struct Case {
    const char* name;
    Bytes payload;
  };
  // Going by these cases, a call is a CBOR array of the selector text, an unsigned call id, then
  // exactly the operation's arguments, with no bytes after the array; each case breaks one of
  // these rules.
  const Case kCases[] = {
      {"empty payload", {}},
      {"not CBOR", {0xff, 0x00}},
      {"truncated item", {0x83, 0x61}},
      {"trailing bytes", [] {
         Bytes bytes = encode(array({text("ping:"), number(1)}));
         bytes.push_back(0x00);
         return bytes;
       }()},
      {"not an array", encode(map({{"ping:", number(1)}}))},
      {"empty array", encode(array({}))},
      {"selector only", encode(array({text("ping:")}))},
      {"selector not text", encode(array({number(3), number(1)}))},
      {"unknown selector", encode(array({text("format:"), number(1)}))},
      {"call id not unsigned", encode(array({text("ping:"), text("1")}))},
      {"call id absent", encode(array({text("ping:"), null()}))},
      {"argument missing", encode(array({text("echo:completionBlock:"), number(1)}))},
      {"argument too many",
       encode(array({text("echo:completionBlock:"), number(1), text("a"), text("b")}))},
      {"argument of the wrong type",
       encode(array({text("echo:completionBlock:"), number(1), Value{Bytes{1}}}))},
      {"argument absent where not allowed",
       encode(array({text("echo:completionBlock:"), number(1), null()}))},
      {"second argument of the wrong type",
       encode(array({text("pairOf:and:completionBlock:"), number(1), Value{Bytes{}}, number(2)}))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<CallMessage> call = testInterface().decodeCall(c.payload);
    ASSERT_FALSE(call.ok());
    // Every kind of mismatch, from bad CBOR to a wrong argument type, comes back as the same POSIX
    // EBADMSG.
    EXPECT_EQ(call.error().domain, kPosixErrorDomain);
    EXPECT_EQ(call.error().code, EBADMSG) << call.status();
  }
}

TEST(Interface, RejectsRepliesThatDoNotMatchTheCall) {
  const Interface& interface = testInterface();
  const std::size_t pair = *interface.indexOfSelector("pairOf:and:completionBlock:");
  const Value goodItems = array({map({{"noteId", text("N")}})});
  struct Case {
    const char* name;
    std::uint64_t callId;
    Value reply;
  };
  // A reply is an array of the call id followed by one value per reply type; the first case is
  // well formed except that its id 9 differs from the expected 8.
  const Case kCases[] = {
      {"another call's id", 8, array({number(9), goodItems, null()})},
      {"too few values", 8, array({number(8), goodItems})},
      {"absent where not allowed", 8, array({number(8), null(), null()})},
      {"array element of the wrong type", 8, array({number(8), array({text("x")}), null()})},
      {"dictionary value of the wrong type", 8,
       array({number(8), array({map({{"noteId", number(1)}})}), null()})},
      {"custom type refuses", 8, array({number(8), goodItems, map({{"body", text("x")}})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<ReplyMessage> reply = interface.decodeReply(encode(c.reply), pair, c.callId);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, EBADMSG) << reply.status();
  }
  // The same shape with the matching id and an absent record passes, so each refusal above comes
  // from its one change.
  Result<ReplyMessage> good =
      interface.decodeReply(encode(array({number(8), goodItems, null()})), pair, 8);
  EXPECT_TRUE(good.ok()) << good.status();
}

TEST(Interface, DescribesTypesByName) {
  EXPECT_EQ(ValueType::arrayOf(ValueType::string()).name(), "array of string");
  EXPECT_EQ(itemType().name(), "dictionary of string or array of string");
  // Applying orAbsent twice still names "or absent" once.
  EXPECT_EQ(recordType().orAbsent().orAbsent().name(), "Record or absent");
  Status status = ValueType::arrayOf(ValueType::unsignedInteger())
                      .check(array({number(1), text("two")}));
  ASSERT_FALSE(status.ok());
  // The details give the path to the failure: element 1 is the zero-based index of "two".
  EXPECT_EQ(status.error().details, "element 1: expected unsigned integer");
}

}  // namespace
}  // namespace scriva::platform::ipc
