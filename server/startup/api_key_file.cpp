// The generated API key's file in the data directory.
#include "server/startup/api_key_file.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "server/startup/config.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {

namespace fs = std::filesystem;

std::optional<fs::path> api_key_file_for(const std::optional<std::string>& data) {
  if (!data || data->empty()) return std::nullopt;
  const fs::path path(*data);
  std::error_code ec;
  const bool folder = fs::is_directory(path, ec) || !path.has_filename() ||
                      path.filename() == "." || path.filename() == "..";
  if (folder) return path / ".api_key";
  return fs::path(path.string() + ".api_key");
}

std::optional<std::string> read_kept_api_key(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in) throw StartupError("cannot read the API key file " + file.string());
  std::string key = text.str();
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) {
    key.pop_back();
  }
  if (auto problem = api_key_problem(key)) {
    throw StartupError("the API key file " + file.string() + " holds no valid key (" + *problem +
                       "); remove it to have a new key made, or give one with --api-key");
  }
  return key;
}

void keep_api_key(const fs::path& file, const std::string& key) {
  try {
    platform::AtomicFileWriter out(file);
    // Owner-only before the key is written, so no other user can read it at any moment.
    fs::permissions(out.temp_path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    out.write(key + "\n");
    out.commit();
  } catch (const std::exception& e) {
    throw StartupError("cannot keep the API key in " + file.string() + ": " + e.what());
  }
}

}  // namespace lumivale::server::startup
