// The daily log file: one file per UTC day (`YYYY-MM-DD.log`) in a directory, appended to, written
// by a thread of its own. Emitting threads only put compact lines into a bounded queue and never
// wait for the disk: when the queue is full, new lines are dropped.
#pragma once

#include "platform/error/error.hpp"
#include "platform/log/log.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::log {

inline constexpr std::size_t kFileQueueCapacity = 128'000;

// The daily file's failures; the text names the path and the system's reason.
class FileError : public platform::Error {
 public:
  enum class Kind { CreateDirectory, Open, Metadata };

  FileError(Kind kind, const std::filesystem::path& path, std::string_view reason);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// "2025-03-01.log" for any time on that UTC day.
std::string daily_file_name(std::chrono::system_clock::time_point time);

// The bounded queue between emitting threads and the writer.
class LineQueue {
 public:
  struct Line {
    std::chrono::system_clock::time_point time;  // picks the day's file
    std::string text;                             // with its line break
  };

  explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues `line` without waiting; false (the line is dropped) when full or shut down.
  bool try_push(Line line);
  // Asks the writer to finish once it has written what is queued, waiting at most `wait` for room
  // for the request; false when there was none (the writer is asked all the same).
  bool request_shutdown(std::chrono::milliseconds wait);
  // Waits for lines or the shutdown request; returns what is queued. `shutdown` is set once the
  // request has been taken (the lines before it come with it).
  std::deque<Line> take(bool& shutdown);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Line> lines_;
  bool shutdown_queued_ = false;
};

class WriterGuard;

// Sink for the daily file: events at `level` or less verbose.
class DailyFileSink : public Sink {
 public:
  // Creates `directory` (with its parents) and opens the file of `now`'s day, then starts the
  // writer thread. Throws FileError when the directory or the file cannot be made or read.
  // The returned guard ends the writer thread (see WriterGuard).
  static std::pair<std::shared_ptr<DailyFileSink>, WriterGuard> open(
      std::filesystem::path directory, Level level, std::size_t capacity = kFileQueueCapacity,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  bool enabled(Level level, std::string_view) const override { return level <= level_; }
  void write(const Event& event) override;

  struct Shared;

 private:
  DailyFileSink(std::shared_ptr<Shared> shared, Level level) : shared_(std::move(shared)), level_(level) {}
  std::shared_ptr<Shared> shared_;
  Level level_;
};

// Held by `main` until it returns. Releasing it asks the writer thread to finish: the request waits
// at most 100 ms for room in the queue (else "Failed to send shutdown signal to logging worker.
// Error: Timeout(Shutdown)" is printed on standard output), then at most 1 s for the thread to
// write what is queued.
class WriterGuard {
 public:
  WriterGuard(WriterGuard&&) noexcept = default;
  WriterGuard& operator=(WriterGuard&&) = delete;
  ~WriterGuard();

 private:
  friend class DailyFileSink;
  explicit WriterGuard(std::shared_ptr<DailyFileSink::Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<DailyFileSink::Shared> shared_;
};

}  // namespace platform::log
