// Copyright 2026 The Scriva Importer Authors.
//
// The description of a remote interface, and the wire form of its calls and
// replies. An Interface is a table of operations. Each names its selector
// (the keyword name of the operation, e.g. "cleanupArchiveId:completionBlock:"),
// the types of its arguments and the types of the values that its completion
// callback takes. Both ends of a connection build the same Interface, and each
// checks what it receives against it: a peer cannot make an operation see a
// value of a type that the operation does not declare.
//
// Wire form: one frame payload (framing.h) holding one CBOR item,
//   call:   [selector: text, callId: unsigned, argument...]
//   reply:  [callId: unsigned, value...]
// with exactly as many arguments (reply values) as the operation declares.
// Absent is CBOR null and is accepted only where the type allows it. The
// caller picks the call ids; a connection answers its calls one at a time, in
// the order they arrived, and each reply carries the id of its call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coding/cbor.h"
#include "platform/ipc/framing.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace scriva::platform::ipc {

// A type that a value crossing a connection must have. Immutable; copies
// share their checker, and any thread may use them.
class ValueType {
 public:
  using Checker = std::function<Status(const cbor::Value&)>;

  static ValueType string();           // CBOR text
  static ValueType bytes();            // CBOR byte string
  static ValueType unsignedInteger();  // CBOR unsigned integer (64 bits)
  static ValueType boolean();
  // An array whose every element has type `element`.
  static ValueType arrayOf(const ValueType& element);
  // A map (text keys, see cbor.h) whose every value has one of `valueTypes`.
  static ValueType dictionaryOf(std::vector<ValueType> valueTypes);
  // A type this layer does not know (a record, an error), named `name` and
  // checked by `check`, which returns OK for a value of the type. `check` may
  // run on several threads at once and must not keep the value.
  static ValueType custom(std::string name, Checker check);

  // This type, or absent (CBOR null).
  ValueType orAbsent() const;

  // For messages: "string", "array of string", "QXEvernoteNote or absent".
  const std::string& name() const { return name_; }
  bool isAbsentAllowed() const { return isAbsentAllowed_; }
  // OK when `value` has this type; otherwise an error that names the type.
  Status check(const cbor::Value& value) const;

 private:
  ValueType(std::string name, std::shared_ptr<const Checker> checker);

  std::string name_;
  bool isAbsentAllowed_ = false;
  std::shared_ptr<const Checker> checker_;  // never null
};

// The error a message that does not decode fails with: POSIX domain,
// EBADMSG, `details` saying what is wrong. Used by the coders of the values
// too, so every malformed message reads alike.
Error badMessage(std::string details);

// One operation of an interface.
struct Operation {
  std::string selector;
  std::vector<ValueType> arguments;  // the arguments before the completion callback
  std::vector<ValueType> reply;      // the arguments of the completion callback
};

// A call as the receiving end decoded and checked it.
struct CallMessage {
  std::size_t operationIndex = 0;  // into Interface::operations()
  std::uint64_t callId = 0;
  std::vector<cbor::Value> arguments;  // one per declared argument, each of its type
};

// The descriptors that came with a message, for the values that refer to
// them by their index (a record passed as its file). Each may be taken
// once; a message must take every one it brought. Move-only; belongs to
// the thread reading the message.
class ReceivedDescriptors {
 public:
  ReceivedDescriptors() = default;
  explicit ReceivedDescriptors(std::vector<UniqueFd> descriptors)
      : descriptors_(std::move(descriptors)) {}

  // The descriptor at `index`. Fails (EBADMSG) when the message brought no
  // such descriptor or a value took it already.
  Result<UniqueFd> take(std::uint64_t index);
  // OK when every descriptor was taken; else EBADMSG (a descriptor that no
  // value refers to).
  Status checkAllTaken() const;

 private:
  std::vector<UniqueFd> descriptors_;  // a taken one is left closed (-1)
};

// The descriptors a message being encoded passes with its frame, in order,
// each referred to by its index. Borrowed: they must stay open until the
// frame is written.
class DescriptorsToSend {
 public:
  // Adds `descriptor`; returns its index in the message.
  std::uint64_t add(int descriptor) {
    descriptors_.push_back(descriptor);
    return descriptors_.size() - 1;
  }
  std::span<const int> all() const { return descriptors_; }

 private:
  std::vector<int> descriptors_;
};

// A reply as the calling end decoded and checked it.
struct ReplyMessage {
  std::uint64_t callId = 0;
  std::vector<cbor::Value> values;  // one per declared reply value, each of its type
  // What came with the frame, for the values to take (see
  // ReceivedDescriptors); whoever reads the values checks that all were.
  ReceivedDescriptors descriptors;
};

// Appends CBOR items to a message being encoded.
using ItemWriter = std::function<void(cbor::Writer&)>;
// The same for a reply, whose items may pass descriptors with it.
using ReplyWriter = std::function<void(cbor::Writer&, DescriptorsToSend&)>;

// The limits on decoding the messages of an interface (the frame cap already
// bounds their size): calls and replies apart, since a reply may carry a
// record, or a list of many short items, where a call carries a few strings.
struct MessageLimits {
  cbor::DecodeLimits calls;
  cbor::DecodeLimits replies;
};

// A remote interface: its operations and the coding of their messages.
// Immutable after construction; shared freely between connections and
// threads (hold it in a std::shared_ptr<const Interface>).
class Interface {
 public:
  // `operations` must have distinct selectors. `limits` bound the decoding of
  // every message.
  Interface(std::string name, std::vector<Operation> operations, cbor::DecodeLimits limits = {})
      : Interface(std::move(name), std::move(operations), MessageLimits{limits, limits}) {}
  Interface(std::string name, std::vector<Operation> operations, MessageLimits limits);

  const std::string& name() const { return name_; }
  const std::vector<Operation>& operations() const { return operations_; }
  // The index of the operation named `selector`, if there is one.
  std::optional<std::size_t> indexOfSelector(std::string_view selector) const;

  // The payload of a call of operations()[operationIndex]. `writeArguments`
  // must append exactly as many items as the operation has arguments.
  std::vector<std::uint8_t> encodeCall(std::size_t operationIndex, std::uint64_t callId,
                                       const ItemWriter& writeArguments) const;
  // Decodes a call payload. Fails (POSIX domain, EBADMSG, the reason in the
  // details) when the payload is not one well-formed CBOR item within the
  // limits, not an array of the selector, a call id and the arguments, names
  // no operation of this interface, or has an argument count or type that
  // the operation does not declare.
  Result<CallMessage> decodeCall(std::span<const std::uint8_t> payload) const;

  // The payload of the reply to call `callId` of operations()[operationIndex].
  // `writeValues` must append exactly as many items as the operation's reply
  // declares.
  std::vector<std::uint8_t> encodeReply(std::size_t operationIndex, std::uint64_t callId,
                                        const ItemWriter& writeValues) const;
  // The same, appended to `writer` (which may refer to large byte strings
  // instead of copying them, see cbor::Writer).
  void encodeReply(cbor::Writer& writer, std::size_t operationIndex, std::uint64_t callId,
                   const ItemWriter& writeValues) const;
  // Decodes the reply to call `callId` of operations()[operationIndex]. Fails
  // (EBADMSG, as decodeCall) when the payload is malformed, answers another
  // call, or its values do not match the operation's reply types.
  Result<ReplyMessage> decodeReply(std::span<const std::uint8_t> payload,
                                   std::size_t operationIndex, std::uint64_t callId) const;
  // The same for a payload the caller gives up, whose buffer may become the
  // value of a large byte string in it (see cbor::decode).
  Result<ReplyMessage> decodeReply(std::vector<std::uint8_t>&& payload, std::size_t operationIndex,
                                   std::uint64_t callId) const;
  // The same for a frame with the descriptors it brought, which the reply
  // keeps for its values to take.
  Result<ReplyMessage> decodeReply(ReceivedFrame&& frame, std::size_t operationIndex,
                                   std::uint64_t callId) const;

 private:
  Result<ReplyMessage> checkReply(Result<cbor::Value> decoded, std::size_t operationIndex,
                                  std::uint64_t callId) const;

  std::string name_;
  std::vector<Operation> operations_;
  MessageLimits limits_;
};

}  // namespace scriva::platform::ipc
