// The enforcer client's error: a call that failed with a gRPC status, or an answer that
// arrived without the shape the node needs. Errors that blame an answer name the message by
// its full protobuf name and the field by its protobuf field name.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"

namespace halvern::types::proto {

// A gRPC status as a call ended with it, independent of the gRPC library's own type.
struct Status {
  enum class Code : int {
    Ok = 0,
    Cancelled = 1,
    Unknown = 2,
    InvalidArgument = 3,
    DeadlineExceeded = 4,
    NotFound = 5,
    AlreadyExists = 6,
    PermissionDenied = 7,
    ResourceExhausted = 8,
    FailedPrecondition = 9,
    Aborted = 10,
    OutOfRange = 11,
    Unimplemented = 12,
    Internal = 13,
    Unavailable = 14,
    DataLoss = 15,
    Unauthenticated = 16,
  };

  Code code = Code::Unknown;
  std::string message;
  std::string details;  // binary error details, as sent
  std::vector<std::pair<std::string, std::string>> metadata;
  std::exception_ptr source;  // the underlying cause, if any

  // "code: '<description>'", then ", message: " and the quoted message when there is one,
  // then ", source: " and the cause's text when there is one.
  std::string text() const;
  // The struct form of every member, for diagnostics.
  std::string debug() const;
};

// The code's name as written above ("OutOfRange").
std::string_view code_name(Status::Code code);
// The code's one-line description ("Operation was attempted past the valid range").
std::string_view code_description(Status::Code code);

class Error : public platform::Error {
 public:
  enum class Kind {
    Grpc,
    InvalidEnumVariant,
    InvalidFieldValue,
    InvalidRepeatedValue,
    MissingField,
    UnknownEnumTag,
  };

  // A failed call: displays exactly as the status does.
  explicit Error(Status status);

  // An enumeration field holds a known value that the node refuses; `variant_name` is the
  // value's protobuf name.
  static Error invalid_enum_variant(std::string field_name, std::string message_name,
                                    std::string variant_name);
  // A field is present but its value does not decode; `value` is the text as received.
  static Error invalid_field_value(std::string field_name, std::string message_name,
                                   std::string value);
  // An element of a repeated field breaks the rule of the list; `value` renders the element.
  static Error invalid_repeated_value(std::string field_name, std::string message_name,
                                      std::string value);
  // A field the node needs is absent.
  static Error missing_field(std::string field_name, std::string message_name);
  // An enumeration field holds a number outside its enumeration.
  static Error unknown_enum_tag(std::string field_name, std::string message_name,
                                std::int32_t tag);

  // The same, naming the generated message type M by its full protobuf name.
  template <class M>
  static Error missing_field(std::string field_name) {
    return missing_field(std::move(field_name), std::string(M::descriptor()->full_name()));
  }
  template <class M>
  static Error invalid_field_value(std::string field_name, std::string value) {
    return invalid_field_value(std::move(field_name), std::string(M::descriptor()->full_name()),
                               std::move(value));
  }
  template <class M>
  static Error invalid_enum_variant(std::string field_name, std::string variant_name) {
    return invalid_enum_variant(std::move(field_name), std::string(M::descriptor()->full_name()),
                                std::move(variant_name));
  }
  template <class M>
  static Error invalid_repeated_value(std::string field_name, std::string value) {
    return invalid_repeated_value(std::move(field_name),
                                  std::string(M::descriptor()->full_name()), std::move(value));
  }

  Kind kind() const noexcept { return kind_; }
  // Empty for `Grpc`.
  const std::string& field_name() const noexcept { return field_name_; }
  const std::string& message_name() const noexcept { return message_name_; }
  // The offending value of `InvalidFieldValue` and `InvalidRepeatedValue`, the variant name of
  // `InvalidEnumVariant`; empty otherwise.
  const std::string& value() const noexcept { return value_; }
  // The number of `UnknownEnumTag`; 0 otherwise.
  std::int32_t tag() const noexcept { return tag_; }
  // The status of `Grpc`; null otherwise.
  const Status* status() const noexcept { return status_.get(); }
  // The status's own cause for `Grpc`, so that the status does not appear twice in a cause
  // chain; null for every other variant.
  std::exception_ptr source() const noexcept;

  // The variant and its fields in struct form (`Grpc` as a tuple around the status's form).
  std::string debug() const;

 private:
  Error(Kind kind, std::string field_name, std::string message_name, std::string value,
        std::int32_t tag);

  Kind kind_;
  std::string field_name_;
  std::string message_name_;
  std::string value_;
  std::int32_t tag_ = 0;
  std::shared_ptr<const Status> status_;
};

// Throws `error`, nested over its source when it has one, so that a rendered cause chain
// continues with that cause.
[[noreturn]] void raise(Error error);

}  // namespace halvern::types::proto
