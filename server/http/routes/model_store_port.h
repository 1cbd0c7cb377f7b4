// The model store as the file routes see it: four operations behind one interface that start-up
// fills. Until a model store is built, the empty store stands in: it holds no model, exports and
// removes nothing, and refuses every model file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace lumivale::server::http
