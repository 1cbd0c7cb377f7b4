// Lock and crash test of the registry, outside any test framework so that no thread exists when
// it forks. A child (this program again, as "child") opens a data directory in per-commit mode,
// which locks every file it serves, and commits 1,000 nodes to the default database, which has
// no file yet. While it runs, opening the same directory here fails on the default database's
// lock; after the child is killed with SIGKILL, the directory opens again with all 1,000 nodes
// (replayed from the redo log), and once released no lock file is left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "platform/random.h"
#include "server/registry/data_directory.h"

namespace {

using namespace lumivale;
namespace fs = std::filesystem;
constexpr int kCommits = 1000;

int child(const fs::path& dir, int out_fd) {
  auto opened = server::registry::open_databases(dir, "lumivale", std::nullopt);
  auto handle = opened.registry->default_database();
  for (int i = 0; i < kCommits; ++i) {
    core::WriteTx tx = handle->graph().begin_write();
    tx.create_node({"C"}, {});
    tx.commit();
    handle->set_modified();
  }
  if (::write(out_fd, "done\n", 5) != 5) std::_Exit(3);
  for (;;) ::pause();
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "FAIL: %s\n", message.c_str());
  std::exit(1);
}

bool lock_files_left(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().ends_with(".lmvb.lock")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "child") {
    return child(argv[2], std::atoi(argv[3]));
  }
  const fs::path dir = fs::temp_directory_path() /
                       ("lumivale-registry-kill-" + std::to_string(platform::os_random_u64()));
  fs::create_directories(dir);
  ::setenv("LUMIVALE_DURABILITY", "wal", 1);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    ::execl("/proc/self/exe", argv[0], "child", dir.c_str(), fd.c_str(), nullptr);
    std::_Exit(4);
  }
  ::close(pipe_fds[1]);
  char buffer[8] = {};
  if (::read(pipe_fds[0], buffer, 5) != 5 || std::string(buffer) != "done\n") {
    fail("the child did not finish its commits");
  }

  // A second opener of the directory is refused on the default database's lock.
  const std::string path = (dir / "lumivale.lmvb").string();
  try {
    server::registry::open_databases(dir, "lumivale", std::nullopt);
    fail("the directory opened while another process serves it");
  } catch (const server::registry::RegistryError& e) {
    const std::string expected =
        "default database 'lumivale' at " + path + " cannot be opened: database is locked: " + path;
    if (e.what() != expected) fail(std::string("refusal: ") + e.what());
  }

  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  {
    auto opened = server::registry::open_databases(dir, "lumivale", std::nullopt);
    const std::uint64_t nodes = opened.registry->default_database()->node_count();
    if (nodes != kCommits)
      fail("after the kill the default database holds " + std::to_string(nodes));
    opened.registry->save_all();
  }
  if (lock_files_left(dir)) fail("a lock file is left after the registry was released");
  {
    ::unsetenv("LUMIVALE_DURABILITY");
    auto opened = server::registry::open_databases(dir, "lumivale", std::nullopt);
    if (opened.registry->default_database()->node_count() != kCommits) fail("saved file");
  }
  fs::remove_all(dir);
  std::printf("registry_lock_kill: ok\n");
  return 0;
}
