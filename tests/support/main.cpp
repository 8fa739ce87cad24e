// quorvel-sim-l1: the simulated L1 (enforcer gRPC services, L1 node JSON-RPC, Esplora REST and a
// control JSON-RPC) on 127.0.0.1, for integration tests and local runs of the node.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "tests/support/simulator.hpp"

namespace {

// Goes to stdout for --help and to stderr after an error, so in a serving run stdout carries
// nothing but the line of ports that a parent process parses.
constexpr const char* kUsage =
    "usage: quorvel-sim-l1 [--grpc-port N] [--rpc-port N] [--esplora-port N] [--control-port N]\n"
    "                      [--network mainnet|testnet|signet|regtest]\n"
    "                      [--rpc-cookie-file PATH | --rpc-userpass USER:PASSWORD]\n"
    "                      [--mine-interval-ms N]\n"
    "Ports default to 0 (any free port). Once serving, prints one line of JSON with the ports:\n"
    "{\"grpc\":N,\"l1_rpc\":N,\"esplora\":N,\"control\":N}. Stops on SIGINT, SIGTERM or the control\n"
    "method \"stop\".\n";

// Ends the process with status 2, before any server exists. Because it never returns, callers can
// use a checked value right after the call without an else branch.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "quorvel-sim-l1: " << message << "\n" << kUsage;
  std::exit(2);
}

// Reads a whole decimal number in 0..max. The count of characters used must equal the length, so
// "80x" (2 of 3) is refused. The leading '-' needs its own test because stoull accepts it and
// wraps: "-18446744073709551615" would come back as 1 and pass the range check.
uint64_t number(const std::string& flag, const std::string& text, uint64_t max) {
  size_t used = 0;
  uint64_t n = 0;
  try {
    n = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || text[0] == '-' || n > max) usage_error("bad value for " + flag + ": " + text);
  return n;
}

quorvel_sim::Options parse(int argc, char** argv) {
  quorvel_sim::Options options;
  static const std::map<std::string, platform::bitcoin::Network> networks = {
      {"mainnet", platform::bitcoin::Network::Mainnet},
      {"testnet", platform::bitcoin::Network::Testnet},
      {"signet", platform::bitcoin::Network::Signet},
      {"regtest", platform::bitcoin::Network::Regtest}};
  // Each round takes a flag and, through the second ++i, its value. Help is tested first because
  // it is the one flag without a value. When a flag is repeated, the last value wins.
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (i + 1 >= argc) usage_error("missing value for " + flag);
    std::string value = argv[++i];
    if (flag == "--grpc-port") {
      // The bound of 65535 makes the narrowing to uint16_t lossless, here and for the other ports.
      options.ports.grpc = static_cast<uint16_t>(number(flag, value, 65535));
    } else if (flag == "--rpc-port") {
      options.ports.l1_rpc = static_cast<uint16_t>(number(flag, value, 65535));
    } else if (flag == "--esplora-port") {
      options.ports.esplora = static_cast<uint16_t>(number(flag, value, 65535));
    } else if (flag == "--control-port") {
      options.ports.control = static_cast<uint16_t>(number(flag, value, 65535));
    } else if (flag == "--network") {
      auto it = networks.find(value);
      if (it == networks.end()) usage_error("unknown network " + value);
      options.network = it->second;
    } else if (flag == "--rpc-cookie-file") {
      options.rpc_cookie_file = value;
    } else if (flag == "--rpc-userpass") {
      if (value.find(':') == std::string::npos) usage_error("--rpc-userpass takes USER:PASSWORD");
      // The text is kept whole as the credential; user and password are not split here.
      options.rpc_userpass = value;
    } else if (flag == "--mine-interval-ms") {
      // The upper bound of 86,400,000 ms is 24 hours. 0 is accepted and means no mining on a
      // timer.
      options.mining_interval = std::chrono::milliseconds(number(flag, value, 86'400'000));
    } else {
      usage_error("unknown option " + flag);
    }
  }
  // Tested after the loop, so the two options conflict in whichever order they were given.
  if (options.rpc_cookie_file && options.rpc_userpass) usage_error("give either a cookie file or USER:PASSWORD");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel_sim::Options options = parse(argc, argv);

  // Signals are taken by one thread with sigwait; every other thread keeps them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the Simulator is built: threads inherit the signal mask of the thread that
  // creates them, and one started earlier could be ended by SIGTERM's default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    quorvel_sim::Simulator sim(std::move(options));
    const quorvel_sim::Ports& p = sim.ports();
    std::printf("{\"grpc\":%u,\"l1_rpc\":%u,\"esplora\":%u,\"control\":%u}\n", p.grpc, p.l1_rpc, p.esplora, p.control);
    // A pipe makes stdout fully buffered, so without the flush a parent waiting for this line
    // would block.
    std::fflush(stdout);

    const timespec poll{0, 100'000'000};
    // sigtimedwait gives a signal number, which ends the loop, or -1 after 100 ms, and then the
    // stop flag is looked at without waiting. A stop asked for over the control port is thus
    // noticed within about 0.1 s. Leaving the block destroys the simulator before main returns.
    while (sigtimedwait(&signals, nullptr, &poll) < 0 && !sim.wait_for_stop(std::chrono::milliseconds(0))) {
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvel-sim-l1: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
