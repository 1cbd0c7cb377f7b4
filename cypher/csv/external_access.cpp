#include "cypher/csv/external_access.h"

#include <mutex>
#include <system_error>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::csv {
namespace {

namespace fs = std::filesystem;

std::mutex& policy_mutex() {
  static std::mutex m;
  return m;
}

ExternalAccessPolicy& current_policy() {
  static ExternalAccessPolicy policy;
  return policy;
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The path's components after "." and empty ones are dropped and each ".." takes the one before
// it away; none when a ".." would climb above the start.
std::optional<std::vector<std::string>> normal_components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// The components of an absolute, lexically normal directory path.
std::vector<std::string> directory_components(const fs::path& dir) {
  std::vector<std::string> parts;
  for (const fs::path& part : dir.relative_path()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

bool has_prefix(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  if (prefix.empty() || parts.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (parts[i] != prefix[i]) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void set_external_access_policy(ExternalAccessPolicy policy) {
  std::lock_guard lock(policy_mutex());
  current_policy() = std::move(policy);
}

ExternalAccessPolicy external_access_policy() {
  std::lock_guard lock(policy_mutex());
  return current_policy();
}

ExternalAccessPolicyScope::ExternalAccessPolicyScope(ExternalAccessPolicy policy)
    : previous_(external_access_policy()) {
  set_external_access_policy(std::move(policy));
}

ExternalAccessPolicyScope::~ExternalAccessPolicyScope() {
  set_external_access_policy(std::move(previous_));
}

namespace {

// A confining directory as configured (absolute, lexically normal) and with its links followed.
struct Root {
  fs::path configured;
  fs::path real;
};

Root root_of(const fs::path& dir) {
  std::error_code ec;
  Root root;
  root.configured = fs::absolute(dir, ec).lexically_normal();
  root.real = fs::canonical(root.configured, ec);
  if (ec) root.real = root.configured;
  return root;
}

// Drops the leading components that spell the root itself; false when the path does not start
// with it.
bool strip_root(std::vector<std::string>& parts, const Root& root) {
  for (const fs::path& dir : {root.configured, root.real}) {
    const auto dir_parts = directory_components(dir);
    if (has_prefix(parts, dir_parts)) {
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(dir_parts.size()));
      return true;
    }
  }
  return false;
}

// Walks down from the root, following each link, so that nothing, not even a link in the
// middle, leads out; none when something does.
std::optional<fs::path> walk_inside(const Root& root, const std::vector<std::string>& parts,
                                    bool absolute) {
  std::error_code ec;
  fs::path resolved = root.real;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path next = resolved / parts[i];
    const fs::file_status status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status)) {
      // Nothing there: the rest cannot hold a link. A missing directory on an absolute path
      // means the text names some other place on the server.
      if (absolute && i + 1 < parts.size()) return std::nullopt;
      resolved = next;
      for (std::size_t j = i + 1; j < parts.size(); ++j) resolved /= parts[j];
      return resolved;
    }
    if (fs::is_symlink(status)) {
      const fs::path target = fs::canonical(next, ec);
      if (ec || !inside(target, root.real)) return std::nullopt;
      resolved = target;
    } else {
      resolved = next;
    }
  }
  return resolved;
}

}  // namespace

fs::path resolve_local_file(std::string_view named, std::string_view prefix, LocalFileUse use) {
  const ExternalAccessPolicy policy = external_access_policy();
  if (!policy.allow_file_urls) {
    throw CypherError::runtime(std::string(prefix) + ": file URLs are disabled");
  }
  if (!policy.import_directory) {
    if (named.starts_with("file://")) named.remove_prefix(7);
    return fs::path(std::string(named));
  }
  const auto outside = [&] {
    return CypherError::runtime(std::string(prefix) + ": " + std::string(named) +
                                " is outside the import directory");
  };

  // The path the text names: a file URL's own (with no host other than this machine), or the
  // plain text.
  std::string path;
  if (starts_with_ascii_ci(named, "file:")) {
    std::string_view rest = named.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !(host.size() == 9 && starts_with_ascii_ci(host, "localhost"))) {
        throw outside();
      }
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    path = percent_decoded(rest);
  } else {
    path = std::string(named);
  }
  if (path.find('\0') != std::string::npos) throw outside();
  const bool absolute = path.starts_with('/');
  auto parts = normal_components(path);
  if (!parts) throw outside();

  // The server's own log files, named by their full path.
  if (use == LocalFileUse::kServerLog && absolute && policy.log_directory) {
    const Root logs = root_of(*policy.log_directory);
    std::vector<std::string> rest = *parts;
    if (strip_root(rest, logs)) {
      if (std::optional<fs::path> resolved = walk_inside(logs, rest, absolute)) return *resolved;
      throw outside();
    }
  }

  const Root root = root_of(*policy.import_directory);
  // A full server path to a place inside the import directory names that place.
  if (absolute) strip_root(*parts, root);
  if (std::optional<fs::path> resolved = walk_inside(root, *parts, absolute)) return *resolved;
  throw outside();
}

}  // namespace lumivale::cypher::csv
