#include "app/program/program.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "app/app/app.hpp"
#include "app/gui/window.hpp"
#include "app/cli/config.hpp"
#include "app/cli/options.hpp"
#include "app/logging.hpp"
#include "app/program/allocator.hpp"
#include "app/program/events.hpp"
#include "app/program/rpc.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/promise.hpp"
#include "platform/async/runtime.hpp"
#include "platform/error/error.hpp"
#include "platform/log/log.hpp"
#include "platform/url/absolute.hpp"

namespace quorvel_node::program {
namespace {

constexpr std::string_view kProgramTarget = "quorvel_node";
// The longest the orderly shut-down may take before the process ends without it.
constexpr auto kShutdownBound = std::chrono::seconds(10);

// The error's report without its leading "Error: ".
std::string report_body(std::exception_ptr error) {
  std::string report = platform::render_report(error);
  constexpr std::string_view kPrefix = "Error: ";
  if (report.starts_with(kPrefix)) report.erase(0, kPrefix.size());
  return report;
}

// How the program ends besides the errors of the parts it runs.
class ProgramError : public platform::Error {
 public:
  enum class Kind { RpcServer };

  // "received error from RPC server: {chain} ({report})": the server's error with its causes
  // joined by ": ", then its full report.
  static ProgramError rpc_server(std::exception_ptr error) {
    return ProgramError(Kind::RpcServer, "received error from RPC server: " + platform::render_chain(error) + " (" +
                                             report_body(error) + ")");
  }
  Kind kind() const noexcept { return kind_; }

 private:
  ProgramError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

app::Settings app_settings(const cli::Config& config) {
  app::Settings s;
  s.wallet_dir = config.wallet_dir;
  s.mnemonic_seed_phrase_path = config.mnemonic_seed_phrase_path;
  s.mainchain_grpc_url = platform::url::serialize(config.mainchain_grpc_url);
  s.node.data_dir = config.datadir;
  s.node.net_addr = config.net_addr;
  s.node.add_peers = config.add_peers;
  s.node.server_names = config.server_names;
  s.node.network_magic = config.network_magic_override;
  s.node.network = config.network;
  return s;
}

// Ends the process with status 1 when the orderly shut-down has not finished within its bound,
// so that a stuck task cannot keep a stopped node alive.
class ShutdownBound {
 public:
  ShutdownBound()
      : watchdog_([this] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, kShutdownBound, [this] { return done_; })) {
            write_stderr("Error: the shut-down did not finish within 10 seconds\n");
            std::_Exit(1);
          }
        }) {}
  ShutdownBound(const ShutdownBound&) = delete;
  ShutdownBound& operator=(const ShutdownBound&) = delete;
  ~ShutdownBound() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watchdog_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

// The application, built on a thread of its own so that the main thread keeps reading signals
// while the enforcer is probed.
struct Startup {
  std::optional<app::App> app;
  std::exception_ptr error;
  bool interrupted = false;  // a signal arrived meanwhile: the program ends without serving
};

Startup start_application(const cli::Config& config, Events& events) {
  Startup outcome;
  std::jthread thread([&](std::stop_token stop) {
    try {
      outcome.app.emplace(app::App::create(app_settings(config), stop));
      events.post(Event{Event::Kind::Started});
    } catch (...) {
      outcome.error = std::current_exception();
      events.post(Event{Event::Kind::Started, outcome.error});
    }
  });
  for (;;) {
    const Event event = events.next();
    if (event.kind == Event::Kind::Started) break;
    if (event.kind == Event::Kind::Interrupted) {
      platform::log::info(kProgramTarget, "Shutting down due to process interruption");
      outcome.interrupted = true;
      thread.request_stop();
    }
  }
  thread.join();
  return outcome;
}

// The headless run: start-up, the RPC server, the wait for its end, the orderly shut-down.
// Returns the error `run` ends with, if any.
std::exception_ptr run_headless(const cli::Config& config, logging::Logging& logs) {
  // Shared with the server's callbacks, which may run until the run time has ended.
  auto events = std::make_shared<Events>();
  Startup startup = start_application(config, *events);

  platform::log::info(kProgramTarget, "Running in headless mode");
  // Nothing reads the in-memory log without the window.
  logs.line_buffer.reset();
  if (!startup.app) return startup.error;
  if (startup.interrupted) {
    // The signal came after the probe, while the node was being built: nothing was served.
    ShutdownBound bound;
    startup.app.reset();
    return nullptr;
  }

  std::exception_ptr result;
  {
    std::optional<RpcServer> server;
    server.emplace(*startup.app, config, events);
    for (bool running = true; running;) {
      const Event event = events->next();
      switch (event.kind) {
        case Event::Kind::Interrupted:
          platform::log::info(kProgramTarget, "Shutting down due to process interruption");
          running = false;
          break;
        case Event::Kind::ServerStopped:
          platform::log::info(kProgramTarget, "Shutting down at an RPC stop request");
          running = false;
          break;
        case Event::Kind::ServerError:
          result = std::make_exception_ptr(ProgramError::rpc_server(event.error));
          running = false;
          break;
        case Event::Kind::Started:
          break;
      }
    }
    ShutdownBound bound;
    server.reset();
    wait_until_last_copy(*startup.app);
    // The last copy: the run time's threads are joined here.
    startup.app.reset();
  }
  return result;
}

// The console's URL: the private listener, which serves every method (the public one may not).
std::string console_url(const cli::Config& config) {
  try {
    return platform::url::serialize(platform::url::parse_absolute("http://" + config.private_rpc_addr.to_string()));
  } catch (const platform::Error&) {
    platform::fatal("failed to parse rpc addr");
  }
}

// What the start-up job leaves for the orderly shut-down: a copy of the App and the RPC server.
struct WindowStartup {
  std::mutex mutex;
  std::optional<app::App> app;
  std::optional<RpcServer> server;
};

boost::asio::awaitable<std::exception_ptr> server_error_of(platform::async::OneshotReceiver<std::exception_ptr> errors) {
  auto received = errors.recv();
  std::optional<std::exception_ptr> error = co_await std::move(received);
  co_return error.value_or(nullptr);
}

// The window run: the window opens at once while the App is built on the window's own run
// time; once built, the RPC server starts. SIGINT, SIGTERM and an RPC stop close the window; an
// RPC server error is logged and shown by the console. Returns the error `run` ends with.
std::exception_ptr run_window_mode(const cli::Config& config, logging::Logging& logs) {
  auto events = std::make_shared<Events>();
  auto startup = std::make_shared<WindowStartup>();
  std::stop_source stop;
  std::exception_ptr result;
  std::optional<ShutdownBound> bound;
  {
    // Builds the App and carries what the window hands off to other threads.
    platform::async::Runtime runtime(1, 2);
    auto [error_sender, error_receiver] = platform::async::oneshot<std::exception_ptr>();
    std::optional<platform::async::OneshotSender<std::exception_ptr>> error_slot(std::move(error_sender));

    gui::WindowInputs inputs;
    inputs.rpc_url = console_url(config);
    inputs.line_buffer = *logs.line_buffer;
    inputs.server_error.emplace(platform::async::Promise<std::exception_ptr>::spawn(
        runtime.executor(), server_error_of(std::move(error_receiver))));
    auto create = [settings = app_settings(config), token = stop.get_token(), startup, events, &config]() {
      app::App app = app::App::create(settings, token);
      std::lock_guard lock(startup->mutex);
      startup->app.emplace(app);
      startup->server.emplace(app, config, events);
      return app;
    };
    inputs.startup.emplace(
        platform::async::Promise<app::App>::spawn(runtime.executor(), runtime.handle().run_blocking(std::move(create))));

    gui::window::RunOptions options;
    options.data_dir = config.datadir;
    options.stop_requested = [&]() {
      while (std::optional<Event> event = events->try_next()) {
        switch (event->kind) {
          case Event::Kind::Interrupted:
            platform::log::info(kProgramTarget, "Shutting down due to process interruption");
            return true;
          case Event::Kind::ServerStopped:
            platform::log::info(kProgramTarget, "Shutting down at an RPC stop request");
            return true;
          case Event::Kind::ServerError: {
            const ProgramError error = ProgramError::rpc_server(event->error);
            platform::log::error(kProgramTarget, error.text());
            if (error_slot) std::move(*error_slot).send(event->error);
            error_slot.reset();
            break;
          }
          case Event::Kind::Started:
            break;
        }
      }
      return false;
    };
    try {
      gui::window::run_window(std::move(inputs), std::move(options));
    } catch (const gui::window::WindowError&) {
      result = std::current_exception();
    }
    // A start-up still probing the enforcer ends now; its run time goes with this scope.
    bound.emplace();
    stop.request_stop();
  }
  std::lock_guard lock(startup->mutex);
  startup->server.reset();
  if (startup->app) {
    wait_until_last_copy(*startup->app);
    startup->app.reset();
  }
  return result;
}

int run_program(int argc, char** argv) {
  std::optional<cli::Cli> cli;
  {
    auto parsed = cli::Cli::parse(argc, argv);
    if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) {
      std::FILE* stream = outcome->to_stdout() ? stdout : stderr;
      std::fwrite(outcome->text.data(), 1, outcome->text.size(), stream);
      std::fflush(stream);
      return outcome->status;
    }
    cli.emplace(std::move(std::get<cli::Cli>(parsed)));
  }

  std::optional<logging::Logging> logs;
  std::exception_ptr failure;
  try {
    const cli::Config config = cli::get_config(std::move(*cli));
    logs.emplace(logging::install(config));
    config.log_all_fields("Loaded config");
    if (config.l1_rpc_userpass_in_argv) {
      platform::log::warn("quorvel_node::cli",
                          "--l1-rpc-userpass puts the L1 node's password in the process's arguments, which every "
                          "local user can read; prefer --l1-rpc-cookie or the L1_RPC_USERPASS environment variable");
    }
    failure = config.headless ? run_headless(config, *logs) : run_window_mode(config, *logs);
  } catch (const platform::Fatal&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A fatal stop on the start-up thread is one of the main thread's.
    try {
      std::rethrow_exception(failure);
    } catch (const platform::Fatal&) {
      throw;
    } catch (...) {
    }
  }
  if (logs) {
    // The log-file writer's guard goes last: it writes what is queued.
    logs->line_buffer.reset();
    logs->guard.reset();
  }
  if (failure) {
    write_stderr(platform::render_report(failure) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  try {
    set_allocator_variables();
    // Nothing is written before the logging set-up.
    platform::log::set_default_output(false);
    block_stop_signals();
    return run_program(argc, argv);
  } catch (const platform::Fatal& fatal) {
    write_stderr(fatal.message() + "\n");
    return 101;
  }
}

}  // namespace quorvel_node::program
