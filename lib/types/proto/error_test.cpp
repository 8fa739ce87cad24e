/*
 * Checks how an Error presents itself: its kind, its fields, its display text, its debug form and
 * its cause chain. Errors come either from the named factories, which record a message and a
 * field, or from a Status given to the constructor, which yields kind Grpc. A table drives the
 * display checks. The other tests build single errors, and the last one throws them through raise
 * to see what a catcher gets.
 */
#include "lib/types/proto/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "lib/types/proto/generated.hpp"
#include "vesk/common/v1/common.pb.h"
#include "vesk/mainchain/v1/validator.pb.h"

namespace halvern::types::proto {
namespace {

// One error with the kind and the exact display text it must have; the text also labels a kind
// mismatch.
struct TextCase {
  Error error;
  Error::Kind kind;
  const char* text;
};

TEST(ProtoError, DisplayTexts) {
  using Kind = Error::Kind;
  const std::vector<TextCase> cases = {
      {Error::missing_field<common::generated::ReverseHex>("hex"), Kind::MissingField,
       "Missing field in message `vesk.common.v1.ReverseHex`: `hex`"},
      {Error::invalid_field_value<mainchain::generated::BlockHeaderInfo>("block_hash", "zz"),
       Kind::InvalidFieldValue,
       "Invalid field value in field `block_hash` of message "
       "`vesk.mainchain.v1.BlockHeaderInfo`: `zz`"},
      {Error::invalid_enum_variant<mainchain::generated::GetChainInfoResponse>(
           "network", "NETWORK_UNSPECIFIED"),
       Kind::InvalidEnumVariant,
       "Invalid enum variant in field `network` of message "
       "`vesk.mainchain.v1.GetChainInfoResponse`: `NETWORK_UNSPECIFIED`"},
      {Error::invalid_repeated_value<mainchain::generated::GetBlockInfoResponse>("infos", "[{},{}]"),
       Kind::InvalidRepeatedValue,
       "Invalid value in repeated field `infos` of message "
       "`vesk.mainchain.v1.GetBlockInfoResponse`: `[{},{}]`"},
      {Error::missing_field<mainchain::generated::SubscribeEventsResponse::Event::DisconnectBlock>(
           "disconnect_block"),
       Kind::MissingField,
       "Missing field in message `vesk.mainchain.v1.SubscribeEventsResponse.Event."
       "DisconnectBlock`: `disconnect_block`"},
      {Error::unknown_enum_tag("network", "GetChainInfoResponse", 7), Kind::UnknownEnumTag,
       "Unknown enum tag in field `network` of message `GetChainInfoResponse`: `7`"},
      {Error::unknown_enum_tag("network", "GetChainInfoResponse", -1), Kind::UnknownEnumTag,
       "Unknown enum tag in field `network` of message `GetChainInfoResponse`: `-1`"},
      {Error(Status{Status::Code::Internal, "Missing response message.", {}, {}, {}}), Kind::Grpc,
       "code: 'Internal error', message: \"Missing response message.\""},
      {Error(Status{Status::Code::Unavailable, "", {}, {}, {}}), Kind::Grpc,
       "code: 'The service is currently unavailable'"},
      {Error(Status{Status::Code::Unknown, "say \"hi\"\n\x01", {}, {}, {}}), Kind::Grpc,
       "code: 'Unknown error', message: \"say \\\"hi\\\"\\n\\u{1}\""},
      {Error(Status{static_cast<Status::Code>(99), "", {}, {}, {}}), Kind::Grpc,
       "code: 'Unknown error'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_STREQ(c.error.what(), c.text);
  }
}

TEST(ProtoError, FieldsAndDebugForm) {
  // This overload takes the message name as plain text, so "m" must come back unchanged.
  auto enum_error = Error::invalid_enum_variant("network", "m", "NETWORK_UNKNOWN");
  EXPECT_EQ(enum_error.field_name(), "network");
  EXPECT_EQ(enum_error.message_name(), "m");
  EXPECT_EQ(enum_error.value(), "NETWORK_UNKNOWN");
  // Only an error built from a Status carries one, so both pointers are null for a field error.
  EXPECT_EQ(enum_error.status(), nullptr);
  EXPECT_EQ(enum_error.source(), nullptr);
  EXPECT_EQ(enum_error.debug(),
            "InvalidEnumVariant { field_name: \"network\", message_name: \"m\", "
            "variant_name: \"NETWORK_UNKNOWN\" }");
  EXPECT_EQ(Error::unknown_enum_tag("f", "m", -3).debug(),
            "UnknownEnumTag { field_name: \"f\", message_name: \"m\", tag: -3 }");
  // Details are bytes, not text, so the debug form lists them as numbers: "\x01" prints as [1].
  // The empty exception pointer at the end prints as None.
  EXPECT_EQ(Error(Status{Status::Code::OutOfRange, "x", "\x01", {{"k", "v"}}, {}}).debug(),
            "Grpc(Status { code: OutOfRange, message: \"x\", details: [1], "
            "metadata: {\"k\": \"v\"}, source: None })");
}

// The status's cause follows it in a cause chain once; the status itself is not repeated.
TEST(ProtoError, GrpcSourceIsTheStatusCause) {
  Status status{Status::Code::Unavailable, "connect failed", {}, {},
                std::make_exception_ptr(std::runtime_error("connection refused"))};
  // The status is moved from here, so later checks must go through the error.
  Error error(std::move(status));
  EXPECT_STREQ(error.what(),
               "code: 'The service is currently unavailable', message: \"connect failed\", "
               "source: connection refused");
  ASSERT_NE(error.source(), nullptr);
  try {
    raise(error);
  } catch (const Error& thrown) {
    EXPECT_EQ(thrown.kind(), Error::Kind::Grpc);
    // what() already ends in "source: connection refused", so the rendered chain holds those words
    // twice: once inside the display text and once as the single link added after it.
    EXPECT_EQ(platform::render_chain(thrown),
              std::string(error.what()) + ": connection refused");
  }
  try {
    raise(Error::missing_field("f", "m"));
  } catch (const Error& thrown) {
    // With no cause, the chain is the display text alone.
    EXPECT_EQ(platform::render_chain(thrown), "Missing field in message `m`: `f`");
  }
}

}  // namespace
}  // namespace halvern::types::proto
