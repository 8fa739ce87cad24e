/*
 * Writes log events to one file per UTC day through a bounded queue and a background thread. An
 * emitting thread formats its line in `DailyFileSink::write` and pushes it; the writer loops in
 * `run`, takes what is queued as a batch, and `write_line` switches files when a line's day
 * differs from the open file's. Sink, guard and thread share one `Shared`, which lives until the
 * last of them lets go. To end, `WriterGuard` sets the shutdown flag, the writer drains the queue
 * and reports `done`, and the guard joins it.
 */
#include "platform/log/daily_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include "platform/error/texts.hpp"

namespace platform::log {

// Flooring to whole seconds keeps a time just before midnight on its own day:
// 2025-03-01T23:59:59.999999Z becomes 23:59:59 and gives "2025-03-01.log". `tm_year` counts from
// 1900 and `tm_mon` from 0, hence 125 + 1900 and 2 + 1.
std::string daily_file_name(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool LineQueue::try_push(Line line) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_queued_ || lines_.size() >= capacity_) return false;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

bool LineQueue::request_shutdown(std::chrono::milliseconds wait) {
  bool queued;
  {
    std::unique_lock lock(mutex_);
    // The request takes a place in the queue like a line. Without room it is still made, so the
    // writer ends once it has drained the queue; only the report differs.
    queued = room_.wait_for(lock, wait, [&] { return lines_.size() < capacity_; });
    shutdown_queued_ = true;
  }
  ready_.notify_one();
  return queued;
}

std::deque<LineQueue::Line> LineQueue::take(bool& shutdown) {
  std::deque<Line> batch;
  {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !lines_.empty() || shutdown_queued_; });
    // The swap empties the queue in one short step, so emitters are not held up while the batch is
    // written. The flag is read under the same lock, and `try_push` refuses lines once it is set,
    // so a batch that comes with `shutdown` is the last one.
    batch.swap(lines_);
    shutdown = shutdown_queued_;
  }
  room_.notify_all();
  return batch;
}

namespace {

constexpr platform::TextTable<FileError::Kind, 3> kDailyFileTexts({
    {FileError::Kind::CreateDirectory, "Failed to create log directory `{}`: {}"},
    {FileError::Kind::Open, "Failed to open log file `{}`: {}"},
    {FileError::Kind::Metadata, "Failed to read metadata of log file `{}`: {}"},
});

struct OpenFile {
  std::FILE* file = nullptr;
  std::string name;
  ~OpenFile() {
    if (file) std::fclose(file);
  }
};

std::string os_error(int error) { return std::strerror(error); }

// Opens `directory/name` for appending and reads its metadata.
std::FILE* open_day(const std::filesystem::path& directory, const std::string& name) {
  const auto path = directory / name;
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) throw FileError(FileError::Kind::Open, path, os_error(errno));
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0) {
    // Saved first, because `fclose` may overwrite `errno`.
    const int error = errno;
    std::fclose(file);
    throw FileError(FileError::Kind::Metadata, path, os_error(error));
  }
  return file;
}

}  // namespace

FileError::FileError(Kind kind, const std::filesystem::path& path, std::string_view reason)
    : Error(kDailyFileTexts.format(kind, {path.string(), reason})), kind_(kind) {}

// `current` needs no lock: `open` fills it before the thread starts, and from then on the writer
// alone uses it.
struct DailyFileSink::Shared {
  Shared(std::filesystem::path directory, std::size_t capacity) : directory(std::move(directory)), queue(capacity) {}

  std::filesystem::path directory;
  LineQueue queue;
  OpenFile current;
  std::thread writer;
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;

  void run() {
    for (;;) {
      bool shutdown = false;
      auto batch = queue.take(shutdown);
      for (auto& line : batch) write_line(line);
      if (current.file) std::fflush(current.file);
      if (shutdown) break;
    }
    {
      std::lock_guard lock(done_mutex);
      done = true;
    }
    done_cv.notify_all();
  }

  void write_line(const LineQueue::Line& line) {
    const std::string name = daily_file_name(line.time);
    if (name != current.name) {
      // The first line of a new UTC day opens that day's file.
      std::FILE* next = nullptr;
      // A failed open leaves `current` as it was and drops this line; the next line of that day
      // tries again.
      try {
        next = open_day(directory, name);
      } catch (const FileError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return;
      }
      if (current.file) std::fclose(current.file);
      current.file = next;
      current.name = name;
    }
    std::fwrite(line.text.data(), 1, line.text.size(), current.file);
  }
};

std::pair<std::shared_ptr<DailyFileSink>, WriterGuard> DailyFileSink::open(std::filesystem::path directory,
                                                                           Level level, std::size_t capacity,
                                                                           std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) throw FileError(FileError::Kind::CreateDirectory, directory, ec.message());
  auto shared = std::make_shared<Shared>(directory, capacity);
  shared->current.name = daily_file_name(now);
  shared->current.file = open_day(directory, shared->current.name);
  try {
    // The lambda's own reference keeps `Shared` alive for a detached writer, even after sink and
    // guard are gone.
    shared->writer = std::thread([shared] { shared->run(); });
  } catch (const std::system_error& e) {
    platform::fatal(std::string("Failed to start the log-file writer thread: ") + e.what());
  }
  return {std::shared_ptr<DailyFileSink>(new DailyFileSink(shared, level)), WriterGuard(shared)};
}

void DailyFileSink::write(const Event& event) {
  std::string text = format_compact(event, false);
  text += '\n';
  shared_->queue.try_push({event.time, std::move(text)});
}

WriterGuard::~WriterGuard() {
  // Empty after a move, as when `open` moves the guard into the pair it returns.
  if (!shared_) return;
  if (!shared_->queue.request_shutdown(std::chrono::milliseconds(100))) {
    std::fputs("Failed to send shutdown signal to logging worker. Error: Timeout(Shutdown)\n", stdout);
    std::fflush(stdout);
  }
  bool finished;
  {
    std::unique_lock lock(shared_->done_mutex);
    // `std::thread` has no join with a time limit, so the wait is on `done`; once that is set,
    // `join` has just the thread's last steps to wait for.
    finished = shared_->done_cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->done; });
  }
  // A writer that did not finish in time is left to end with the process; it keeps what it uses.
  if (finished) {
    shared_->writer.join();
  } else {
    shared_->writer.detach();
  }
}

}  // namespace platform::log
