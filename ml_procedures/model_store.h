// The process-wide store of trained models, mirrored as "<name>.lmvmodel" files in the models
// directory so that models survive a restart. Readers always get copies; file work happens
// outside the store's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ml_procedures/model_file.h"

namespace lumivale::ml_procedures {

// The directory of the model files: unset (models live in memory only) until start-up sets it.
class ModelsDirectory {
 public:
  void set(std::filesystem::path dir);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> dir_;
};

struct LoadCounts {
  std::uint64_t loaded = 0;
  std::uint64_t failed = 0;
};

// Runs under the store's lock on the model a change would replace or remove; throwing refuses the
// change, which then leaves the store and the file as they were. Empty: every change goes ahead.
using ModelCheck = std::function<void(const ModelEntry& held)>;

class ModelStore {
 public:
  std::optional<ModelEntry> get(std::string_view name) const;
  // Puts the model under the name, replacing any older one that `check` lets go; writes no file.
  // With `owner_since` (a cypher::session::owner_release_mark taken when the model's making
  // began), an owner whose belongings were released since refuses the model: MlError
  // TrainingFailed, and nothing is kept.
  void insert(const std::string& name, ModelEntry entry, const ModelCheck& check = {},
              std::optional<std::uint64_t> owner_since = std::nullopt);
  // Inserts (the model is usable at once), then writes its file atomically when the name can be
  // a file name and a models directory is set. A write failure is one "[ml] failed to persist
  // model ..." line on standard error, never the caller's error; a refusal of `check` or of the
  // owner is, with no file written.
  void store_and_persist(const std::string& name, ModelEntry entry, const ModelCheck& check = {},
                         std::optional<std::uint64_t> owner_since = std::nullopt);
  // True when the name was in the store; then its file, if any, is deleted too (a missing file
  // is fine, a failed deletion one "[ml] failed to remove model file ..." line). A refusal of
  // `check` passes to the caller with the model kept.
  bool remove_and_delete_file(std::string_view name, const ModelCheck& check = {});
  // Leaves every model the catalogue user `user` owns without an owner (an administrator's alone:
  // the user was dropped, or a new user takes the name of one that was), its file rewritten so
  // that a restart keeps it so; returns how many.
  std::size_t release_owner(std::string_view user);
  // Start-up: sets the models directory and loads every "<name>.lmvmodel" in it. Unreadable files
  // are counted as failed with one "[ml] failed to load PATH: cause" line each.
  LoadCounts load_directory(const std::filesystem::path& dir);
  // Every model, newest first; equal times in name order.
  std::vector<std::pair<std::string, ModelEntry>> list_sorted() const;
  std::size_t size() const;

  // The file of a model name, or none for a memory-only model.
  std::optional<std::filesystem::path> model_file_path(std::string_view name) const;
  ModelsDirectory& models_directory() { return dir_; }

 private:
  // Held from a store's insertion to its rename (and around a removal), so overlapping stores of
  // one name leave the file of the model the store ends up with.
  std::shared_ptr<std::mutex> writer_lock(const std::string& name);

  mutable std::mutex mutex_;
  std::map<std::string, ModelEntry, std::less<>> models_;
  ModelsDirectory dir_;
  std::mutex writers_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> writers_;
};

// The one store of the process, created empty on first use.
ModelStore& model_store();

// Uploads: decode a file the caller already wrote, or bytes held in memory, into the store.
// Returns an error text ("not a valid .lmvmodel file: " + cause) and leaves the store unchanged
// when the model cannot be decoded.
std::optional<std::string> register_model_file(ModelStore& store, const std::string& name,
                                               const std::filesystem::path& path);
std::optional<std::string> register_model_bytes(ModelStore& store, const std::string& name,
                                                std::string_view bytes);
// The model-file bytes of a stored model, or none when the name is not in the store.
std::optional<std::string> export_model_bytes(const ModelStore& store, std::string_view name);

// Test hook: runs after a model file's bytes are written to its temporary file and before the
// rename, so a test can end the process there. Empty: none.
void set_model_file_write_hook(std::function<void(const std::filesystem::path& temp)> hook);

}  // namespace lumivale::ml_procedures
