/*
 * Keeps a bounded tail of text in one string beside a queue of line lengths. Writers validate
 * their bytes, take the exclusive lock and append; readers hold the shared lock for as long as
 * they look at the text. The lengths must always add up to the kept text, because dropping a line
 * moves `start` by its length.
 */
#include "app/line_buffer.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/codec/codec.hpp"

namespace quorvel_node::line_buffer {

InvalidData::InvalidData(const std::string& utf8_error) : platform::Error("stream did not contain valid UTF-8: " + utf8_error) {}

void LineBufferInner::append(std::string_view input) {
  ++version;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t feed = input.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? input.size() : feed + 1;
    const std::string_view piece = input.substr(pos, end - pos);
    const std::string_view kept = text();
    // An open last line grows instead of adding an entry. Testing for empty text first also
    // protects `back()` when every line has been dropped.
    if (!kept.empty() && kept.back() != '\n') {
      line_lengths.back() += piece.size();
    } else {
      line_lengths.push_back(piece.size());
    }
    storage.append(piece);
    pos = end;
  }
  if (line_limit) {
    // With limit 2, "a\n" then "b" gives lengths 2 and 1; two entries reach the limit, so "a\n"
    // goes and "b" stays. The test for an empty queue ends the loop for a limit of 0.
    while (!line_lengths.empty() && line_lengths.size() >= *line_limit) {
      start += line_lengths.front();
      line_lengths.pop_front();
    }
  }
  // Dropped bytes are reclaimed once they outgrow the kept ones, so each byte moves a bounded
  // number of times.
  if (start > 0 && start >= storage.size() - start) {
    storage.erase(0, start);
    start = 0;
  }
}

LineBuffer::LineBuffer(std::optional<std::size_t> line_limit) : shared_(std::make_shared<Shared>()) {
  shared_->inner.line_limit = line_limit;
}

// Writers wait while the guard lives, so a thread must release it before writing to the same
// buffer.
LineBuffer::ReadGuard LineBuffer::as_str() const {
  std::shared_lock lock(shared_->mutex);
  const std::string_view text = shared_->inner.text();
  return ReadGuard(std::move(lock), text, shared_->inner.version);
}

std::size_t LineBufferWriter::write(std::string_view bytes) const {
  if (bytes.empty()) return 0;
  const std::shared_ptr<LineBuffer::Shared> shared = shared_.lock();
  if (!shared) return bytes.size();
  // Each write is checked whole and before the lock, so a character split over two writes is
  // refused.
  if (auto bad = platform::codec::validate_utf8(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
    throw InvalidData(bad->text());
  }
  std::unique_lock lock(shared->mutex);
  shared->inner.append(bytes);
  return bytes.size();
}

void LineBufferSink::write(const platform::log::Event& event) {
  try {
    std::string line = platform::log::format_compact(event);
    line += '\n';
    writer_.write_all(line);
  } catch (...) {
    // A line the buffer cannot take is lost; logging goes on.
  }
}

}  // namespace quorvel_node::line_buffer
