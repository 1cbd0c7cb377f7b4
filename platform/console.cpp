#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace lumivale::platform {
namespace {

// The signal handler may only write to a pipe; the hook's thread reads it.
std::atomic<int> g_pipe_write{-1};

extern "C" void on_signal(int signo) {
  int saved = errno;
  int fd = g_pipe_write.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

struct StopHook::State {
  int pipe_fds[2] = {-1, -1};
  struct sigaction old_int {}, old_term {};
  std::atomic<int> received{0};
  std::thread thread;
};

StopHook::StopHook(std::function<void(int)> on_stop) : state_(std::make_unique<State>()) {
  if (::pipe2(state_->pipe_fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create stop pipe");
  }
  int expected = -1;
  if (!g_pipe_write.compare_exchange_strong(expected, state_->pipe_fds[1])) {
    ::close(state_->pipe_fds[0]);
    ::close(state_->pipe_fds[1]);
    throw std::logic_error("a stop hook is already installed");
  }
  State* st = state_.get();
  st->thread = std::thread([st, on_stop = std::move(on_stop)] {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = ::read(st->pipe_fds[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0 is the hook's own "quit"
      st->received.fetch_add(1);
      on_stop(static_cast<int>(b));
    }
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &state_->old_int);
  ::sigaction(SIGTERM, &sa, &state_->old_term);
}

StopHook::~StopHook() {
  ::sigaction(SIGINT, &state_->old_int, nullptr);
  ::sigaction(SIGTERM, &state_->old_term, nullptr);
  unsigned char quit = 0;
  [[maybe_unused]] ssize_t n = ::write(state_->pipe_fds[1], &quit, 1);
  if (state_->thread.joinable()) state_->thread.join();
  g_pipe_write.store(-1);
  ::close(state_->pipe_fds[0]);
  ::close(state_->pipe_fds[1]);
}

int StopHook::received() const { return state_->received.load(); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void ignore_file_size_limit_signal() { ::signal(SIGXFSZ, SIG_IGN); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::size_t> terminal_columns() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return static_cast<std::size_t>(ws.ws_col);
}

}  // namespace lumivale::platform
