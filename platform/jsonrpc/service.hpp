// The JSON-RPC 2.0 service: answers a request body (one call or a batch) from a method table,
// with the TRACE call logger around every call. Transport-free: HTTP/1.1, HTTP/2 and WebSocket
// all hand their bodies here.
#pragma once

#include "platform/jsonrpc/call_logger.hpp"
#include "platform/jsonrpc/methods.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::jsonrpc {

class Service {
 public:
  Service(MethodTable methods, std::size_t max_response_size, std::size_t max_batch_entries, CallLoggerSettings logger)
      : methods_(std::move(methods)),
        max_response_size_(max_response_size),
        max_batch_entries_(max_batch_entries),
        logger_(std::move(logger)) {}

  // The response text for `body`, or nullopt when nothing is to be answered (notifications
  // only). A handler's exception is answered with "Internal error"; a response above the
  // size limit is replaced by the oversized-response error. A batch of more than
  // `max_batch_entries` entries is refused with one oversized-batch error before any entry
  // runs; a batch stops at the first entry whose answer takes the response past the size limit
  // (later entries do not run), and lets other work of the executor run between its entries.
  boost::asio::awaitable<std::optional<std::string>> process(std::string_view body, RequestContext& context) const;

  std::size_t max_response_size() const { return max_response_size_; }

 private:
  struct Answer;
  boost::asio::awaitable<Answer> run_entry(const RequestEntry& entry, RequestContext& context) const;
  boost::asio::awaitable<std::optional<std::string>> process_single(const RequestEntry& entry,
                                                                    RequestContext& context) const;
  boost::asio::awaitable<std::optional<std::string>> process_batch(const std::vector<RequestEntry>& entries,
                                                                   RequestContext& context) const;
  bool tracing() const;

  MethodTable methods_;
  std::size_t max_response_size_;
  std::size_t max_batch_entries_;
  CallLoggerSettings logger_;
};

}  // namespace platform::jsonrpc
