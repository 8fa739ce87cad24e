// Test support: a loopback TCP server on a thread of its own that reads one HTTP request per
// connection and then does what the test asks (answer, answer and reset, close, or stay silent),
// so clients can be tried against every way a server fails.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::http::testing {

enum class Behaviour {
  Answer,          // writes `reply` and closes
  AnswerThenReset, // writes `reply`, then resets the connection
  Close,           // closes without answering
  Silent,          // never answers (until the server ends)
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Behaviour behaviour, std::string reply = {})
      : behaviour_(behaviour), reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The requests received so far, head and body as sent.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // An HTTP/1.1 answer with `status` and `body`.
  static std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Reads one request: the head, then as many body bytes as Content-Length says.
  std::string read_request(int fd) {
    std::string data;
    char buf[65536];
    std::size_t need = std::string::npos;
    while (wait_readable(fd)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      const auto head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        auto at = data.find("Content-Length: ");
        if (at == std::string::npos) at = data.find("content-length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + 16));
        need = head_end + 4 + length;
      }
      if (need != std::string::npos && data.size() >= need) break;
    }
    return data;
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (behaviour_ == Behaviour::Silent) {
        while (!stop_) {
          pollfd p{fd, 0, 0};
          ::poll(&p, 1, 20);
        }
      } else if (behaviour_ != Behaviour::Close) {
        std::size_t sent = 0;
        while (sent < reply_.size()) {
          const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
      if (behaviour_ == Behaviour::AnswerThenReset) {
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ::close(fd);
    }
  }

  Behaviour behaviour_;
  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace platform::http::testing
