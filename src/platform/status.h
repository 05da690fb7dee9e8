// Copyright 2026 The Scriva Importer Authors.
//
// Error, Status and Result: how every failure that the outside world can
// cause (malformed XML, bad CBOR, a full disk, a peer that went away) is
// carried. An Error is a value: a domain, an integer code, a readable
// description and optional details. A Status is OK or one Error; a
// Result<T> is a T or one Error. All three are value types and may be
// copied between threads freely.
#pragma once

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace scriva {

// Error domains used across the program.
inline constexpr std::string_view kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kXmlParserErrorDomain = "NSXMLParserErrorDomain";
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";

struct Error {
  std::string domain;
  std::int64_t code = 0;
  // One sentence for a person, e.g. "No such file or directory".
  std::string localizedDescription;
  // Extra detail for the full description (a path, a line and column).
  std::string details;

  // "Error Domain=<domain> Code=<code> \"<localizedDescription>\"" followed
  // by " UserInfo={<details>}" when there are details. Used by the log
  // formats that print "the error" rather than its message.
  std::string fullDescription() const;

  friend bool operator==(const Error&, const Error&) = default;

  // An error of the POSIX domain for `errnum`, naming `path` in its details.
  static Error fromErrno(int errnum, std::string_view path = {});
  // An error of the POSIX domain for `errnum` with `details` as they are.
  static Error posix(int errnum, std::string details);
};

std::ostream& operator<<(std::ostream& os, const Error& error);

class [[nodiscard]] Status {
 public:
  Status() = default;  // OK
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Status OK() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  // Requires !ok().
  const Error& error() const { return *error_; }
  std::string toString() const { return ok() ? "OK" : error_->fullDescription(); }

 private:
  std::optional<Error> error_;
};

std::ostream& operator<<(std::ostream& os, const Status& status);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}        // NOLINT
  Result(Error error) : value_(std::move(error)) {}    // NOLINT
  // Requires !status.ok().
  Result(const Status& status) : value_(status.error()) {}  // NOLINT

  bool ok() const { return value_.index() == 0; }
  Status status() const { return ok() ? Status() : Status(error()); }
  const Error& error() const { return std::get<1>(value_); }

  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> value_;
};

}  // namespace scriva
