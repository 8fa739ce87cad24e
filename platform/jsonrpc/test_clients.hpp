// Clients for the server's tests: libcurl over HTTP/1.1, an nghttp2 client session over
// cleartext HTTP/2, Beast's WebSocket client, and a raw TCP client for hostile bytes (malformed
// requests, trickled prefaces and headers). Every wait is bounded.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <curl/curl.h>
#include <nghttp2/nghttp2.h>

#include <cctype>
#include <cstring>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace platform::jsonrpc::testing {

// The curl and the HTTP/2 client both fill this from library callbacks while the transfer runs. A
// header sent twice keeps its last value, since each one is assigned to its map entry.
struct HttpResult {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a byte above 0x7F is wherever char is signed.
inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One libcurl handle: consecutive requests reuse its connection (keep-alive).
class CurlClient {
 public:
  CurlClient() : curl_(curl_easy_init()) {}
  ~CurlClient() { curl_easy_cleanup(curl_); }
  // A copy would share the handle, and both destructors would then clean it up.
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // `headers` are "Name: value" lines; POST bodies default to JSON.
  HttpResult request(uint16_t port, const std::string& method, const std::string& body,
                     std::vector<std::string> headers = {}) {
    HttpResult result;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // This replaces only the method's word in the request line. The field options below still make
    // the transfer a POST, so a "GET" sent through here carries `body` too.
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl keeps this pointer without copying, so `body` must live until the perform returns.
    // The explicit size lets zero bytes inside the body go out instead of ending it.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Twenty seconds for the whole transfer; running over ends the perform with an error, which
    // throws below.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning any count other than `s * n` would make libcurl abort the
    // transfer.
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &result.body);
    // Called once for each header line, among them the status line and the blank last line, which
    // have no colon and are skipped. "Content-Type: text/plain\r\n" is stored as "content-type"
    // with the value "text/plain".
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      std::string line(p, s * n);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(out))[lower(line.substr(0, colon))] = value;
      }
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &result.headers);
    // The default type is added only when the caller named none, in whatever case. Without it
    // libcurl would label the body as a URL-encoded form.
    bool has_type = false;
    for (const auto& h : headers) has_type |= lower(h).starts_with("content-type:");
    if (!has_type) headers.push_back("Content-Type: application/json");
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    // The option stores the list's pointer, so the list is freed only after the perform. The
    // handle keeps this and the other pointers from one request to the next: every request must
    // set them all again, as is done here.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    // Only a failed transfer throws. An HTTP error such as 404 is an ordinary result, for the test
    // to check.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
  }

  HttpResult post(uint16_t port, const std::string& body, std::vector<std::string> headers = {}) {
    return request(port, "POST", body, std::move(headers));
  }

 private:
  CURL* curl_;
};

// A POST over cleartext HTTP/2 with prior knowledge, through an nghttp2 client session.
inline HttpResult h2_post(uint16_t port, const std::string& body, const std::string& authority = "127.0.0.1",
                          std::string content_type = "application/json",
                          std::vector<std::pair<std::string, std::string>> extra_fields = {}) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  timeval tv{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // Every callback gets this as its user pointer, so it must outlive the session. `sent` counts
  // the bytes of `body` already handed to nghttp2.
  struct State {
    HttpResult result;
    std::string body;
    std::size_t sent = 0;
    bool done = false;
  } state;
  state.body = body;
  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_header_callback(
      cb, [](nghttp2_session*, const nghttp2_frame*, const uint8_t* n, size_t nl, const uint8_t* v, size_t vl, uint8_t,
             void* u) {
        auto& st = *static_cast<State*>(u);
        std::string name(reinterpret_cast<const char*>(n), nl), value(reinterpret_cast<const char*>(v), vl);
        // HTTP/2 has no status line: the status comes as the pseudo-header ":status". Names are
        // lower-case on the wire already, so they need no conversion.
        if (name == ":status") st.result.status = std::stol(value);
        else st.result.headers[name] = value;
        return 0;
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      cb, [](nghttp2_session*, uint8_t, int32_t, const uint8_t* d, size_t l, void* u) {
        static_cast<State*>(u)->result.body.append(reinterpret_cast<const char*>(d), l);
        return 0;
      });
  // `done` means the stream has ended, not that it went well: a stream reset by the server sets it
  // too, and leaves the status at 0 if no header had come.
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, [](nghttp2_session*, int32_t, uint32_t, void* u) {
    static_cast<State*>(u)->done = true;
    return 0;
  });
  nghttp2_session* session = nullptr;
  nghttp2_session_client_new(&session, cb, &state);
  // The session has its own copy of the callbacks, so the set can go at once.
  nghttp2_session_callbacks_del(cb);
  // The client's first frame must be SETTINGS, even an empty one; nghttp2 puts the connection
  // preface before it.
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  std::string length = std::to_string(body.size());
  // Pseudo-headers must come before the ordinary fields, so the extra fields are added at the end.
  std::vector<std::pair<std::string, std::string>> fields{{":method", "POST"},
                                                          {":scheme", "http"},
                                                          {":authority", authority},
                                                          {":path", "/"},
                                                          {"content-type", std::move(content_type)},
                                                          {"content-length", length}};
  for (auto& field : extra_fields) fields.push_back(std::move(field));
  // These entries point into the strings of `fields`, which must therefore be complete by now and
  // not change until the request is submitted. The submit copies names and values.
  std::vector<nghttp2_nv> nva;
  for (auto& [n, v] : fields)
    nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                   static_cast<uint8_t>(NGHTTP2_NV_FLAG_NONE)});
  nghttp2_data_provider provider{};
  // Called while sending, whenever nghttp2 has room for body bytes. With `len` 16384, a body of
  // 20000 bytes goes out as 16384 and then 3616, the second with the end flag. An empty body gives
  // 0 bytes and the end flag on the first call.
  provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                              nghttp2_data_source*, void* u) -> ssize_t {
    auto& st = *static_cast<State*>(u);
    std::size_t n = std::min(len, st.body.size() - st.sent);
    std::memcpy(buf, st.body.data() + st.sent, n);
    st.sent += n;
    if (st.sent == st.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  };
  nghttp2_submit_request(session, nullptr, nva.data(), nva.size(), &provider, nullptr);
  std::vector<uint8_t> in(64 * 1024);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each round sends all that is queued and then reads once. Both are needed in turn: a body
  // larger than the flow-control window (65535 bytes at first) can go on only after the server's
  // window updates are read, and reading queues replies such as the SETTINGS acknowledgement.
  while (!state.done && std::chrono::steady_clock::now() < deadline) {
    const uint8_t* out = nullptr;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(session, &out)) > 0) asio::write(socket, asio::buffer(out, static_cast<std::size_t>(n)));
    // Sending our last frame can close a stream the server has already finished; a further read
    // would then wait for nothing.
    if (state.done) break;
    boost::system::error_code ec;
    std::size_t got = socket.read_some(asio::buffer(in), ec);
    if (ec) break;
    if (nghttp2_session_mem_recv(session, in.data(), got) < 0) break;
  }
  nghttp2_session_del(session);
  // Reached without `done` after the deadline, a socket error or a protocol error; the session is
  // freed before this, so the throw leaks nothing.
  if (!state.done) throw std::runtime_error("h2: no complete response");
  return state.result;
}

// A WebSocket client (Beast, synchronous) connected to 127.0.0.1:port.
class WsClient {
 public:
  // Opens the WebSocket with `host` and, when not empty, `origin`; the upgrade's response is in
  // `upgrade_response` (its status is 101 on success). Throws when the upgrade is refused.
  WsClient(uint16_t port, const std::string& host = "127.0.0.1", const std::string& origin = "") : ws_(io_) {
    namespace asio = boost::asio;
    boost::beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    timeval tv{10, 0};
    setsockopt(boost::beast::get_lowest_layer(ws_).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Beast calls the decorator while it builds the upgrade request, so it must be set before the
    // handshake.
    ws_.set_option(boost::beast::websocket::stream_base::decorator([origin](boost::beast::websocket::request_type& req) {
      if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
    }));
    ws_.handshake(upgrade_response, host, "/");
  }

  // The status with which the server answers an upgrade with `host` and `origin`.
  static unsigned upgrade_status(uint16_t port, const std::string& host, const std::string& origin) {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    boost::beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), port});
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
    }));
    websocket::response_type res;
    boost::system::error_code ec;
    // The overload with `ec` keeps a refusal from throwing; Beast still stores the server's
    // response in `res`, so its status can be returned.
    ws.handshake(res, host, "/", ec);
    return res.result_int();
  }

  // Reads until the server's close frame; its close code (0 when the socket ended without one).
  unsigned read_close() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    // Messages that come before the close frame are read and dropped, at most 100 of them. Beast
    // reports the close frame as the error `closed`, and only then does `reason` hold the peer's
    // code.
    for (int i = 0; i < 100 && !ec; ++i) ws_.read(buffer, ec);
    return ec == boost::beast::websocket::error::closed ? ws_.reason().code : 0;
  }

  // Only for a text that gets an answer: a message left unread from before would be returned in
  // its place.
  std::string call(const std::string& text) {
    send(text);
    return receive();
  }
  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  // Returns one whole message, joined from its frames; throws when the socket is closed or fails.
  std::string receive() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  }

  boost::beast::websocket::response_type upgrade_response;

 private:
  // Declared before `ws_`, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// A raw TCP connection to 127.0.0.1:port, for bytes no well-behaved client sends.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Whether the server has closed the connection: waits at most 5 s for each of at most 100
  // reads, dropping what arrives.
  bool closed() {
    std::string ignored;
    return read_to_close(ignored);
  }
  // Everything the server sends until it closes (empty when it does not close in the bounds of
  // `closed`).
  std::string answer() {
    std::string out;
    return read_to_close(out) ? out : std::string();
  }
  // Sends `bytes` one at a time, `gap` apart; whether the server closed the connection before
  // the last byte was due.
  bool closes_while_trickling(const std::string& bytes, std::chrono::milliseconds gap) {
    // A write may still succeed after the server has closed, so the end of the stream is looked
    // for after each byte as well.
    for (char byte : bytes) {
      boost::system::error_code ec;
      boost::asio::write(socket_, boost::asio::buffer(&byte, 1), ec);
      if (ec) return true;
      pollfd fd{socket_.native_handle(), POLLIN, 0};
      // The poll is also the pause between bytes: it waits the full gap if nothing comes and wakes
      // at once on data or a close. Data is dropped, and the next byte then goes out early.
      if (::poll(&fd, 1, static_cast<int>(gap.count())) == 1) {
        char chunk[4096];
        std::size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
        (void)n;
        if (ec) return true;
      }
    }
    return false;
  }

 private:
  // True only when the connection ended; `out` may hold bytes even when this returns false, after
  // 5 s of silence or the hundredth read.
  bool read_to_close(std::string& out) {
    for (int i = 0; i < 100; ++i) {
      pollfd fd{socket_.native_handle(), POLLIN, 0};
      if (::poll(&fd, 1, 5000) != 1) return false;
      char chunk[4096];
      boost::system::error_code ec;
      std::size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      out.append(chunk, n);
      // A reset counts as a close: TCP sends one when a server closes with bytes from us still
      // unread.
      if (ec) return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }
    return false;
  }

  // Declared first because the socket is built on it and must go before it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace platform::jsonrpc::testing
