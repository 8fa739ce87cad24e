// The QUIC endpoint beside TLS 1.3 over TCP (GnuTLS, AES-128-GCM) on loopback, in one run:
// one 10 MiB answer, handshakes, and 100 concurrent small exchanges on one connection.
#include "platform/async/runtime.hpp"
#include "platform/quic/certificate.hpp"
#include "platform/quic/endpoint.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;
using platform::async::JoinHandle;

constexpr std::size_t kAnswer = 10u << 20;

// CPU time of the whole process (both ends, every thread), in nanoseconds.
double process_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Reports the process's CPU time per transferred byte, both ends together: the cost that the
// machine's load barely changes.
void report_cpu_per_byte(benchmark::State& state, double cpu_start) {
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kAnswer);
  state.counters["cpu_ns_per_byte"] = (process_cpu_ns() - cpu_start) / bytes;
}

// Reports the process's CPU time per handshake, both ends together, beside the wall time that
// thread hand-offs and the machine's load add to it.
void report_cpu_per_handshake(benchmark::State& state, double cpu_start) {
  state.counters["cpu_us_per_handshake"] =
      (process_cpu_ns() - cpu_start) / 1e3 / static_cast<double>(state.iterations());
}

const quic::SocketAddress kLoopback{asio::ip::make_address("127.0.0.1"), 0};

quic::ServerIdentity& identity() {
  static quic::ServerIdentity id = quic::generate_self_signed({quic::DnsName{"localhost"}});
  return id;
}

// Answers each stream's request (its first 4 bytes: the answer's length) with that many bytes (at most kAnswer).
asio::awaitable<void> serve(quic::Endpoint server) {
  std::vector<JoinHandle<void>> tasks;
  while (auto conn = co_await server.accept()) {
    tasks.push_back(platform::async::spawn(co_await asio::this_coro::executor, [](quic::Connection c) -> asio::awaitable<void> {
      std::vector<JoinHandle<void>> streams;
      for (;;) {
        quic::BiStream s = co_await c.accept_bi();
        streams.push_back(platform::async::spawn(co_await asio::this_coro::executor, [](quic::BiStream s) -> asio::awaitable<void> {
          quic::Bytes req = co_await s.recv.read_to_end(16);
          std::uint32_t n = 0;
          std::memcpy(&n, req.data(), 4);
          // Made once, as the TLS server's: the benchmark measures the transport, not a fill.
          static const quic::Bytes answer(kAnswer, 0x5a);
          co_await s.send.write_all(std::span(answer).first(std::min<std::size_t>(n, answer.size())), 60s);
          s.send.finish();
        }(std::move(s))));
      }
    }(std::move(*conn))));
  }
}

asio::awaitable<std::size_t> request(quic::Connection c, std::uint32_t n) {
  quic::BiStream s = co_await c.open_bi(10s);
  quic::Bytes req(4);
  std::memcpy(req.data(), &n, 4);
  co_await s.send.write_all(req, 10s);
  s.send.finish();
  quic::Bytes answer = co_await s.recv.read_to_end(n);
  co_return answer.size();
}

struct QuicPair {
  platform::async::Runtime rt{2, 1};
  quic::Endpoint server{rt.executor(), kLoopback, {}, identity()};
  quic::Endpoint client{rt.executor(), kLoopback, {}, std::nullopt};
  JoinHandle<void> serving = rt.handle().spawn(serve(server));

  quic::Connection dial() {
    auto c = client.connect(server.local_address(), "localhost");
    rt.block_on(c.handshake());
    return c;
  }
};

void BM_Quic10MiB(benchmark::State& state) {
  QuicPair p;
  auto c = p.dial();
  // One untimed transfer first: the first one faults in every buffer on both ends (the
  // answer, send chunks, heap), which a running node pays once, not per transfer.
  p.rt.block_on(request(c, kAnswer));
  double cpu_start = process_cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(p.rt.block_on(request(c, kAnswer)));
  report_cpu_per_byte(state, cpu_start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer));
}
BENCHMARK(BM_Quic10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuicHandshake(benchmark::State& state) {
  QuicPair p;
  double cpu_start = process_cpu_ns();
  for (auto _ : state) {
    auto c = p.dial();
    c.close(0, "");
  }
  report_cpu_per_handshake(state, cpu_start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuicHandshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Quic100Concurrent(benchmark::State& state) {
  QuicPair p;
  auto c = p.dial();
  auto round = [](quic::Connection c) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<JoinHandle<std::size_t>> tasks;
    for (int i = 0; i < 100; ++i) tasks.push_back(platform::async::spawn(ex, request(c, 1000)));
    for (auto& t : tasks) co_await t.join();
  };
  for (auto _ : state) p.rt.block_on(round(c));
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Quic100Concurrent)->Unit(benchmark::kMillisecond)->UseRealTime();

// TLS 1.3 over TCP with the same certificate and cipher.
struct TlsServer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  gnutls_certificate_credentials_t cred = nullptr;
  std::thread thread;
  bool answer;
  std::atomic<bool> stopping = false;

  explicit TlsServer(bool send_answer) : answer(send_answer) {
    gnutls_certificate_allocate_credentials(&cred);
    gnutls_datum_t cert{identity().certificate_der.data(), static_cast<unsigned>(identity().certificate_der.size())};
    gnutls_datum_t key{identity().private_key_pkcs8_der.data(),
                       static_cast<unsigned>(identity().private_key_pkcs8_der.size())};
    gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
    thread = std::thread([this] { run(); });
  }
  ~TlsServer() {
    // A blocking accept does not return when the acceptor closes: wake it with a connection.
    stopping = true;
    asio::ip::tcp::socket wake(io);
    wake.connect(acceptor.local_endpoint());
    thread.join();
    gnutls_certificate_free_credentials(cred);
  }
  void run() {
    quic::Bytes answer_bytes(kAnswer, 0x5a);
    for (;;) {
      asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      if (ec || stopping) return;
      s.set_option(asio::ip::tcp::no_delay(true));
      gnutls_session_t tls;
      gnutls_init(&tls, GNUTLS_SERVER);
      gnutls_priority_set_direct(tls, kPriority, nullptr);
      gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred);
      gnutls_transport_set_int(tls, s.native_handle());
      int rv;
      do {
        rv = gnutls_handshake(tls);
      } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
      if (rv == 0 && answer) {
        std::uint8_t req[4];
        if (gnutls_record_recv(tls, req, 4) == 4) {
          std::size_t sent = 0;
          while (sent < kAnswer) {
            auto n = gnutls_record_send(tls, answer_bytes.data() + sent, std::min<std::size_t>(16384, kAnswer - sent));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
          }
        }
      }
      gnutls_bye(tls, GNUTLS_SHUT_WR);
      gnutls_deinit(tls);
    }
  }
  static constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM";
};

// One TLS client connection: connect and handshake.
struct TlsClient {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_session_t tls = nullptr;

  explicit TlsClient(const asio::ip::tcp::endpoint& server) {
    socket.connect(server);
    socket.set_option(asio::ip::tcp::no_delay(true));
    gnutls_certificate_allocate_credentials(&cred);
    gnutls_init(&tls, GNUTLS_CLIENT);
    gnutls_priority_set_direct(tls, TlsServer::kPriority, nullptr);
    gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred);
    gnutls_server_name_set(tls, GNUTLS_NAME_DNS, "localhost", 9);
    gnutls_transport_set_int(tls, socket.native_handle());
    int rv;
    do {
      rv = gnutls_handshake(tls);
    } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
    if (rv != 0) throw std::runtime_error("TLS handshake failed");
  }
  ~TlsClient() {
    gnutls_deinit(tls);
    gnutls_certificate_free_credentials(cred);
  }
};

// One request and answer on a fresh connection; returns the bytes received.
std::size_t tls_transfer(TlsServer& server, quic::Bytes& buffer) {
  TlsClient client(server.acceptor.local_endpoint());
  std::uint32_t n = kAnswer;
  gnutls_record_send(client.tls, &n, 4);
  std::size_t got = 0;
  while (got < kAnswer) {
    auto r = gnutls_record_recv(client.tls, buffer.data(), buffer.size());
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void BM_TlsTcp10MiB(benchmark::State& state) {
  TlsServer server(true);
  quic::Bytes buffer(1 << 16);
  tls_transfer(server, buffer);  // untimed, as for QUIC
  double cpu_start = process_cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(tls_transfer(server, buffer));
  report_cpu_per_byte(state, cpu_start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer));
}
BENCHMARK(BM_TlsTcp10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TlsTcpHandshake(benchmark::State& state) {
  TlsServer server(false);
  double cpu_start = process_cpu_ns();
  for (auto _ : state) TlsClient client(server.acceptor.local_endpoint());
  report_cpu_per_handshake(state, cpu_start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsTcpHandshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
