// lumi-inspect users FILE.lmvb: the users stored in a database file's user catalogue, one line
// "name ROLE" each (sorted by name; a JSON object per line with --json), never a password hash.
// Opens the file the way a server does (lock, journal, load) and takes the graph out without a
// checkpoint, so nothing is written.
// lumi-inspect users FILE.lmvb --set-raw HEX: replaces the stored catalogue record with the given
// bytes as they are, under the file's lock; a test aid for damaged catalogues.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/database.h"
#include "core/storage/database_lock.h"
#include "core/storage/user_catalogue_file.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/auth_error.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "01 01 61", "010161" or "01:01:61"; spaces, tabs and colons between bytes are skipped.
std::vector<std::uint8_t> parse_hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':') {
      if (high >= 0) throw Failure{"--set-raw: odd number of hex digits in a byte", 2};
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) throw Failure{"--set-raw: not a hex digit: '" + std::string(1, c) + "'", 2};
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw Failure{"--set-raw: odd number of hex digits", 2};
  return out;
}

void list_users(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) throw Failure{"no database file: " + path, 1};
  std::vector<std::uint8_t> bytes;
  try {
    core::LoadedDatabase loaded = core::Database::take_loaded_graph(core::Database::open(path));
    bytes = std::move(loaded.user_catalog);
  } catch (const core::GraphError& e) {
    throw Failure{e.what(), 1};
  }
  if (bytes.empty()) return;  // the file holds no catalogue
  try {
    const auto catalog = server::auth::AuthCatalog::from_bytes(bytes);
    for (const auto& [name, role] : catalog.list_users()) {
      if (json_output()) {
        std::cout << "{\"name\":";
        write_json_string(std::cout, name);
        std::cout << ",\"role\":\"" << role.text() << "\"}\n";
      } else {
        std::cout << name << ' ' << role.text() << '\n';
      }
    }
  } catch (const server::auth::AuthError& e) {
    throw Failure{e.what(), 1};
  }
}

void set_raw(const std::string& path, const std::string& hex) {
  const std::vector<std::uint8_t> bytes = parse_hex(hex);
  if (!std::filesystem::is_regular_file(path)) throw Failure{"no database file: " + path, 1};
  try {
    platform::FileLock lock = core::lock_database_file(path);
    core::write_user_catalogue(path, bytes);
  } catch (const core::GraphError& e) {
    throw Failure{e.what(), 1};
  }
}

void setup(CLI::App& sub) {
  auto path = std::make_shared<std::string>();
  auto raw = std::make_shared<std::string>();
  sub.add_option("file", *path, "Database file (.lmvb)")->required();
  auto* raw_opt = sub.add_option("--set-raw", *raw,
                                 "Replace the stored catalogue with these bytes (hex, e.g. '00')");
  sub.callback([path, raw, raw_opt] {
    if (raw_opt->count() > 0) {
      set_raw(*path, *raw);
    } else {
      list_users(*path);
    }
  });
}

const Registration reg("users", "List the users stored in a database file (never their hashes)",
                       setup);

}  // namespace
}  // namespace lumivale::tools
