// Copyright 2026 The Scriva Importer Authors.
//
// The remote interface of the importer, written once for both sides
// (docs/PROTOCOL.md has the wire form).
//
// Each operation of ScrivaImporterProtocol has one descriptor, an
// ImporterOperation: the protocol method and its selector. The C++ types of
// the method's arguments and of its completion callback's values are the
// operation's argument and reply types, and each of those types has one
// Coder, which gives its wire type (checked by ipc::Interface) and writes
// and reads its values. kImporterOperations lists the descriptors in the
// protocol's order; importerInterface() is built from it, the service's
// ExportedImporter dispatches through it, and the client library's proxy
// sends through the same descriptors, so the two sides cannot drift apart.
//
// Adding an operation: a method of ScrivaImporterProtocol, its descriptor
// here (and in kImporterOperations, at its place in the protocol's order),
// its implementation in ScrivaImporter, and in the client library a one-line
// proxy method and a blocking call (ImporterCalls, ImporterConnection). A new
// C++ type on the wire also needs a Coder.
//
// Everything here is thread-safe.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/interface.h"
#include "platform/status.h"
#include "service/importer_protocol.h"
#include "service/record_reply.h"

namespace scriva::service {

// The wire coding of one C++ type that crosses the interface:
//   static platform::ipc::ValueType type();   what the interface checks
//   static void write(cbor::Writer&, const T&);
//   static Result<T> read(cbor::Value&&);     of a value type() accepted
// A type that may travel as a descriptor (a record) takes the message's
// descriptors as a last argument of write and read (null: none may pass).
// Only the types below cross it.
template <typename T>
struct Coder;

// Text or absent (null).
template <>
struct Coder<std::optional<std::string>> {
  static platform::ipc::ValueType type();
  static void write(platform::cbor::Writer& writer, const std::optional<std::string>& text);
  static Result<std::optional<std::string>> read(platform::cbor::Value&& value);
};

// A byte string (bookmark data) or absent.
template <>
struct Coder<std::optional<Bytes>> {
  static platform::ipc::ValueType type();
  static void write(platform::cbor::Writer& writer, const std::optional<Bytes>& bytes);
  static Result<std::optional<Bytes>> read(platform::cbor::Value&& value);
};

// An unsigned integer (a count).
template <>
struct Coder<std::uint64_t> {
  static platform::ipc::ValueType type();
  static void write(platform::cbor::Writer& writer, std::uint64_t value);
  static Result<std::uint64_t> read(platform::cbor::Value&& value);
};

// An array of import item maps.
template <>
struct Coder<std::vector<ImportItem>> {
  static platform::ipc::ValueType type();
  static void write(platform::cbor::Writer& writer, const std::vector<ImportItem>& items);
  static Result<std::vector<ImportItem>> read(platform::cbor::Value&& value);
};

// An array of recovery report maps.
template <>
struct Coder<std::vector<RecoveryReport>> {
  static platform::ipc::ValueType type();
  static void write(platform::cbor::Writer& writer, const std::vector<RecoveryReport>& reports);
  static Result<std::vector<RecoveryReport>> read(platform::cbor::Value&& value);
};

// An error map or absent.
template <>
struct Coder<std::optional<Error>> {
  static platform::ipc::ValueType type();
  static void write(platform::cbor::Writer& writer, const std::optional<Error>& error);
  static Result<std::optional<Error>> read(platform::cbor::Value&& value);
};

// A note or resource record, or absent (null pointer): inline, or passed as
// its record file (service/record_reply.h).
template <typename Record>
struct Coder<std::shared_ptr<Record>> {
  static_assert(std::is_same_v<Record, QXEvernoteNote> ||
                std::is_same_v<Record, QXEvernoteResource>);

  static platform::ipc::ValueType type() { return recordValueType(Record::kClassName); }

  static void write(platform::cbor::Writer& writer, const std::shared_ptr<Record>& record,
                    platform::ipc::DescriptorsToSend* descriptors = nullptr) {
    writeRecordValue(writer, record, descriptors);
  }

  static Result<std::shared_ptr<Record>> read(
      platform::cbor::Value&& value, platform::ipc::ReceivedDescriptors* descriptors = nullptr) {
    if constexpr (std::is_same_v<Record, QXEvernoteNote>) {
      return readNoteValue(std::move(value), descriptors);
    } else {
      return readResourceValue(std::move(value), descriptors);
    }
  }
};

namespace internal {

// Splits a protocol method `void (Argument..., std::function<void(Reply...)>)`
// into std::tuple<Argument...> and std::tuple<Reply...>.
template <typename Completion>
struct CompletionValues;
template <typename... Values>
struct CompletionValues<std::function<void(Values...)>> {
  using type = std::tuple<Values...>;
};

template <typename Tuple, typename Indices>
struct TuplePrefix;
template <typename Tuple, std::size_t... I>
struct TuplePrefix<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

template <typename Method>
struct ProtocolMethod;
template <typename... Parameters>
struct ProtocolMethod<void (ScrivaImporterProtocol::*)(Parameters...)> {
  static_assert(sizeof...(Parameters) >= 1, "a protocol method ends with its completion callback");
  using All = std::tuple<Parameters...>;
  static constexpr std::size_t kArgumentCount = sizeof...(Parameters) - 1;
  using Completion = std::tuple_element_t<kArgumentCount, All>;
  using Arguments = typename TuplePrefix<All, std::make_index_sequence<kArgumentCount>>::type;
  using Reply = typename CompletionValues<Completion>::type;
};

template <typename Tuple, std::size_t... I>
std::vector<platform::ipc::ValueType> valueTypes(std::index_sequence<I...>) {
  return {Coder<std::tuple_element_t<I, Tuple>>::type()...};
}

// Writes one value with its coder, passing `descriptors` to a coder that
// may pass some.
template <typename T, typename Value>
void writeValue(platform::cbor::Writer& writer, const Value& value,
                platform::ipc::DescriptorsToSend* descriptors) {
  if constexpr (requires { Coder<T>::write(writer, value, descriptors); }) {
    Coder<T>::write(writer, value, descriptors);
  } else {
    Coder<T>::write(writer, value);
  }
}

template <typename Tuple, typename... Values, std::size_t... I>
void writeValues(platform::cbor::Writer& writer,
                 [[maybe_unused]] platform::ipc::DescriptorsToSend* descriptors,
                 std::index_sequence<I...>, const Values&... values) {
  (writeValue<std::tuple_element_t<I, Tuple>>(writer, values, descriptors), ...);
}

// Reads one value with its coder, giving `descriptors` to a coder that
// takes some.
template <typename T>
auto readValue(platform::cbor::Value&& value, platform::ipc::ReceivedDescriptors* descriptors) {
  if constexpr (requires { Coder<T>::read(std::move(value), descriptors); }) {
    return Coder<T>::read(std::move(value), descriptors);
  } else {
    return Coder<T>::read(std::move(value));
  }
}

// Reads one value per element of `Tuple` from `values` (already checked
// against the types), moving out of them; the first failure is returned.
template <typename Tuple, std::size_t... I>
Result<Tuple> readValues(std::vector<platform::cbor::Value>& values,
                         platform::ipc::ReceivedDescriptors* descriptors,
                         std::index_sequence<I...>) {
  assert(values.size() == sizeof...(I));
  Tuple result;
  Status status;
  [[maybe_unused]] const auto readOne = [&](auto& into, platform::cbor::Value& value) {
    auto read = readValue<std::decay_t<decltype(into)>>(std::move(value), descriptors);
    if (!read.ok()) {
      status = read.status();
      return false;
    }
    into = std::move(*read);
    return true;
  };
  const bool isRead = (true && ... && readOne(std::get<I>(result), values[I]));
  if (!isRead) return status.error();
  return result;
}

// The position of the first element of type `Wanted` in a tuple, or its
// size when there is none.
template <typename Wanted, typename... All>
constexpr std::size_t indexOfType(const std::tuple<All...>& /*tuple*/) {
  constexpr bool isWanted[] = {std::is_same_v<Wanted, All>..., false};
  std::size_t index = 0;
  while (index < sizeof...(All) && !isWanted[index]) ++index;
  return index;
}

}  // namespace internal

// The descriptor of one operation: `Method` of ScrivaImporterProtocol and
// its selector. Arguments and Reply are tuples of the types that cross the
// wire, in order.
template <auto Method>
struct ImporterOperation {
  using Signature = internal::ProtocolMethod<decltype(Method)>;
  using Arguments = typename Signature::Arguments;
  using Reply = typename Signature::Reply;
  using Completion = typename Signature::Completion;
  static constexpr auto method = Method;

  // The keyword name on the wire.
  std::string_view selector;

  // The operation as ipc::Interface checks it.
  platform::ipc::Operation description() const {
    return {
        std::string(selector),
        internal::valueTypes<Arguments>(std::make_index_sequence<std::tuple_size_v<Arguments>>()),
        internal::valueTypes<Reply>(std::make_index_sequence<std::tuple_size_v<Reply>>())};
  }

  // Append one item per argument (reply value), each converted to its
  // declared type.
  template <typename... Values>
  static void writeArguments(platform::cbor::Writer& writer, const Values&... arguments) {
    static_assert(sizeof...(Values) == std::tuple_size_v<Arguments>);
    internal::writeValues<Arguments>(writer, nullptr, std::index_sequence_for<Values...>(),
                                     arguments...);
  }
  // A reply whose records are all written inline.
  template <typename... Values>
  static void writeReply(platform::cbor::Writer& writer, const Values&... values) {
    static_assert(sizeof...(Values) == std::tuple_size_v<Reply>);
    internal::writeValues<Reply>(writer, nullptr, std::index_sequence_for<Values...>(), values...);
  }
  // A reply whose records that carry their file pass it as a descriptor,
  // added to `descriptors`.
  template <typename... Values>
  static void writeReplyPassingFiles(platform::cbor::Writer& writer,
                                     platform::ipc::DescriptorsToSend& descriptors,
                                     const Values&... values) {
    static_assert(sizeof...(Values) == std::tuple_size_v<Reply>);
    internal::writeValues<Reply>(writer, &descriptors, std::index_sequence_for<Values...>(),
                                 values...);
  }

  // Read the values of a message that ipc::Interface has checked against
  // description(), moving out of them.
  static Result<Arguments> readArguments(std::vector<platform::cbor::Value>& values) {
    return internal::readValues<Arguments>(
        values, nullptr, std::make_index_sequence<std::tuple_size_v<Arguments>>());
  }
  // A reply that brought no descriptors: a record passed as a file fails.
  static Result<Reply> readReply(std::vector<platform::cbor::Value>& values) {
    return internal::readValues<Reply>(values, nullptr,
                                       std::make_index_sequence<std::tuple_size_v<Reply>>());
  }
  // A reply with the descriptors its frame brought, each of which one of
  // its values must take; one left over makes the reply malformed.
  static Result<Reply> readReply(platform::ipc::ReplyMessage& reply) {
    Result<Reply> values = internal::readValues<Reply>(
        reply.values, &reply.descriptors, std::make_index_sequence<std::tuple_size_v<Reply>>());
    if (!values.ok()) return values;
    if (Status taken = reply.descriptors.checkAllTaken(); !taken.ok()) return taken.error();
    return values;
  }
};

inline constexpr ImporterOperation<
    &ScrivaImporterProtocol::parseHTMLStringFromEvernoteContentString>
    kParseHTMLStringFromEvernoteContentString{
        "parseHTMLStringFromEvernoteContentString:completionBlock:"};
inline constexpr ImporterOperation<&ScrivaImporterProtocol::countEvernoteNotesFromBookmarkData>
    kCountEvernoteNotesFromBookmarkData{"countEvernoteNotesFromBookmarkData:completionBlock:"};
inline constexpr ImporterOperation<&ScrivaImporterProtocol::parseTitleFromHTMLString>
    kParseTitleFromHTMLString{"parseTitleFromHTMLString:completionBlock:"};
inline constexpr ImporterOperation<&ScrivaImporterProtocol::archiveEvernoteNotesFromBookmarkData>
    kArchiveEvernoteNotesFromBookmarkData{"archiveEvernoteNotesFromBookmarkData:completionBlock:"};
inline constexpr ImporterOperation<&ScrivaImporterProtocol::unarchiveEvernoteNoteFromArchiveId>
    kUnarchiveEvernoteNoteFromArchiveId{
        "unarchiveEvernoteNoteFromArchiveId:noteArchiveId:completionBlock:"};
inline constexpr ImporterOperation<&ScrivaImporterProtocol::unarchiveEvernoteResourceFromArchiveId>
    kUnarchiveEvernoteResourceFromArchiveId{
        "unarchiveEvernoteResourceFromArchiveId:resourceArchiveId:completionBlock:"};
inline constexpr ImporterOperation<&ScrivaImporterProtocol::cleanupArchiveId> kCleanupArchiveId{
    "cleanupArchiveId:completionBlock:"};
inline constexpr ImporterOperation<
    &ScrivaImporterProtocol::countEvernoteNotesRecoveringFromBookmarkData>
    kCountEvernoteNotesRecoveringFromBookmarkData{
        "countEvernoteNotesRecoveringFromBookmarkData:completionBlock:"};
inline constexpr ImporterOperation<
    &ScrivaImporterProtocol::archiveEvernoteNotesRecoveringFromBookmarkData>
    kArchiveEvernoteNotesRecoveringFromBookmarkData{
        "archiveEvernoteNotesRecoveringFromBookmarkData:completionBlock:"};

// Every operation, in the protocol's order: a descriptor's position here is
// its index in importerInterface()->operations() (see indexOf()).
inline constexpr std::tuple kImporterOperations{
    kParseHTMLStringFromEvernoteContentString,
    kCountEvernoteNotesFromBookmarkData,
    kParseTitleFromHTMLString,
    kArchiveEvernoteNotesFromBookmarkData,
    kUnarchiveEvernoteNoteFromArchiveId,
    kUnarchiveEvernoteResourceFromArchiveId,
    kCleanupArchiveId,
    kCountEvernoteNotesRecoveringFromBookmarkData,
    kArchiveEvernoteNotesRecoveringFromBookmarkData,
};
inline constexpr std::size_t kOperationCount = std::tuple_size_v<decltype(kImporterOperations)>;

// The index of `operation` in importerInterface()->operations().
template <auto Method>
constexpr std::size_t indexOf(const ImporterOperation<Method>& /*operation*/) {
  constexpr std::size_t index =
      internal::indexOfType<ImporterOperation<Method>>(kImporterOperations);
  static_assert(index < kOperationCount, "the operation is missing from kImporterOperations");
  return index;
}

// Calls `visit(descriptor)` for every operation, in the protocol's order.
template <typename Visitor>
void forEachOperation(Visitor&& visit) {
  std::apply([&](const auto&... operation) { (visit(operation), ...); }, kImporterOperations);
}

// A new description of ScrivaImporterProtocol, built from
// kImporterOperations, with importerMessageLimits().
std::shared_ptr<const platform::ipc::Interface> importerInterface();
// The decoding limits of the importer's messages: both take at most two
// bytes of tree memory per message byte, calls with an allowance of 1 MiB
// besides and replies with 64 MiB (docs/PROTOCOL.md, "Limits").
platform::ipc::MessageLimits importerMessageLimits();

// The service's exported object on one connection: reads each checked call
// with its operation's coders, runs it on `target` and replies from inside
// its completion callback. Confined to its connection's thread.
class ExportedImporter : public platform::ipc::ExportedObject {
 public:
  explicit ExportedImporter(std::shared_ptr<ScrivaImporterProtocol> target)
      : target_(std::move(target)) {}

  void invoke(platform::ipc::Invocation& invocation) override;

  ScrivaImporterProtocol& target() { return *target_; }

 private:
  std::shared_ptr<ScrivaImporterProtocol> target_;
};

}  // namespace scriva::service
