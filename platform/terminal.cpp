#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumivale::platform {
namespace {

// The guard's state lives in plain globals so that the signal handlers can reach it.
std::atomic<bool> g_active{false};
int g_fd = -1;
termios g_saved{};
termios g_raw{};
int g_wake[2] = {-1, -1};

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_old[sizeof kSignals / sizeof kSignals[0]]{};

std::size_t signal_slot(int signo) {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signo) return i;
  }
  return 0;
}

void wake() {
  const char b = 'w';
  [[maybe_unused]] ssize_t n = ::write(g_wake[1], &b, 1);
}

extern "C" void on_terminal_signal(int signo) {
  const int saved_errno = errno;
  switch (signo) {
    case SIGWINCH:
      wake();
      break;
    case SIGCONT:
      if (g_active.load()) ::tcsetattr(g_fd, TCSADRAIN, &g_raw);
      wake();
      break;
    case SIGTSTP: {
      ::tcsetattr(g_fd, TCSADRAIN, &g_saved);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigemptyset(&dfl.sa_mask);
      struct sigaction ours {};
      ::sigaction(SIGTSTP, &dfl, &ours);
      sigset_t set;
      ::sigemptyset(&set);
      ::sigaddset(&set, SIGTSTP);
      ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(SIGTSTP);  // stops here until SIGCONT
      ::sigaction(SIGTSTP, &ours, nullptr);
      // Back in raw mode also when the stop was discarded (a process group without a shell
      // that does job control is never stopped).
      if (g_active.load()) ::tcsetattr(g_fd, TCSADRAIN, &g_raw);
      wake();
      break;
    }
    default: {  // SIGTERM, SIGHUP: leave the terminal as it was found, then let the signal act
      ::tcsetattr(g_fd, TCSADRAIN, &g_saved);
      ::sigaction(signo, &g_old[signal_slot(signo)], nullptr);
      ::raise(signo);
      break;
    }
  }
  errno = saved_errno;
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<WindowSize> window_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return WindowSize{ws.ws_col, ws.ws_row == 0 ? 24 : ws.ws_row};
}

std::unique_ptr<RawTerminal> RawTerminal::enter(int in_fd) {
  if (::isatty(in_fd) != 1) return nullptr;
  bool expected = false;
  if (!g_active.compare_exchange_strong(expected, true)) {
    throw std::logic_error("the terminal is already in raw mode");
  }
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0 || ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_active.store(false);
    return nullptr;
  }
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_fd = in_fd;
  g_saved = saved;
  g_raw = raw;
  struct sigaction sa {};
  sa.sa_handler = on_terminal_signal;
  ::sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &sa, &g_old[i]);
  }
  if (::tcsetattr(in_fd, TCSADRAIN, &raw) != 0) {
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      ::sigaction(kSignals[i], &g_old[i], nullptr);
    }
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    g_active.store(false);
    return nullptr;
  }
  return std::unique_ptr<RawTerminal>(new RawTerminal(in_fd));
}

RawTerminal::~RawTerminal() {
  ::tcsetattr(fd_, TCSADRAIN, &g_saved);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &g_old[i], nullptr);
  }
  ::close(g_wake[0]);
  ::close(g_wake[1]);
  g_wake[0] = g_wake[1] = -1;
  g_active.store(false);
}

TerminalEvent RawTerminal::read(int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {TerminalEvent::Kind::kError, 0, std::strerror(errno)};
    }
    if (n == 0) return {TerminalEvent::Kind::kTimeout, 0, {}};
    if ((fds[1].revents & POLLIN) != 0) {
      char drain[64];
      while (::read(g_wake[0], drain, sizeof drain) > 0) {
      }
      return {TerminalEvent::Kind::kRedraw, 0, {}};
    }
    unsigned char b = 0;
    const ssize_t got = ::read(fd_, &b, 1);
    if (got == 1) return {TerminalEvent::Kind::kByte, b, {}};
    if (got == 0) return {TerminalEvent::Kind::kEnd, 0, {}};
    if (errno == EINTR || errno == EAGAIN) continue;
    return {TerminalEvent::Kind::kError, 0, std::strerror(errno)};
  }
}

bool RawTerminal::input_pending() const {
  pollfd fd{fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

void RawTerminal::suspend() { ::raise(SIGTSTP); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace lumivale::platform
