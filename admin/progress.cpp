// Spinner drawing: one line rewritten in place with a carriage return and erase-line.
#include "admin/progress.h"

#include <cinttypes>

#include "platform/console.h"

namespace lumivale::admin {
namespace {

constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr unsigned kFrameCount = sizeof(kFrames) / sizeof(kFrames[0]);

std::string hh_mm_ss(std::chrono::steady_clock::duration since) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64,
                static_cast<std::int64_t>(s / 3600), static_cast<std::int64_t>(s / 60 % 60),
                static_cast<std::int64_t>(s % 60));
  return buf;
}

// Binary units with two decimals above a KiB, as "7.58 MiB".
std::string byte_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " B", bytes);
    return buf;
  }
  double v = static_cast<double>(bytes) / 1024;
  unsigned unit = 0;
  while (v >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    v /= 1024;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.2f %s", v, kUnits[unit]);
  return buf;
}

constexpr unsigned kBarWidth = 40;
constexpr auto kPositionRedraw = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(std::FILE* stream)
    : stream_(stream), draw_(stream == stderr && platform::stderr_is_terminal()) {}

void Progress::line(std::string_view text) {
  const bool shown = draw_ && (showing_ != nullptr || showing_bar_ != nullptr);
  if (shown) std::fputs("\r\x1b[2K", stream_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  if (shown) redraw();
  std::fflush(stream_);
}

void Progress::redraw() {
  if (showing_ != nullptr) showing_->draw();
  if (showing_bar_ != nullptr) showing_bar_->draw();
}

Progress::Spinner::Spinner(Progress& progress)
    : progress_(progress), start_(std::chrono::steady_clock::now()) {
  if (progress_.draw_) {
    progress_.showing_ = this;
    draw();
  }
}

Progress::Spinner::~Spinner() {
  if (progress_.showing_ == this) {
    // Left without finishing (the run failed): the line ends where it is.
    std::fputc('\n', progress_.stream_);
    std::fflush(progress_.stream_);
    progress_.showing_ = nullptr;
  }
}

void Progress::Spinner::draw() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
  const char* frame = finished_ ? "✔" : kFrames[frame_++ % kFrameCount];
  std::fprintf(progress_.stream_, "\r\x1b[2K\x1b[32m%s\x1b[0m [%02" PRId64 ":%02" PRId64
               ":%02" PRId64 "] %s",
               frame, static_cast<std::int64_t>(elapsed / 3600),
               static_cast<std::int64_t>(elapsed / 60 % 60), static_cast<std::int64_t>(elapsed % 60),
               message_.c_str());
  std::fflush(progress_.stream_);
}

void Progress::Spinner::set_message(std::string message) {
  message_ = std::move(message);
  if (progress_.showing_ == this) draw();
}

void Progress::Spinner::finish_with_message(std::string message) {
  message_ = std::move(message);
  finished_ = true;
  if (progress_.showing_ == this) {
    draw();
    std::fputc('\n', progress_.stream_);
    std::fflush(progress_.stream_);
    progress_.showing_ = nullptr;
  }
}

Progress::Bar::Bar(Progress& progress, std::uint64_t length)
    : progress_(progress), start_(std::chrono::steady_clock::now()), drawn_(start_),
      length_(length) {
  if (progress_.draw_) {
    progress_.showing_bar_ = this;
    draw();
  }
}

Progress::Bar::~Bar() {
  if (progress_.showing_bar_ == this) {
    // Left without finishing (the run failed): the line ends where it is.
    std::fputc('\n', progress_.stream_);
    std::fflush(progress_.stream_);
    progress_.showing_bar_ = nullptr;
  }
}

void Progress::Bar::draw() {
  const auto now = std::chrono::steady_clock::now();
  drawn_ = now;
  unsigned done = kBarWidth;
  if (length_ != 0 && position_ < length_) {
    done = static_cast<unsigned>(static_cast<double>(position_) / static_cast<double>(length_) *
                                 kBarWidth);
  }
  std::string bar(done, '=');
  if (done < kBarWidth) {
    bar += '>';
    bar.append(kBarWidth - done - 1, '-');
  }
  // The filled part cyan, the rest blue.
  const std::string coloured = "\x1b[36m" + bar.substr(0, done) + "\x1b[34m" + bar.substr(done) +
                               "\x1b[0m";
  std::fprintf(progress_.stream_, "\r\x1b[2K\x1b[32m%s\x1b[0m [%s] [%s] %s/%s %s",
               kFrames[frame_++ % kFrameCount], hh_mm_ss(now - start_).c_str(), coloured.c_str(),
               byte_size(position_).c_str(), byte_size(length_).c_str(), message_.c_str());
  std::fflush(progress_.stream_);
}

void Progress::Bar::set_position(std::uint64_t position) {
  position_ = position;
  if (progress_.showing_bar_ == this &&
      std::chrono::steady_clock::now() - drawn_ >= kPositionRedraw) {
    draw();
  }
}

void Progress::Bar::set_message(std::string message) {
  if (message == message_) return;
  message_ = std::move(message);
  if (progress_.showing_bar_ == this) draw();
}

void Progress::Bar::finish_and_clear() {
  if (progress_.showing_bar_ == this) {
    std::fputs("\r\x1b[2K", progress_.stream_);
    std::fflush(progress_.stream_);
    progress_.showing_bar_ = nullptr;
  }
}

}  // namespace lumivale::admin
