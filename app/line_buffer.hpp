// The last lines of the node's own log output, kept in memory for the window's console, which
// also writes its own lines into it. Bounded by a number of lines: with a limit L, a write keeps
// at most L - 1 lines, dropping whole lines from the oldest end.
//
// `LineBuffer` is a shared handle (copies share one buffer); `LineBufferWriter` refers to a
// buffer without keeping it alive and drops what it is given once the buffer is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/error/error.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::line_buffer {

// A write of bytes that are not UTF-8; the buffer is unchanged.
class InvalidData : public platform::Error {
 public:
  // `utf8_error` says where the text stops being UTF-8.
  explicit InvalidData(const std::string& utf8_error);
  std::error_code code() const noexcept { return std::make_error_code(std::errc::illegal_byte_sequence); }
};

struct LineBufferInner {
  std::optional<std::size_t> line_limit;
  // One length per kept line, oldest first; each includes the line's line feed.
  std::deque<std::size_t> line_lengths;
  // The kept lines from `start` on, in one contiguous string; dropped lines only move `start`,
  // and the bytes are moved down once the dropped part outgrows the kept one.
  std::string storage;
  std::size_t start = 0;
  // Counts the appends: a reader that keeps something computed from the text knows when it is
  // stale.
  std::uint64_t version = 0;

  std::string_view text() const { return std::string_view(storage).substr(start); }
  // Appends `piece` (valid UTF-8) and drops the oldest lines beyond the limit.
  void append(std::string_view piece);
};

class LineBuffer {
 public:
  // The kept text seen through the buffer's shared lock, held as long as the guard lives.
  class ReadGuard {
   public:
    std::string_view str() const { return text_; }
    // Changes with every write that changed the text.
    std::uint64_t version() const { return version_; }

   private:
    friend class LineBuffer;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, std::string_view text, std::uint64_t version)
        : lock_(std::move(lock)), text_(text), version_(version) {}
    std::shared_lock<std::shared_mutex> lock_;
    std::string_view text_;
    std::uint64_t version_;
  };

  // An empty buffer; the program sets a limit of 4096.
  explicit LineBuffer(std::optional<std::size_t> line_limit);

  // All kept lines, oldest first, the open last line included; never copies.
  ReadGuard as_str() const;

 private:
  friend class LineBufferWriter;
  struct Shared {
    mutable std::shared_mutex mutex;
    LineBufferInner inner;
  };
  std::shared_ptr<Shared> shared_;
};

class LineBufferWriter {
 public:
  explicit LineBufferWriter(const LineBuffer& buffer) : shared_(buffer.shared_) {}

  // Appends `bytes`: a first piece continues an open last line, every line feed ends a line.
  // Returns the whole length, also when the buffer is gone (nothing is written then). Throws
  // InvalidData for bytes that are not UTF-8.
  std::size_t write(std::string_view bytes) const;
  // The same; an empty string does nothing.
  void write_all(std::string_view bytes) const { write(bytes); }
  // Formats the arguments and appends the text as one write.
  template <class... Args>
  void write_fmt(fmt::format_string<Args...> format, Args&&... args) const {
    write_all(fmt::format(format, std::forward<Args>(args)...));
  }
  // Nothing is held back: does nothing.
  void flush() const {}

 private:
  std::weak_ptr<LineBuffer::Shared> shared_;
};

// The log output into a buffer: each event as its compact line with a line feed. An event the
// buffer cannot take is dropped; nothing is thrown into the logger. Every event is accepted: the
// dispatcher in front of it filters.
class LineBufferSink : public platform::log::Sink {
 public:
  explicit LineBufferSink(LineBufferWriter writer) : writer_(std::move(writer)) {}
  bool enabled(platform::log::Level, std::string_view) const override { return true; }
  void write(const platform::log::Event& event) override;

 private:
  LineBufferWriter writer_;
};

}  // namespace quorvel_node::line_buffer
