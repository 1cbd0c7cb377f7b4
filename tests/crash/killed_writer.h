// The writer round the redo-log crash programs share: a child process (this program, started
// again as "child") commits marks and writes each acknowledged one to a pipe; the parent kills it
// with SIGKILL once it has seen enough of them.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

namespace lumivale::crash {

// (round, transaction, sequence) of one acknowledged commit.
using Mark = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

enum class RoundEnd { kKilled, kEndedOnItsOwn, kNoPipe };

struct Round {
  RoundEnd end = RoundEnd::kNoPipe;
  std::size_t acknowledged = 0;  // lines read from the child this round
};

// Execs `self child DB ROUND FD SAVE`, adds every "round tx seq" line the child writes to
// `acked`, and kills the child once `target` lines arrived. Everything the child needs is formed
// before the fork: it only execs.
inline Round run_killed_writer(const char* self, const std::filesystem::path& db_path, int round,
                               bool save, std::size_t target, std::set<Mark>& acked) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const std::string fd_text = std::to_string(fds[1]);
  const std::string round_text = std::to_string(round);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::execl(self, self, "child", db_path.c_str(), round_text.c_str(), fd_text.c_str(),
            save ? "1" : "0", static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  ::close(fds[1]);
  std::size_t count = 0;
  std::string pending;
  char buf[4096];
  bool killed = false;
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      long long r, t, s;
      if (std::sscanf(pending.c_str(), "%lld %lld %lld", &r, &t, &s) == 3) {
        acked.emplace(r, t, s);
        ++count;
      }
      pending.erase(0, nl + 1);
    }
    if (!killed && count >= target) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed || !WIFSIGNALED(status)) {
    std::fprintf(stderr, "round %d: child ended on its own (status %d)\n", round, status);
    return {RoundEnd::kEndedOnItsOwn, count};
  }
  return {RoundEnd::kKilled, count};
}

}  // namespace lumivale::crash
