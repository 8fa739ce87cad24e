// A blocking HTTP client over libcurl for the simulator's tests: one request, its status and
// body. Compiled in the simulator's support library, which links libcurl.
#pragma once

#include <string>

namespace quorvel_sim::testing {

struct HttpResult {
  long status = 0;
  std::string body;
};

// GET when `body` is empty and `post` is false, else POST with a JSON content type. With
// `userpass`, HTTP Basic authorization. Throws std::runtime_error when no answer arrives.
HttpResult http_request(const std::string& url, const std::string& body = "", bool post = false,
                        const std::string* userpass = nullptr);

}  // namespace quorvel_sim::testing
