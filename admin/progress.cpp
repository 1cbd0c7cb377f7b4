// Spinner drawing: one line rewritten in place with a carriage return and erase-line.
#include "admin/progress.h"

#include <cinttypes>

#include "platform/console.h"

namespace lumivale::admin {
namespace {

constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr unsigned kFrameCount = sizeof(kFrames) / sizeof(kFrames[0]);

}  // namespace

Progress::Progress(std::FILE* stream)
    : stream_(stream), draw_(stream == stderr && platform::stderr_is_terminal()) {}

void Progress::line(std::string_view text) {
  if (draw_ && showing_ != nullptr) std::fputs("\r\x1b[2K", stream_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  if (draw_ && showing_ != nullptr) showing_->draw();
  std::fflush(stream_);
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

}  // namespace lumivale::admin
