/*
 * Turns a gRPC status, or a complaint about the shape of an answer, into an exception with two
 * renderings. The display text is built once, in the constructors, and handed to the base class,
 * while the debug form is put together on request from the stored fields. Status codes get their
 * name and description from one table indexed by the code's number. An underlying cause travels
 * inside the status as an exception pointer: it is rendered into the status's texts and also
 * becomes the nested cause when the error is raised.
 */
#include "lib/types/proto/error.hpp"

#include <array>

#include "platform/codec/quote.hpp"
#include "platform/error/nest.hpp"
#include "platform/error/texts.hpp"

namespace halvern::types::proto {
namespace {

// Both views point at string literals, so what code_name and code_description return stays valid
// for the whole run.
struct CodeText {
  std::string_view name;
  std::string_view description;
};

// Row order must follow the numbers of Status::Code, because code_text uses the code as the index:
// Internal is 13 and picks the fourteenth row. A row out of place would mislabel codes without any
// compile error.
constexpr std::array<CodeText, 17> kCodes{{
    {"Ok", "The operation completed successfully"},
    {"Cancelled", "The operation was cancelled"},
    {"Unknown", "Unknown error"},
    {"InvalidArgument", "Client specified an invalid argument"},
    {"DeadlineExceeded", "Deadline expired before operation could complete"},
    {"NotFound", "Some requested entity was not found"},
    {"AlreadyExists", "Some entity that we attempted to create already exists"},
    {"PermissionDenied", "The caller does not have permission to execute the specified operation"},
    {"ResourceExhausted", "Some resource has been exhausted"},
    {"FailedPrecondition", "The system is not in a state required for the operation's execution"},
    {"Aborted", "The operation was aborted"},
    {"OutOfRange", "Operation was attempted past the valid range"},
    {"Unimplemented", "Operation is not implemented or not supported"},
    {"Internal", "Internal error"},
    {"Unavailable", "The service is currently unavailable"},
    {"DataLoss", "Unrecoverable data loss or corruption"},
    {"Unauthenticated", "The request does not have valid authentication credentials"},
}};

// Each pattern takes the field, the message and the offending value or tag, in that order.
constexpr platform::TextTable<Error::Kind, 6> kErrorTexts({
    {Error::Kind::Grpc, ""},  // shows the status's text
    {Error::Kind::InvalidEnumVariant, "Invalid enum variant in field `{}` of message `{}`: `{}`"},
    {Error::Kind::InvalidFieldValue, "Invalid field value in field `{}` of message `{}`: `{}`"},
    {Error::Kind::InvalidRepeatedValue,
     "Invalid value in repeated field `{}` of message `{}`: `{}`"},
    {Error::Kind::MissingField, "Missing field in message `{1}`: `{0}`"},
    {Error::Kind::UnknownEnumTag, "Unknown enum tag in field `{}` of message `{}`: `{}`"},
});

const CodeText& code_text(Status::Code code) {
  // The cast turns a negative number into a huge index, so the single upper bound check covers
  // both ends: -1 and 17 both fall back to Unknown.
  auto index = static_cast<std::size_t>(code);
  // Codes arrive from the wire as numbers; an unknown number reads as Unknown.
  return index < kCodes.size() ? kCodes[index] : kCodes[static_cast<std::size_t>(Status::Code::Unknown)];
}

// An exception pointer can't be inspected directly, so it is rethrown and its text taken while the
// handler is active. The source must not be null; both callers test it first.
std::string source_text(const std::exception_ptr& source) {
  try {
    std::rethrow_exception(source);
  } catch (...) {
    return platform::current_exception_text();
  }
}

std::string details_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // Plain char may be signed, so without the cast byte FF could print as -1. Bytes 08 FF give
    // "[8, 255]", and no bytes give "[]".
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

}  // namespace

std::string_view code_name(Status::Code code) { return code_text(code).name; }

std::string_view code_description(Status::Code code) { return code_text(code).description; }

std::string Status::text() const {
  std::string out = "code: '";
  out += code_description(code);
  out += "'";
  if (!message.empty()) out += ", message: " + platform::codec::quoted(message);
  if (source) out += ", source: " + source_text(source);
  return out;
}

// Unlike text(), this shows an empty message and an absent source too, the latter as None.
// Metadata keeps its stored order, repeated keys included.
std::string Status::debug() const {
  std::string out = "Status { code: ";
  out += code_name(code);
  out += ", message: " + platform::codec::quoted(message) + ", details: " + details_list(details) +
         ", metadata: {";
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    out += (i > 0 ? ", " : "") + platform::codec::quoted(metadata[i].first) + ": " +
           platform::codec::quoted(metadata[i].second);
  }
  out += "}, source: ";
  out += source ? "Some(" + platform::codec::quoted(source_text(source)) + ")" : "None";
  return out + " }";
}

// The base is initialized before the members, so the pattern is filled in while the strings are
// still intact; moving them there would leave the stored fields empty. For an unknown tag the
// number takes the value's place: field "network", message "M" and tag 7 end in "`network` of
// message `M`: `7`".
Error::Error(Kind kind, std::string field_name, std::string message_name, std::string value,
             std::int32_t tag)
    : platform::Error(kErrorTexts.format(kind, {field_name, message_name,
                                           kind == Kind::UnknownEnumTag ? std::to_string(tag)
                                                                        : value})),
      kind_(kind),
      field_name_(std::move(field_name)),
      message_name_(std::move(message_name)),
      value_(std::move(value)),
      tag_(tag) {}

// The text is taken before the status is moved into shared storage. Copies of the error then share
// one immutable status, and Kind::Grpc implies that status_ is set, which debug() relies on.
Error::Error(Status status)
    : platform::Error(status.text()),
      kind_(Kind::Grpc),
      status_(std::make_shared<const Status>(std::move(status))) {}

Error Error::invalid_enum_variant(std::string field_name, std::string message_name,
                                  std::string variant_name) {
  return Error(Kind::InvalidEnumVariant, std::move(field_name), std::move(message_name),
               std::move(variant_name), 0);
}

Error Error::invalid_field_value(std::string field_name, std::string message_name,
                                 std::string value) {
  return Error(Kind::InvalidFieldValue, std::move(field_name), std::move(message_name),
               std::move(value), 0);
}

Error Error::invalid_repeated_value(std::string field_name, std::string message_name,
                                    std::string value) {
  return Error(Kind::InvalidRepeatedValue, std::move(field_name), std::move(message_name),
               std::move(value), 0);
}

Error Error::missing_field(std::string field_name, std::string message_name) {
  return Error(Kind::MissingField, std::move(field_name), std::move(message_name), "", 0);
}

// The value stays empty here; the tag is kept as a number and converted only for display.
Error Error::unknown_enum_tag(std::string field_name, std::string message_name,
                              std::int32_t tag) {
  return Error(Kind::UnknownEnumTag, std::move(field_name), std::move(message_name), "", tag);
}

// Also null for a gRPC status that carries no cause.
std::exception_ptr Error::source() const noexcept {
  return status_ ? status_->source : nullptr;
}

std::string Error::debug() const {
  const auto field = [](std::string_view name, const std::string& value) {
    return std::string(name) + ": " + platform::codec::quoted(value);
  };
  // value_ serves three kinds and is labelled variant_name for one of them, value for the other
  // two. The tag is printed as a bare number, without quotes.
  switch (kind_) {
    case Kind::Grpc:
      return "Grpc(" + status_->debug() + ")";
    case Kind::InvalidEnumVariant:
      return "InvalidEnumVariant { " + field("field_name", field_name_) + ", " +
             field("message_name", message_name_) + ", " + field("variant_name", value_) + " }";
    case Kind::InvalidFieldValue:
      return "InvalidFieldValue { " + field("field_name", field_name_) + ", " +
             field("message_name", message_name_) + ", " + field("value", value_) + " }";
    case Kind::InvalidRepeatedValue:
      return "InvalidRepeatedValue { " + field("field_name", field_name_) + ", " +
             field("message_name", message_name_) + ", " + field("value", value_) + " }";
    case Kind::MissingField:
      return "MissingField { " + field("field_name", field_name_) + ", " +
             field("message_name", message_name_) + " }";
    case Kind::UnknownEnumTag:
      return "UnknownEnumTag { " + field("field_name", field_name_) + ", " +
             field("message_name", message_name_) + ", tag: " + std::to_string(tag_) + " }";
  }
  return {};
}

void raise(Error error) {
  // The cause is fetched before the error is moved from. Calling source() inside the argument list
  // could run after the move and lose it, since argument order is unspecified.
  std::exception_ptr cause = error.source();
  platform::throw_nested_over(std::move(error), std::move(cause));
}

}  // namespace halvern::types::proto
