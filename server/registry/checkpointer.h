// Checkpointer: the thread that keeps the redo logs of a server's databases short under per-commit
// durability, checkpointing a database on its own once its log has grown far enough past its file
// or has stayed unsaved through a quiet interval, so that no one has to save by hand.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "server/registry/database_registry.h"

namespace lumivale::server::registry {

class Checkpointer {
 public:
  // Starts the thread over `registry`, which it keeps alive; it looks at the logs a few times per
  // quiet interval, and at least once a second.
  Checkpointer(std::shared_ptr<DatabaseRegistry> registry, CheckpointPolicy policy);
  // Stops the thread, after a checkpoint that is running has ended.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

 private:
  void run();

  std::shared_ptr<DatabaseRegistry> registry_;
  const CheckpointPolicy policy_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything it reads is in place
};

}  // namespace lumivale::server::registry
