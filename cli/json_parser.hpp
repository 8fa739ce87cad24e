// The reader of the command-line arguments that take a whole record as one JSON value.
#pragma once

#include <string>
#include <string_view>

#include "platform/args/args.hpp"
#include "platform/json/json.hpp"

namespace halvern_app_cli_lib {

// The text of a JSON reader's error as an argument's reason: the path of the element at fault
// and ": " before the message (left out when the fault is at the top or the path names nothing),
// then the message with its " at line L column C".
std::string json_error_text(const platform::json::Error& error);

// Reads one JSON value of T from the whole text (nothing but white space may follow it), arrays
// and objects nested at most 127 deep. Throws platform::json::Error.
template <class T>
T parse_json_argument(std::string_view text);

// The argument reader: the T, or a platform::args::ValueError with `json_error_text`.
template <class T>
platform::args::Reader json_parser();

}  // namespace halvern_app_cli_lib
