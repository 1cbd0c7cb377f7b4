// Names of the files beside a database file (lock, temporary) and the exclusive lock that keeps
// every other opener, in this process or another, away from a database file while it is held.
#pragma once

#include <filesystem>

#include "platform/file_lock.h"

namespace lumivale::core {

// P with its last extension replaced by "lmvb.lock" (appended when P has none).
std::filesystem::path database_lock_path(const std::filesystem::path& db_path);
// P with its last extension replaced by "lmvb.tmp" (appended when P has none).
std::filesystem::path database_temp_path(const std::filesystem::path& db_path);

// Takes the exclusive lock of the database file `db_path` without waiting. Fails with
// DatabaseLocked (naming `db_path`) when anyone else holds it, Io when the lock file cannot be
// created. The lock file is deleted, while still locked, when the returned lock is released.
platform::FileLock lock_database_file(const std::filesystem::path& db_path);

}  // namespace lumivale::core
