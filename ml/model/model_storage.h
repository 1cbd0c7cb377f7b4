// Where model blobs live by key, and the in-memory kind a training run uses.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ml/model/model_entry.h"

namespace lumivale::ml {

class ModelStorage {
 public:
  virtual ~ModelStorage() = default;
  virtual std::vector<std::string> keys() const = 0;
  // The blob under `key`, or MlError (NotFound) "no entry 'KEY'".
  virtual std::string get(const std::string& key) const = 0;
  virtual void put(const std::string& key, const std::string& blob) = 0;
  // Succeeds whether or not the key is there.
  virtual void remove(const std::string& key) = 0;
  virtual void flush() {}
};

// One mutex serialises every operation; results are copies made under it. An exception leaves
// the map as it was, so no operation can leave the storage half changed.
class InMemoryStorage final : public ModelStorage {
 public:
  std::vector<std::string> keys() const override;
  std::string get(const std::string& key) const override;
  void put(const std::string& key, const std::string& blob) override;
  void remove(const std::string& key) override;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> blobs_;
};

// The private registry of one training run: its storage and the entries by model key.
class ModelRegistry {
 public:
  explicit ModelRegistry(std::unique_ptr<ModelStorage> storage) : storage_(std::move(storage)) {}
  // Replaces any entry under the key.
  void insert(const std::string& key, ModelEntry entry);
  std::optional<ModelEntry> get(const std::string& key) const;
  std::size_t size() const { return entries_.size(); }
  ModelStorage& storage() { return *storage_; }

 private:
  std::unique_ptr<ModelStorage> storage_;
  std::unordered_map<std::string, ModelEntry> entries_;
};

}  // namespace lumivale::ml
