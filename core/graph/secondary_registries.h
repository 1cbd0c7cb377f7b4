// The store's handle on its vector, full-text, point and text index registries. It stays empty
// until the first such index is created and becomes empty again when the last one is dropped, so
// every write can tell in one test that there is nothing to maintain. Copies are deep.
#pragma once

#include <memory>

namespace lumivale::core {

struct SecondaryIndexes;

class SecondaryRegistries {
 public:
  SecondaryRegistries();
  SecondaryRegistries(const SecondaryRegistries& other);
  SecondaryRegistries& operator=(const SecondaryRegistries& other);
  SecondaryRegistries(SecondaryRegistries&&) noexcept;
  SecondaryRegistries& operator=(SecondaryRegistries&&) noexcept;
  ~SecondaryRegistries();

  // Whether at least one vector, full-text, point or text index exists.
  bool any() const { return indexes_ != nullptr; }
  // The registries, or nullptr while none holds an index.
  const SecondaryIndexes* get() const { return indexes_.get(); }
  SecondaryIndexes* get() { return indexes_.get(); }
  // The registries, created empty when absent.
  SecondaryIndexes& ensure();
  // Frees the registries when every one of them is empty.
  void release_if_empty();

 private:
  std::unique_ptr<SecondaryIndexes> indexes_;
};

}  // namespace lumivale::core
