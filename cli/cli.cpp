/*
 * Turns the words of a command line into a Cli and runs its command as HTTP JSON-RPC calls.
 * parse() matches the words against declaration(), then takes the typed values out by id; what
 * cannot be read comes back as an Outcome. run() sets up logging, a request id and one shared
 * client, then hands handle_command a transport. A call through that transport becomes an
 * Exchange, which send() runs on the blocking pool while the coroutine waits.
 */
#include "cli/cli.hpp"

#include "cli/handle_command.hpp"
#include "platform/args/render.hpp"
#include "platform/jsonrpc/client.hpp"
#include "platform/jsonrpc/uuid.hpp"
#include "platform/log/log.hpp"
#include "platform/log/outputs.hpp"
#include "platform/url/absolute.hpp"

#include <charconv>

namespace halvern_app_cli_lib {
namespace {

namespace asio = boost::asio;
using platform::args::Arg;
using platform::args::Takes;
using platform::args::ValueError;

constexpr std::string_view kCliTarget = "halvern_app_cli_lib";

// The URL's normalised text: lower-case scheme, the host as the host parser serialises it, no
// default port, "/" for an empty path.
std::string normalised_url(const platform::url::AbsoluteUrl& url) {
  std::string out = url.scheme + "://";
  if (url.userinfo) out += *url.userinfo + "@";
  out += platform::url::serialize_host(url.host);
  const bool default_port = (url.scheme == "http" && url.port == 80) || (url.scheme == "https" && url.port == 443);
  if (url.port && !default_port) out += ":" + std::to_string(*url.port);
  out += url.path.empty() ? "/" : url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// The std::any holds a std::string, the type parse() asks for when it takes "rpc_url". A parse
// failure becomes a ValueError, whose text the argument parser shows as the reason.
std::any read_url(const std::string& text) {
  try {
    return normalised_url(platform::url::parse_absolute(text));
  } catch (const platform::Error& e) {
    throw ValueError(platform::render_chain(e));
  }
}

// Reads decimal digits only: from_chars takes no sign or leading space for an unsigned type, so
// "-1" and "+5" are refused. 0 is accepted.
std::any read_timeout(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports empty input as an invalid argument, so this test has to come before the
  // general one to give its own message.
  if (text.empty()) throw ValueError("cannot parse integer from empty string");
  if (ec == std::errc::result_out_of_range) throw ValueError("number too large to fit in target type");
  // The end check refuses trailing text: for "5s" from_chars succeeds with 5 and stops at the "s".
  if (ec != std::errc() || end != text.data() + text.size()) throw ValueError("invalid digit found in string");
  return value;
}

// The secrets of the wallet's methods stay out of the client's log lines.
platform::jsonrpc::Redaction redaction(std::string_view method) {
  return {.params = method == "set_seed_from_mnemonic", .result = method == "generate_mnemonic"};
}

// One exchange, run on the blocking pool.
struct Exchange {
  // Shared, so the client stays alive while a call is still running on the pool.
  std::shared_ptr<const platform::jsonrpc::HttpClient> client;
  std::string method;
  std::string params;
  bool notification = false;

  std::string operator()() const {
    if (notification) {
      // A notification gets no reply, so the JSON text "null" stands in for the result and callers
      // receive JSON text either way.
      client->notify(method);
      return "null";
    }
    return client->call(method, params);
  }
};

asio::awaitable<std::string> send(platform::async::Handle runtime, Exchange exchange) {
  // Awaited as a named value: GCC 12 destroys the temporaries of an awaited call twice.
  auto pending = runtime.run_blocking(std::move(exchange));
  co_return co_await std::move(pending);
}

}  // namespace

// The ids are the keys parse() takes the values by, and each reader's result type must match the
// type taken there. Rename an id or change a type in both places.
platform::args::Command Cli::declaration() {
  platform::args::Command top{.name = "quorvel-node-cli", .version = "0.1.2 (on Halvern 0.18.6)"};
  top.args = {
      Arg{.id = "rpc_url", .long_name = "rpc-url", .value_name = "RPC_URL", .default_text = std::string(kDefaultRpcUrl),
          .help = "Base URL used for requests to the RPC server", .read = read_url},
      Arg{.id = "timeout", .long_name = "timeout", .value_name = "TIMEOUT",
          .help = "Timeout for RPC requests in seconds (default: 60)", .read = read_timeout},
      Arg{.id = "verbose", .long_name = "verbose", .short_name = 'v', .takes = Takes::Flag,
          .help = "Enable verbose HTTP output"},
  };
  top.subcommands = subcommands();
  top.subcommand_required = true;
  top.help_when_empty = true;
  return top;
}

std::variant<Cli, platform::args::Outcome> Cli::parse(std::string_view bin_name,
                                                      const std::vector<std::string>& words) {
  const platform::args::Command top = declaration();
  auto parsed = platform::args::parse(top, bin_name, words);
  // Help, version and refused words end here; the code below sees only words that fit the grammar.
  if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) return std::move(*outcome);
  auto& matches = std::get<platform::args::Matches>(parsed);
  try {
    Cli cli;
    auto url = matches.take<std::string>("rpc_url");
    if (!url) throw ReadError("the following required argument was not provided: rpc_url");
    cli.rpc_url = std::move(*url);
    cli.timeout = matches.take<std::uint64_t>("timeout");
    cli.verbose = matches.flag("verbose");
    cli.command = read_command(matches);
    return cli;
  } catch (const ReadError& e) {
    // A mismatch found while reading the values is reported in the same form as the parser's own
    // errors.
    return platform::args::error(top, bin_name, {}, e.text());
  }
}

void set_tracing_subscriber() {
  platform::log::try_set_sink(std::make_shared<platform::log::StdoutSink>(platform::log::stdout_is_terminal()));
}

// Consumes the Cli by moving its command out. The coroutine refers to the Cli rather than copying
// it, so the object must outlive the awaitable.
asio::awaitable<std::string> Cli::run(platform::async::Handle runtime, std::function<std::string()> read_stdin) && {
  // Comes before the first log line, so that the request id shows in the verbose output.
  if (verbose) set_tracing_subscriber();
  const std::string id = platform::jsonrpc::random_uuid_simple();
  platform::log::info(kCliTarget, "request ID: " + id);

  platform::jsonrpc::ClientSettings settings;
  // An explicit 0 is a present value and goes through timeout_from_seconds; only an absent option
  // gives 60 seconds.
  settings.timeout = timeout ? platform::jsonrpc::timeout_from_seconds(*timeout) : std::chrono::seconds(60);
  // The same id stands in the log line above, which lets a request be matched with its log.
  settings.headers = {"x-request-id: " + id};
  settings.redact = redaction;
  auto client = std::make_shared<const platform::jsonrpc::HttpClient>(rpc_url, std::move(settings));

  const halvern_app_rpc_api::Transport transport = [client, runtime](halvern_app_rpc_api::Call call) {
    return send(runtime, Exchange{client, std::string(call.method), std::move(call.params), call.notification});
  };
  auto pending = handle_command(transport, std::move(command), std::move(read_stdin));
  co_return co_await std::move(pending);
}

}  // namespace halvern_app_cli_lib
