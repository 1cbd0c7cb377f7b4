// The generated API key kept in the data directory, so that it stays the same from one start to
// the next: Studio's remembered key and scripts keep working after a restart. A key given by
// setting (--api-key, LUMIVALE_API_KEY, api_key) always wins and is never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivale::server::startup {

// Where a generated key is kept for the data path `data` (a directory: `<dir>/.api_key`; a
// database file: `<file>.api_key` beside it); none without a data path (in memory only).
std::optional<std::filesystem::path> api_key_file_for(const std::optional<std::string>& data);

// The key kept at `file`, or none when there is no file. Throws StartupError naming the file
// when it cannot be read or holds no valid key (a damaged file is not silently replaced, since
// clients may rely on the key it held).
std::optional<std::string> read_kept_api_key(const std::filesystem::path& file);

// Writes `key` to `file` atomically, readable and writable by the server's user only. Throws
// StartupError naming the file when it cannot be written.
void keep_api_key(const std::filesystem::path& file, const std::string& key);

}  // namespace lumivale::server::startup
