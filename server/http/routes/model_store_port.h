// The model store as the file routes see it: four operations behind one interface that start-up
// fills with the engine's store of trained models. A router built without one (tests of other
// routes) gets the empty store: it holds no model, exports and removes nothing, and refuses every
// model file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ml_procedures/model_store.h"

namespace lumivale::server::http {

class ModelStorePort {
 public:
  virtual ~ModelStorePort() = default;
  // Parses the model file at `path` and keeps it under `name` (replacing one of that name); the
  // failure text, or none.
  virtual std::optional<std::string> register_model_file(std::string_view name,
                                                         const std::filesystem::path& path) = 0;
  // The same for a model given as bytes.
  virtual std::optional<std::string> register_model_bytes(std::string_view name,
                                                          const std::string& bytes) = 0;
  // The stored model's serialised bytes, or none.
  virtual std::optional<std::string> export_model_bytes(std::string_view name) = 0;
  // Takes the model out of the store (and its file with it); false when none was held.
  virtual bool remove_model(std::string_view name) = 0;
};

inline constexpr char kNoModelStore[] = "not a valid .lmvmodel file: no model store in this build";

class EmptyModelStore final : public ModelStorePort {
 public:
  std::optional<std::string> register_model_file(std::string_view,
                                                 const std::filesystem::path&) override {
    return std::string(kNoModelStore);
  }
  std::optional<std::string> register_model_bytes(std::string_view, const std::string&) override {
    return std::string(kNoModelStore);
  }
  std::optional<std::string> export_model_bytes(std::string_view) override { return std::nullopt; }
  bool remove_model(std::string_view) override { return false; }
};

// The engine's store: a model registered here is the one Cypher's model procedures see.
class EngineModelStore final : public ModelStorePort {
 public:
  explicit EngineModelStore(ml_procedures::ModelStore& store) : store_(store) {}
  std::optional<std::string> register_model_file(std::string_view name,
                                                 const std::filesystem::path& path) override {
    return ml_procedures::register_model_file(store_, std::string(name), path);
  }
  std::optional<std::string> register_model_bytes(std::string_view name,
                                                  const std::string& bytes) override {
    return ml_procedures::register_model_bytes(store_, std::string(name), bytes);
  }
  std::optional<std::string> export_model_bytes(std::string_view name) override {
    return ml_procedures::export_model_bytes(store_, name);
  }
  bool remove_model(std::string_view name) override { return store_.remove_and_delete_file(name); }

 private:
  ml_procedures::ModelStore& store_;
};

}  // namespace lumivale::server::http
