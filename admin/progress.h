// Progress on standard error: a spinner line that shows the time since it started and a message,
// redrawn only when the message changes, or a bar of bytes done out of a length. Lines printed
// through the facility go above a showing spinner or bar. When standard error is not a terminal
// neither draws anything while printed lines still appear.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace lumivale::admin {

class Progress {
 public:
  // Draws when `stream` is a terminal (standard error by default).
  explicit Progress(std::FILE* stream = stderr);
  Progress(std::FILE* stream, bool draw) : stream_(stream), draw_(draw) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Prints one line (a line end is added), clearing and redrawing a spinner that is showing.
  void line(std::string_view text);

  bool draws() const { return draw_; }

  // A spinner in the template "{spinner:.green} [{elapsed_precise}] {msg}", empty message at
  // first. One spinner shows at a time; a finished one stays on screen with its last message.
  class Spinner;
  class Bar;

  class Spinner {
   public:
    explicit Spinner(Progress& progress);
    ~Spinner();
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    void set_message(std::string message);
    void finish_with_message(std::string message);

   private:
    friend class Progress;
    void draw();

    Progress& progress_;
    std::chrono::steady_clock::time_point start_;
    std::string message_;
    unsigned frame_ = 0;
    bool finished_ = false;
  };

  // A bar in the template "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}]
  // {bytes}/{total_bytes} {msg}" with the characters "=>-": 40 columns, "=" for the part done,
  // ">" at its head, "-" for the rest. A new message redraws at once; a new position at most every
  // tenth of a second.
  class Bar {
   public:
    Bar(Progress& progress, std::uint64_t length);
    ~Bar();
    Bar(const Bar&) = delete;
    Bar& operator=(const Bar&) = delete;

    void set_position(std::uint64_t position);
    void set_message(std::string message);
    // Removes the bar from the screen; lines printed after it take its place.
    void finish_and_clear();

    std::uint64_t position() const { return position_; }
    const std::string& message() const { return message_; }

   private:
    friend class Progress;
    void draw();

    Progress& progress_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    std::string message_;
    unsigned frame_ = 0;
  };

 private:
  void redraw();

  std::FILE* stream_;
  bool draw_;
  Spinner* showing_ = nullptr;
  Bar* showing_bar_ = nullptr;
};

}  // namespace lumivale::admin
