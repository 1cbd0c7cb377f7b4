// Progress on standard error: a spinner line that shows the time since it started and a message,
// redrawn only when the message changes. Lines printed through the facility go above a showing
// spinner. When standard error is not a terminal the spinners draw nothing while printed lines
// still appear.
#pragma once

#include <chrono>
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

 private:
  std::FILE* stream_;
  bool draw_;
  Spinner* showing_ = nullptr;
};

}  // namespace lumivale::admin
