#include "ml_procedures/model_store.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "core/graph/property_value.h"
#include "cypher/session/owner_releases.h"
#include "ml_procedures/ml_error.h"
#include "platform/atomic_file.h"
#include "platform/file.h"

namespace lumivale::ml_procedures {
namespace fs = std::filesystem;

namespace {

std::mutex hook_mutex;
std::function<void(const fs::path&)> write_hook;

void report(const std::string& line) {
  const std::string text = "[ml] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void write_model_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  platform::AtomicFileWriter writer(path);
  writer.write(bytes);
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook = write_hook;
  }
  if (hook) hook(writer.temp_path());
  writer.commit();
}

// A failed write is a line on standard error, never the caller's error: the model in memory is
// what counts, and the next store writes the file again.
void persist_model_file(const fs::path& path, const std::string& name, const std::string& bytes) {
  try {
    write_model_file(path, bytes);
  } catch (const std::system_error& e) {
    report("failed to persist model " + name + " to " + path.string() + ": " + e.code().message());
  } catch (const std::exception& e) {
    report("failed to persist model " + name + " to " + path.string() + ": " + e.what());
  }
}

bool owned_by(const ModelEntry& model, std::string_view user) {
  return model.owner && model.owner->is_user(user);
}

}  // namespace

void set_model_file_write_hook(std::function<void(const fs::path& temp)> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  write_hook = std::move(hook);
}

void ModelsDirectory::set(fs::path dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  dir_ = std::move(dir);
}

std::optional<fs::path> ModelsDirectory::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dir_;
}

std::optional<ModelEntry> ModelStore::get(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = models_.find(name);
  if (it == models_.end()) return std::nullopt;
  return it->second;
}

void ModelStore::insert(const std::string& name, ModelEntry entry, const ModelCheck& check,
                        std::optional<std::uint64_t> owner_since) {
  ModelEntry replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  // Under the lock: a release of the owner either came before (refused here) or finds the model.
  if (owner_since && entry.owner && entry.owner->user) {
    cypher::session::Principal owner(*entry.owner->user);
    owner.by_api_key = entry.owner->by_api_key;
    if (cypher::session::released_since(owner, *owner_since)) {
      throw MlError::training_failed("the user '" + *entry.owner->user +
                                     "' who started it no longer exists; model '" + name +
                                     "' is not stored");
    }
  }
  auto it = models_.find(name);
  if (it == models_.end()) {
    models_.emplace(name, std::move(entry));
  } else {
    if (check) check(it->second);
    replaced = std::exchange(it->second, std::move(entry));
  }
}

std::size_t ModelStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return models_.size();
}

std::shared_ptr<std::mutex> ModelStore::writer_lock(const std::string& name) {
  std::lock_guard<std::mutex> lock(writers_mutex_);
  // Locks nobody holds any more are dropped as new ones are made, so the table stays small.
  for (auto it = writers_.begin(); it != writers_.end();) {
    it = it->second.expired() ? writers_.erase(it) : std::next(it);
  }
  auto& slot = writers_[name];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

std::optional<fs::path> ModelStore::model_file_path(std::string_view name) const {
  if (!is_valid_model_file_name(name)) return std::nullopt;
  auto dir = dir_.get();
  if (!dir) return std::nullopt;
  return *dir / (std::string(name) + std::string(kModelFileExtension));
}

std::size_t ModelStore::release_owner(std::string_view user) {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, model] : models_) {
      if (owned_by(model, user)) names.push_back(name);
    }
  }
  std::size_t released = 0;
  for (const std::string& name : names) {
    // Held as a store holds it, so the file ends up with whichever change came last.
    const auto writer = writer_lock(name);
    std::lock_guard<std::mutex> writing(*writer);
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = models_.find(name);
      if (it == models_.end() || !owned_by(it->second, user)) continue;
      it->second.owner.reset();
      bytes = encode_model_record(it->second);
    }
    ++released;
    const auto path = model_file_path(name);
    if (path) persist_model_file(*path, name, bytes);
  }
  return released;
}

void ModelStore::store_and_persist(const std::string& name, ModelEntry entry,
                                   const ModelCheck& check,
                                   std::optional<std::uint64_t> owner_since) {
  const auto path = model_file_path(name);
  if (!path) {
    insert(name, std::move(entry), check, owner_since);
    return;
  }
  const auto writer = writer_lock(name);
  std::lock_guard<std::mutex> writing(*writer);
  const std::string bytes = encode_model_record(entry);
  insert(name, std::move(entry), check, owner_since);
  persist_model_file(*path, name, bytes);
}

bool ModelStore::remove_and_delete_file(std::string_view name, const ModelCheck& check) {
  const std::string key(name);
  const auto writer = writer_lock(key);
  std::lock_guard<std::mutex> writing(*writer);
  {
    ModelEntry removed;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = models_.find(name);
    if (it == models_.end()) return false;
    if (check) check(it->second);
    removed = std::move(it->second);
    models_.erase(it);
  }
  const auto path = model_file_path(name);
  if (!path) return true;
  std::error_code ec;
  if (!platform::remove_file(*path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    report("failed to remove model file " + path->string() + ": " + ec.message());
  } else if (!ec) {
    platform::sync_directory(path->parent_path());
  }
  return true;
}

LoadCounts ModelStore::load_directory(const fs::path& dir) {
  dir_.set(dir);
  LoadCounts counts;
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An entry the listing cannot step past ends the listing; what was listed still loads.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) {
    report("cannot list models directory " + dir.string() + ": " + ec.message());
    if (entries.empty()) return counts;
  }
  for (const auto& path : entries) {
    const std::string file = path.filename().string();
    const auto dot = file.rfind('.');
    // No extension: no dot, a leading dot only, or "..".
    if (dot == std::string::npos || dot == 0 || file == "..") continue;
    const std::string_view extension = std::string_view(file).substr(dot);
    if (extension != kModelFileExtension) continue;
    const std::string stem = file.substr(0, dot);
    if (!core::is_valid_utf8(stem) || !is_valid_model_file_name(stem)) {
      ++counts.failed;
      continue;
    }
    try {
      insert(stem, read_model_file(path));
      ++counts.loaded;
    } catch (const ModelFileError& e) {
      report("failed to load " + path.string() + ": " + e.what());
      ++counts.failed;
    }
  }
  return counts;
}

std::vector<std::pair<std::string, ModelEntry>> ModelStore::list_sorted() const {
  std::vector<std::pair<std::string, ModelEntry>> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out.assign(models_.begin(), models_.end());
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second.info.trained_at > b.second.info.trained_at;
  });
  return out;
}

ModelStore& model_store() {
  static ModelStore store;
  return store;
}

std::optional<std::string> register_model_file(ModelStore& store, const std::string& name,
                                               const fs::path& path) {
  try {
    store.insert(name, read_model_file(path));
  } catch (const ModelFileError& e) {
    return std::string(kNotAModelFile) + e.what();
  }
  return std::nullopt;
}

std::optional<std::string> register_model_bytes(ModelStore& store, const std::string& name,
                                                std::string_view bytes) {
  try {
    store.insert(name, decode_model_record(bytes));
  } catch (const ModelFileError& e) {
    return std::string(kNotAModelFile) + e.what();
  }
  return std::nullopt;
}

std::optional<std::string> export_model_bytes(const ModelStore& store, std::string_view name) {
  auto entry = store.get(name);
  if (!entry) return std::nullopt;
  return encode_model_record(*entry);
}

}  // namespace lumivale::ml_procedures
