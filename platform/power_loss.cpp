#include "platform/power_loss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"

namespace lumivale::platform {
namespace power_loss_detail {
std::atomic<bool> installed{false};
}  // namespace power_loss_detail

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kSector = 512;

struct DataOp {
  bool resize = false;
  bool only_grow = false;
  std::uint64_t offset = 0;  // write offset, or the new size
  std::string bytes;
};

struct Inode {
  std::string durable;
  std::vector<DataOp> pending;
};

// A change to a directory entry; it survives only with every earlier one (the file system
// journals them in order).
struct DirOp {
  enum Kind { kLink, kUnlink, kRename } kind;
  std::string from;
  std::string to;
  std::uint64_t id = 0;
};

struct Model {
  PowerLossPlan plan;
  std::string root;
  std::uint64_t operations = 0;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Inode> inodes;         // by model id
  std::map<ino_t, std::uint64_t> live;           // system inode -> model id
  std::map<std::string, std::uint64_t> durable;  // root-relative name -> model id
  std::vector<DirOp> dir_pending;
};

std::mutex g_mutex;
Model* g_model = nullptr;

// Absolute, normal, without a trailing separator.
std::string normal(const fs::path& p) {
  std::string s = fs::absolute(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> relative(const Model& m, const fs::path& p) {
  const std::string abs = normal(p);
  if (abs.size() <= m.root.size() || abs.compare(0, m.root.size(), m.root) != 0 ||
      abs[m.root.size()] != '/') {
    return std::nullopt;
  }
  return abs.substr(m.root.size() + 1);
}

std::string parent_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::optional<ino_t> inode_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st.st_ino;
}

std::optional<ino_t> inode_of_path(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

Inode* inode_for_fd(Model& m, int fd) {
  auto ino = inode_of_fd(fd);
  if (!ino) return nullptr;
  auto it = m.live.find(*ino);
  return it == m.live.end() ? nullptr : &m.inodes[it->second];
}

void apply_data(std::string& content, const DataOp& op) {
  if (op.resize) {
    if (!op.only_grow || op.offset > content.size()) content.resize(op.offset, '\0');
    return;
  }
  if (op.offset + op.bytes.size() > content.size()) content.resize(op.offset + op.bytes.size());
  std::memcpy(content.data() + op.offset, op.bytes.data(), op.bytes.size());
}

void apply_dir(std::map<std::string, std::uint64_t>& names, const DirOp& op) {
  switch (op.kind) {
    case DirOp::kLink:
      names[op.to] = op.id;
      break;
    case DirOp::kUnlink:
      names.erase(op.to);
      break;
    case DirOp::kRename:
      names.erase(op.from);
      names[op.to] = op.id;
      break;
  }
}

bool keep(const Model& m, std::mt19937_64& rng) {
  switch (m.plan.keep) {
    case PowerLossKeep::kAll:
      return true;
    case PowerLossKeep::kNone:
      return false;
    case PowerLossKeep::kRandom:
      return (rng() & 1) != 0;
  }
  return false;
}

// What the disk holds after the cut, written under the plan's image directory.
void write_image(Model& m) {
  std::mt19937_64 rng(m.plan.seed * 0x9e3779b97f4a7c15ULL + 1);
  auto names = m.durable;
  std::size_t kept_dir = 0;
  if (m.plan.keep == PowerLossKeep::kAll) kept_dir = m.dir_pending.size();
  if (m.plan.keep == PowerLossKeep::kRandom) kept_dir = rng() % (m.dir_pending.size() + 1);
  for (std::size_t i = 0; i < kept_dir; ++i) apply_dir(names, m.dir_pending[i]);

  fs::remove_all(m.plan.image);
  fs::create_directories(m.plan.image);
  for (const auto& entry : fs::recursive_directory_iterator(m.root)) {
    if (entry.is_directory()) {
      fs::create_directories(m.plan.image / fs::relative(entry.path(), m.root));
    }
  }
  for (const auto& [name, id] : names) {
    const Inode& inode = m.inodes[id];
    std::string content = inode.durable;
    for (const DataOp& op : inode.pending) {
      if (!keep(m, rng)) continue;
      if (op.resize || m.plan.keep != PowerLossKeep::kRandom || rng() % 4 != 0) {
        apply_data(content, op);
        continue;
      }
      // A torn write: each sector it covers reaches the disk or not.
      std::uint64_t at = op.offset;
      const std::uint64_t end = op.offset + op.bytes.size();
      while (at < end) {
        const std::uint64_t next = std::min(end, (at / kSector + 1) * kSector);
        if (rng() & 1) {
          apply_data(content, DataOp{false, false, at, op.bytes.substr(at - op.offset, next - at)});
        }
        at = next;
      }
    }
    const fs::path out = m.plan.image / name;
    fs::create_directories(out.parent_path());
    File f = File::open(out, OpenMode::kTruncate);
    f.write_all(std::as_bytes(std::span(content.data(), content.size())));
  }
}

// Counts one operation; at the planned one the image is written and the process ends.
void count(Model& m, const char* what, const fs::path& path) {
  ++m.operations;
  if (m.plan.trace)
    std::fprintf(stderr, "op %llu %s %s\n", static_cast<unsigned long long>(m.operations), what,
                 path.c_str());
  if (m.operations != m.plan.crash_at) return;
  power_loss_detail::installed.store(false);
  write_image(m);
  if (m.plan.at_crash) m.plan.at_crash();
  std::_Exit(kPowerLossExitCode);
}

}  // namespace

void install_power_loss(PowerLossPlan plan) {
  std::lock_guard lock(g_mutex);
  power_loss_detail::installed.store(false, std::memory_order_release);
  delete g_model;
  auto* m = new Model;
  m->root = normal(plan.root);
  m->plan = std::move(plan);
  for (const auto& entry : fs::recursive_directory_iterator(m->root)) {
    if (!entry.is_regular_file()) continue;
    const std::uint64_t id = m->next_id++;
    m->inodes[id].durable = read_file(entry.path());
    if (auto ino = inode_of_path(entry.path())) m->live[*ino] = id;
    m->durable[fs::relative(entry.path(), m->root).string()] = id;
  }
  g_model = m;
  power_loss_detail::installed.store(true, std::memory_order_release);
}

void remove_power_loss() {
  std::lock_guard lock(g_mutex);
  power_loss_detail::installed.store(false, std::memory_order_release);
  delete g_model;
  g_model = nullptr;
}

std::uint64_t power_loss_operations() {
  std::lock_guard lock(g_mutex);
  return g_model ? g_model->operations : 0;
}

namespace power_loss_detail {

bool before_open(const fs::path& path, OpenKind kind) {
  std::lock_guard lock(g_mutex);
  const bool existed = inode_of_path(path).has_value();
  if (!g_model || !relative(*g_model, path)) return existed;
  if ((kind == OpenKind::kCreate && !existed) || kind == OpenKind::kTruncate)
    count(*g_model, "open", path);
  return existed;
}

void after_open(int fd, const fs::path& path, bool existed, OpenKind kind) {
  std::lock_guard lock(g_mutex);
  if (!g_model) return;
  auto rel = relative(*g_model, path);
  auto ino = inode_of_fd(fd);
  if (!rel || !ino) return;
  Model& m = *g_model;
  if (!existed) {
    const std::uint64_t id = m.next_id++;
    m.inodes[id];
    m.live[*ino] = id;
    m.dir_pending.push_back(DirOp{DirOp::kLink, {}, *rel, id});
  } else if (kind == OpenKind::kTruncate) {
    if (Inode* inode = inode_for_fd(m, fd)) inode->pending.push_back(DataOp{true, false, 0, {}});
  }
}

std::uint64_t before_write(int fd, const fs::path& path, bool positioned, std::uint64_t offset) {
  std::lock_guard lock(g_mutex);
  if (!g_model || !relative(*g_model, path)) return offset;
  count(*g_model, "write", path);
  if (positioned) return offset;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0 && ::fstat(fd, &st) == 0) {
    return static_cast<std::uint64_t>(st.st_size);
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

void after_write(int fd, std::uint64_t offset, const void* data, std::size_t size) {
  std::lock_guard lock(g_mutex);
  if (!g_model) return;
  if (Inode* inode = inode_for_fd(*g_model, fd)) {
    inode->pending.push_back(
        DataOp{false, false, offset, std::string(static_cast<const char*>(data), size)});
  }
}

void before_resize(int fd, const fs::path& path) {
  std::lock_guard lock(g_mutex);
  if (g_model && relative(*g_model, path) && inode_for_fd(*g_model, fd))
    count(*g_model, "resize", path);
}

void after_resize(int fd, std::uint64_t size, bool only_grow) {
  std::lock_guard lock(g_mutex);
  if (!g_model) return;
  if (Inode* inode = inode_for_fd(*g_model, fd)) {
    inode->pending.push_back(DataOp{true, only_grow, size, {}});
  }
}

bool sync(int fd, const fs::path& path) {
  std::lock_guard lock(g_mutex);
  if (!g_model || !relative(*g_model, path)) return false;
  count(*g_model, "sync", path);
  if (Inode* inode = inode_for_fd(*g_model, fd)) {
    for (const DataOp& op : inode->pending) apply_data(inode->durable, op);
    inode->pending.clear();
  }
  return true;
}

bool sync_directory(const fs::path& dir) {
  std::lock_guard lock(g_mutex);
  if (!g_model) return false;
  Model& m = *g_model;
  const std::string abs = normal(dir);
  std::string rel;
  if (abs != m.root) {
    auto r = relative(m, dir);
    if (!r) return false;
    rel = *r;
  }
  count(m, "syncdir", dir);
  // Entries of other directories flushed earlier in the journal go with these.
  std::size_t last = 0;
  for (std::size_t i = 0; i < m.dir_pending.size(); ++i) {
    const DirOp& op = m.dir_pending[i];
    if (parent_of(op.to) == rel || (op.kind == DirOp::kRename && parent_of(op.from) == rel)) {
      last = i + 1;
    }
  }
  for (std::size_t i = 0; i < last; ++i) apply_dir(m.durable, m.dir_pending[i]);
  m.dir_pending.erase(m.dir_pending.begin(), m.dir_pending.begin() + static_cast<long>(last));
  return true;
}

void before_rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(g_mutex);
  if (g_model && relative(*g_model, from) && relative(*g_model, to)) count(*g_model, "rename", to);
}

void after_rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(g_mutex);
  if (!g_model) return;
  auto rf = relative(*g_model, from);
  auto rt = relative(*g_model, to);
  auto ino = inode_of_path(to);
  if (!rf || !rt || !ino) return;
  auto it = g_model->live.find(*ino);
  if (it == g_model->live.end()) return;
  g_model->dir_pending.push_back(DirOp{DirOp::kRename, *rf, *rt, it->second});
}

void before_remove(const fs::path& path) {
  std::lock_guard lock(g_mutex);
  if (g_model && relative(*g_model, path) && inode_of_path(path)) count(*g_model, "remove", path);
}

void after_remove(const fs::path& path) {
  std::lock_guard lock(g_mutex);
  if (!g_model) return;
  if (auto rel = relative(*g_model, path)) {
    g_model->dir_pending.push_back(DirOp{DirOp::kUnlink, {}, *rel, 0});
  }
}

}  // namespace power_loss_detail
}  // namespace lumivale::platform
