/*
 * Turns one command-line word into a typed record by way of JSON, and turns a JSON failure into an
 * argument error that names the element at fault.
 */
#include "cli/json_parser.hpp"

#include "platform/record/json.hpp"
#include "types/block.hpp"
#include "types/transaction.hpp"
#include "types/wallet.hpp"

#include <algorithm>

namespace halvern_app_cli_lib {

std::string json_error_text(const platform::json::Error& error) {
  const std::string& path = error.path();
  // A path of unnamed segments only ("?", "?.?") says nothing.
  std::string named = path;
  // Erasing both characters leaves text only if some segment has a name: "outputs.?" leaves
  // "outputs", so the full path is printed before the message.
  std::erase(named, '?');
  std::erase(named, '.');
  if (named.empty()) return error.text();
  return path + ": " + error.text();
}

template <class T>
T parse_json_argument(std::string_view text) {
  return platform::record::from_json<T>(text);
}

template <class T>
platform::args::Reader json_parser() {
  return [](const std::string& text) -> std::any {
    try {
      return parse_json_argument<T>(text);
    } catch (const platform::json::Error& e) {
      throw platform::args::ValueError(json_error_text(e));
    }
  };
}

namespace htx = halvern_types::transaction;
// The templates are defined in this source file, so other files can link only the types
// instantiated here. A new argument type needs its own lines for the parser and the reader.
template halvern_types::wallet::TransferDests parse_json_argument(std::string_view);
template htx::Transaction parse_json_argument(std::string_view);
template htx::Authorized<htx::Transaction> parse_json_argument(std::string_view);
template halvern_types::block::Block parse_json_argument(std::string_view);
template platform::args::Reader json_parser<halvern_types::wallet::TransferDests>();
template platform::args::Reader json_parser<htx::Transaction>();
template platform::args::Reader json_parser<htx::Authorized<htx::Transaction>>();

}  // namespace halvern_app_cli_lib
