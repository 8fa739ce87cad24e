/*
 * Runs one blocking libcurl transfer per call and turns each way it can fail into an Error of a
 * matching kind. perform sets the options on a fresh handle, write_body collects the body through
 * a Sink while the transfer runs, and the result code is judged before the HTTP status. The curl
 * objects sit in unique_ptrs, so a throw at any step releases them. Calls share no state but the
 * one-time library initialisation.
 */
#include "platform/http/http.hpp"

#include <curl/curl.h>

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/error/texts.hpp"

namespace platform::http {

namespace {

constexpr platform::TextTable<Error::Kind, 5> kHttpTexts({
    {Error::Kind::Setup, "{}"},
    {Error::Kind::Connect, "could not connect to {}"},
    {Error::Kind::Timeout, "{}"},
    {Error::Kind::Transport, "{}"},
    {Error::Kind::Status, "HTTP status {}"},
});

struct EasyDeleter {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// An exception leaves the once_flag unset, so after a failed initialisation the next request tries
// again. Concurrent first calls wait for the one that is running.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error::setup("cannot initialise the HTTP client");
  });
}

struct Sink {
  Response* response;
  size_t max_body;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  auto& body = sink->response->body;
  // No underflow: each call adds at most room bytes, so the body never exceeds max_body. With
  // max_body 16, a first chunk of 17 bytes keeps 16 and sets truncated, while a chunk of exactly
  // 16 is taken whole and leaves it false.
  const size_t room = sink->max_body - body.size();
  if (n > room) {
    body.insert(body.end(), data, data + room);
    sink->response->truncated = true;
    return 0;  // ends the transfer: the rest is not read
  }
  body.insert(body.end(), data, data + n);
  return n;
}

// curl_easy_setopt is variadic and converts nothing, so T must be the very type the option reads:
// numeric options need 0L, not 0.
template <class T>
void set(CURL* curl, CURLoption option, T value) {
  if (CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK)
    throw Error::setup(curl_easy_strerror(rc));
}

// "host:port" of `url` (the scheme's port when none is written), without user information.
std::string authority_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // The fallback names no part of the URL, which could hold user information.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "the server";
  std::string out;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out = part;
    curl_free(part);
  }
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out += ":";
    out += part;
    curl_free(part);
  }
  return out;
}

// The reason the system gave for a failed connect, as the cause of a Connect error.
[[noreturn]] void throw_connect_error(CURL* curl, const std::string& url, const char* description) {
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  // throw_with_nested attaches the exception being handled, so the reason is thrown and caught
  // first, and the Connect error is then raised from inside the handler.
  try {
    throw platform::Error(os_errno != 0 ? std::strerror(static_cast<int>(os_errno)) : description);
  } catch (...) {
    std::throw_with_nested(Error::connect(authority_of(url)));
  }
}

}  // namespace

Error::Error(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kHttpTexts.format(kind, values)), kind_(kind) {}

// The values are passed as views; the strings behind them live until the constructor has formatted
// the text, so nothing dangles.
Error Error::setup(std::string description) { return {Kind::Setup, {description}}; }
Error Error::connect(std::string_view authority) { return {Kind::Connect, {authority}}; }
Error Error::timeout(std::string description) { return {Kind::Timeout, {description}}; }
Error Error::transport(std::string description) { return {Kind::Transport, {description}}; }
Error Error::status(long status) {
  Error error{Kind::Status, {std::to_string(status)}};
  error.status_ = status;
  return error;
}

Response perform(const Request& request) {
  // A zero time-out has expired before anything is sent.
  if (request.timeout && request.timeout->count() <= 0) throw Error::timeout("Operation timed out");
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw Error::setup("cannot create an HTTP request");
  CURL* c = curl.get();

  Response response;
  Sink sink{&response, request.max_body};
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& h : request.headers) {
    curl_slist* appended = curl_slist_append(headers.get(), h.c_str());
    if (!appended) throw Error::setup("out of memory");
    // Appending to a non-empty list returns the same head, so ownership is released first; reset
    // alone would free the list just extended. If the append fails, headers still owns the old
    // list and frees it.
    headers.release();
    headers.reset(appended);
  }

  set(c, CURLOPT_ERRORBUFFER, error_buffer);
  set(c, CURLOPT_URL, request.url.c_str());
  set(c, CURLOPT_PROTOCOLS_STR, "http,https");
  set(c, CURLOPT_FOLLOWLOCATION, 0L);
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // To libcurl a time-out of 0 means no limit, the opposite of its meaning in Request, which is
  // why perform rejects zero before it gets here.
  if (request.timeout) {
    const auto ms = static_cast<long>(request.timeout->count());
    set(c, CURLOPT_TIMEOUT_MS, ms);
    set(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  } else {
    set(c, CURLOPT_TIMEOUT_MS, 0L);
    // libcurl's own connect time-out would otherwise bound the connect.
    set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::numeric_limits<int>::max()));
  }
  set(c, CURLOPT_WRITEFUNCTION, &write_body);
  set(c, CURLOPT_WRITEDATA, &sink);
  if (headers) set(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl does not copy the body: it reads from the caller's request during the transfer. The
  // explicit size lets the body contain zero bytes.
  if (request.post_body) {
    set(c, CURLOPT_POST, 1L);
    set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    set(c, CURLOPT_POSTFIELDS, request.post_body->data());
  }

  const CURLcode rc = curl_easy_perform(c);
  const char* description = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  if (rc == CURLE_OPERATION_TIMEDOUT) throw Error::timeout(description);
  if (rc == CURLE_COULDNT_CONNECT) throw_connect_error(c, request.url, description);
  // write_body stops an overlong body by returning 0, which libcurl reports as a write error; the
  // truncated flag marks that case as a success. Its status is still checked below, so a cut-off
  // 503 throws too.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && response.truncated)) throw Error::transport(description);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // Redirects are not followed, so a 302 also ends here as a Status error.
  if (response.status < 200 || response.status > 299) throw Error::status(response.status);
  return response;
}

}  // namespace platform::http
