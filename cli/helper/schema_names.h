// The label, relationship-type and property-key names that completion offers, shared between
// the interactive loop (which replaces them after writes and database switches) and the
// completion hook (which reads them).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumivale::cli::helper {

class SharedSchemaNames {
 public:
  SharedSchemaNames() : state_(std::make_shared<State>()) {}

  // Copies share one list.
  void replace(std::vector<std::string> names) const {
    std::lock_guard lock(state_->mutex);
    state_->names = std::move(names);
  }
  // Calls `visit(const std::vector<std::string>&)` with the list locked for the call.
  template <typename F>
  void read(F&& visit) const {
    std::lock_guard lock(state_->mutex);
    visit(std::as_const(state_->names));
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> names;
  };
  std::shared_ptr<State> state_;
};

}  // namespace lumivale::cli::helper
