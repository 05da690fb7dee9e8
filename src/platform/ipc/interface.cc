// Copyright 2026 The Scriva Importer Authors.
#include "platform/ipc/interface.h"

#include <cassert>
#include <cerrno>
#include <utility>

namespace scriva::platform::ipc {

Error badMessage(std::string details) { return Error::posix(EBADMSG, std::move(details)); }

// Moves the descriptor out and leaves its slot at -1, so each index can be taken once. For
// example, with two descriptors brought, take(2) fails and a second take(0) fails.
Result<UniqueFd> ReceivedDescriptors::take(std::uint64_t index) {
  if (index >= descriptors_.size() || descriptors_[index].get() < 0) {
    return badMessage("the message refers to descriptor " + std::to_string(index) +
                      ", which it did not bring or used already");
  }
  return std::move(descriptors_[index]);
}

// Any slot still at zero or above is a descriptor that no value took, which makes the whole
// message malformed.
Status ReceivedDescriptors::checkAllTaken() const {
  for (const UniqueFd& descriptor : descriptors_) {
    if (descriptor.get() >= 0)
      return badMessage("a descriptor came that no value of the message takes");
  }
  return Status::OK();
}

namespace {

// Adds the details after ": " only when there are some, so an error without details reads as its
// bare description.
std::string reasonOf(const Error& error) {
  return error.details.empty() ? error.localizedDescription
                               : error.localizedDescription + ": " + error.details;
}

Status mismatch(const std::string& typeName) { return badMessage("expected " + typeName); }

// The checker passes only when the decoded value holds alternative T. For example,
// holds<std::uint64_t> rejects a text or a negative integer. The type name is moved into the
// lambda for its message.
template <typename T>
ValueType::Checker holds(std::string typeName) {
  return [typeName = std::move(typeName)](const cbor::Value& value) {
    return value.get<T>() != nullptr ? Status::OK() : mismatch(typeName);
  };
}

// Takes items [first, end) of a decoded array and checks them against
// `types`. `what` names the items in messages ("argument", "reply value").
Result<std::vector<cbor::Value>> checkedItems(cbor::Array& items, std::size_t first,
                                              const std::vector<ValueType>& types,
                                              const std::string& selector, const char* what) {
  // Callers get `items` from arrayOf with a minimum size of at least `first` (2 for calls, 1 for
  // replies), so the subtraction cannot wrap. For example, a call of five items with first 2
  // against two declared arguments reports "takes 2 arguments, the message has 3".
  if (items.size() - first != types.size()) {
    return badMessage(selector + " takes " + std::to_string(types.size()) + " " + what +
                      "s, the message has " + std::to_string(items.size() - first));
  }
  std::vector<cbor::Value> values;
  values.reserve(types.size());
  // Each item is checked, then moved out of `items`. On a failure the half-moved array is simply
  // dropped. The reported index counts from the first argument or reply value, not from the start
  // of the array.
  for (std::size_t i = 0; i < types.size(); ++i) {
    Status status = types[i].check(items[first + i]);
    if (!status.ok()) {
      return badMessage(std::string(what) + " " + std::to_string(i) + " of " + selector + ": " +
                        status.error().details);
    }
    values.push_back(std::move(items[first + i]));
  }
  return values;
}

// Any decode failure, whatever its own code, is rewrapped as EBADMSG. The array is moved out of
// the decoded value rather than copied.
Result<cbor::Array> arrayOf(Result<cbor::Value> decoded, std::size_t minimumSize) {
  if (!decoded.ok()) return badMessage("not one CBOR item: " + reasonOf(decoded.error()));
  auto* items = std::get_if<cbor::Array>(&decoded->v);
  if (items == nullptr || items->size() < minimumSize) {
    return badMessage("not an array of at least " + std::to_string(minimumSize) + " items");
  }
  return std::move(*items);
}

}  // namespace

ValueType::ValueType(std::string name, std::shared_ptr<const Checker> checker)
    : name_(std::move(name)), checker_(std::move(checker)) {}

ValueType ValueType::string() {
  return ValueType("string", std::make_shared<const Checker>(holds<std::string>("string")));
}

ValueType ValueType::bytes() {
  return ValueType("bytes", std::make_shared<const Checker>(holds<cbor::Bytes>("bytes")));
}

ValueType ValueType::unsignedInteger() {
  return ValueType("unsigned integer",
                   std::make_shared<const Checker>(holds<std::uint64_t>("unsigned integer")));
}

ValueType ValueType::boolean() {
  return ValueType("boolean", std::make_shared<const Checker>(holds<bool>("boolean")));
}

// An empty array passes. Otherwise the first element that fails is reported with its index and the
// element type's details.
ValueType ValueType::arrayOf(const ValueType& element) {
  std::string name = "array of " + element.name();
  Checker check = [element, name](const cbor::Value& value) -> Status {
    const cbor::Array* items = value.get<cbor::Array>();
    if (items == nullptr) return mismatch(name);
    for (std::size_t i = 0; i < items->size(); ++i) {
      Status status = element.check((*items)[i]);
      if (!status.ok()) {
        return badMessage("element " + std::to_string(i) + ": " + status.error().details);
      }
    }
    return Status::OK();
  };
  return ValueType(std::move(name), std::make_shared<const Checker>(std::move(check)));
}

// The name joins the value types with " or ", so {string, boolean} gives "dictionary of string or
// boolean". Keys are not checked here.
ValueType ValueType::dictionaryOf(std::vector<ValueType> valueTypes) {
  std::string name = "dictionary of ";
  for (std::size_t i = 0; i < valueTypes.size(); ++i) {
    if (i > 0) name += " or ";
    name += valueTypes[i].name();
  }
  Checker check = [valueTypes = std::move(valueTypes), name](const cbor::Value& value) -> Status {
    const cbor::Map* entries = value.get<cbor::Map>();
    if (entries == nullptr) return mismatch(name);
    // A value passes when any listed type accepts it, trying them in order. With no value types,
    // every non-empty map fails while an empty map passes.
    for (const auto& [key, entry] : *entries) {
      bool isAllowed = false;
      for (const ValueType& type : valueTypes) {
        if (type.check(entry).ok()) {
          isAllowed = true;
          break;
        }
      }
      if (!isAllowed) return badMessage("value of \"" + key + "\": expected " + name);
    }
    return Status::OK();
  };
  return ValueType(std::move(name), std::make_shared<const Checker>(std::move(check)));
}

ValueType ValueType::custom(std::string name, Checker check) {
  return ValueType(std::move(name), std::make_shared<const Checker>(std::move(check)));
}

// The suffix is added only once, so string().orAbsent().orAbsent() is still named "string or
// absent".
ValueType ValueType::orAbsent() const {
  ValueType type = *this;
  if (!isAbsentAllowed_) type.name_ += " or absent";
  type.isAbsentAllowed_ = true;
  return type;
}

// Null is decided here, before the checker runs, so checkers never see null. An absent-allowing
// type accepts null whatever its checker would say.
Status ValueType::check(const cbor::Value& value) const {
  if (value.isNull()) return isAbsentAllowed_ ? Status::OK() : mismatch(name_);
  Status status = (*checker_)(value);
  if (status.ok()) return status;
  // A custom checker may report in any domain; give every mismatch one form.
  if (status.error().domain == kPosixErrorDomain && status.error().code == EBADMSG) return status;
  // A non-EBADMSG error is wrapped with this type's name. For example, a custom checker failing
  // with EINVAL and details "bad" becomes "expected Rec (<description>: bad)".
  return badMessage("expected " + name_ + " (" + reasonOf(status.error()) + ")");
}

Interface::Interface(std::string name, std::vector<Operation> operations, MessageLimits limits)
    : name_(std::move(name)), operations_(std::move(operations)), limits_(limits) {
#ifndef NDEBUG
  // indexOfSelector returns the first match, so a duplicate selector at position i yields an
  // earlier index and trips the assert. This is checked only in debug builds.
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    assert(indexOfSelector(operations_[i].selector) == i && "selectors must be distinct");
  }
#endif
}

std::optional<std::size_t> Interface::indexOfSelector(std::string_view selector) const {
  // A linear scan, fine for small tables. The first operation with an equal selector wins.
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    if (operations_[i].selector == selector) return i;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> Interface::encodeCall(std::size_t operationIndex, std::uint64_t callId,
                                                const ItemWriter& writeArguments) const {
  assert(operationIndex < operations_.size());
  const Operation& operation = operations_[operationIndex];
  cbor::Writer writer;
  // The header counts the selector, the call id and the declared arguments. If writeArguments
  // writes a different number of items, the array is malformed, and nothing here checks that.
  writer.arrayHeader(2 + operation.arguments.size());
  writer.text(operation.selector);
  writer.unsignedInt(callId);
  writeArguments(writer);
  return writer.take();
}

Result<CallMessage> Interface::decodeCall(std::span<const std::uint8_t> payload) const {
  // A call needs at least the selector and the call id before any argument.
  Result<cbor::Array> items = arrayOf(cbor::decode(payload, limits_.calls), 2);
  if (!items.ok()) return items.error();
  const std::string* selector = (*items)[0].get<std::string>();
  if (selector == nullptr) return badMessage("the call does not start with a selector");
  const std::optional<std::size_t> index = indexOfSelector(*selector);
  if (!index) return badMessage("no operation " + *selector + " in " + name_);
  // The id must decode as an unsigned integer, so a negative or text id fails.
  const std::uint64_t* callId = (*items)[1].get<std::uint64_t>();
  if (callId == nullptr) return badMessage("the call of " + *selector + " has no call id");

  const Operation& operation = operations_[*index];
  Result<std::vector<cbor::Value>> arguments =
      checkedItems(*items, 2, operation.arguments, operation.selector, "argument");
  if (!arguments.ok()) return arguments.error();
  return CallMessage{*index, *callId, std::move(*arguments)};
}

std::vector<std::uint8_t> Interface::encodeReply(std::size_t operationIndex, std::uint64_t callId,
                                                 const ItemWriter& writeValues) const {
  cbor::Writer writer;
  encodeReply(writer, operationIndex, callId, writeValues);
  return writer.take();
}

void Interface::encodeReply(cbor::Writer& writer, std::size_t operationIndex, std::uint64_t callId,
                            const ItemWriter& writeValues) const {
  assert(operationIndex < operations_.size());
  // One item for the call id plus the declared reply values. As with calls, writeValues must write
  // exactly that many.
  writer.arrayHeader(1 + operations_[operationIndex].reply.size());
  writer.unsignedInt(callId);
  writeValues(writer);
}

Result<ReplyMessage> Interface::decodeReply(std::span<const std::uint8_t> payload,
                                            std::size_t operationIndex,
                                            std::uint64_t callId) const {
  return checkReply(cbor::decode(payload, limits_.replies), operationIndex, callId);
}

Result<ReplyMessage> Interface::decodeReply(std::vector<std::uint8_t>&& payload,
                                            std::size_t operationIndex,
                                            std::uint64_t callId) const {
  return checkReply(cbor::decode(std::move(payload), limits_.replies), operationIndex, callId);
}

Result<ReplyMessage> Interface::decodeReply(ReceivedFrame&& frame, std::size_t operationIndex,
                                            std::uint64_t callId) const {
  // Descriptors are attached only on success. When decoding fails they stay in `frame`, which
  // keeps only its payload moved out.
  Result<ReplyMessage> reply = decodeReply(std::move(frame.payload), operationIndex, callId);
  if (!reply.ok()) return reply;
  reply->descriptors = ReceivedDescriptors(std::move(frame.descriptors));
  return reply;
}

Result<ReplyMessage> Interface::checkReply(Result<cbor::Value> decoded, std::size_t operationIndex,
                                           std::uint64_t callId) const {
  assert(operationIndex < operations_.size());
  const Operation& operation = operations_[operationIndex];
  Result<cbor::Array> items = arrayOf(std::move(decoded), 1);
  if (!items.ok()) return items.error();
  const std::uint64_t* repliedId = (*items)[0].get<std::uint64_t>();
  // A reply must answer exactly the call it is decoded for. A missing, non-integer or different id
  // fails rather than being matched to another call.
  if (repliedId == nullptr || *repliedId != callId) {
    return badMessage("the reply does not answer call " + std::to_string(callId) + " of " +
                      operation.selector);
  }
  // For an operation declaring no reply values, the reply array must be exactly [callId].
  Result<std::vector<cbor::Value>> values =
      checkedItems(*items, 1, operation.reply, operation.selector, "reply value");
  if (!values.ok()) return values.error();
  // The descriptors start empty here. Only the frame overload fills them, after this succeeds.
  return ReplyMessage{callId, std::move(*values), {}};
}

}  // namespace scriva::platform::ipc
