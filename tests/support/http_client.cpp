/*
 * Performs one blocking HTTP exchange on a fresh libcurl handle, gathering the body through a
 * write callback. A failed transfer becomes an exception, while HTTP statuses such as 401 or 503
 * come back as ordinary results.
 */
#include "tests/support/http_client.hpp"

#include <curl/curl.h>

#include <stdexcept>

namespace quorvel_sim::testing {

HttpResult http_request(const std::string& url, const std::string& body, bool post, const std::string* userpass) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  HttpResult result;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (post || !body.empty()) {
    // libcurl keeps only this pointer, so `body` must stay alive until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  if (userpass != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERPWD, userpass->c_str());
  }
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // `curl_easy_setopt` needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Checked after the cleanup, so that throwing leaks neither list nor handle.
  if (code != CURLE_OK) throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(code));
  return result;
}

}  // namespace quorvel_sim::testing
