#include "ml/model/model_storage.h"

#include "ml/error.h"

namespace lumivale::ml {

std::vector<std::string> InMemoryStorage::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(blobs_.size());
  for (const auto& [key, blob] : blobs_) out.push_back(key);
  return out;
}

std::string InMemoryStorage::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = blobs_.find(key);
  if (it == blobs_.end()) throw MlError(ErrorKind::NotFound, "no entry '" + key + "'");
  return it->second;
}

void InMemoryStorage::put(const std::string& key, const std::string& blob) {
  std::string copy = blob;  // copied before the lock: a failed copy changes nothing
  std::lock_guard lock(mutex_);
  blobs_.insert_or_assign(key, std::move(copy));
}

void InMemoryStorage::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  blobs_.erase(key);
}

void ModelRegistry::insert(const std::string& key, ModelEntry entry) {
  entries_.insert_or_assign(key, std::move(entry));
}

std::optional<ModelEntry> ModelRegistry::get(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumivale::ml
