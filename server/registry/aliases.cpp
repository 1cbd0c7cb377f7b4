#include "server/registry/aliases.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/graph/utf8.h"
#include "cypher/functions/json.h"
#include "platform/atomic_file.h"

namespace lumivale::server::registry {
namespace {

// A reader of exactly one JSON object whose member values are strings.
class AliasFileParser {
 public:
  explicit AliasFileParser(std::string_view text) : text_(text) {}

  AliasMap parse() {
    AliasMap out;
    skip_space();
    if (at_end()) fail("EOF while parsing a value");
    if (peek() != '{') fail("invalid type: expected an object of alias names");
    ++pos_;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      while (true) {
        skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() != '"') fail("key must be a string");
        std::string key = parse_string();
        skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() != ':') fail("expected `:`");
        ++pos_;
        skip_space();
        if (at_end()) fail("EOF while parsing a value");
        if (peek() != '"') fail("invalid type: expected a string");
        out.insert_or_assign(std::move(key), parse_string());
        skip_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          break;
        }
        fail("expected `,` or `}`");
      }
    }
    skip_space();
    if (!at_end()) fail("trailing characters");
    return out;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  [[noreturn]] void fail(std::string_view what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw std::runtime_error(std::string(what) + " at line " + std::to_string(line) + " column " +
                             std::to_string(column));
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      fail("EOF while parsing a string");
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        fail("invalid escape");
      ++pos_;
    }
    return value;
  }

  std::string parse_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        // Copy one whole UTF-8 sequence, checking it.
        std::size_t next = pos_;
        if (core::next_scalar(text_, next) == 0xFFFD && text_.substr(pos_, 3) != "\xEF\xBF\xBD") {
          fail("invalid unicode code point");
        }
        out.append(text_.substr(pos_, next - pos_));
        pos_ = next;
        continue;
      }
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") fail("lone leading surrogate in hex escape");
            pos_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("lone trailing surrogate in hex escape");
          }
          core::append_utf8(out, cp);
          break;
        }
        default:
          --pos_;
          fail("invalid escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string alias_file_text(const AliasMap& aliases) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  members.reserve(aliases.size());
  for (const auto& [alias, target] : aliases) members.emplace_back(alias, target);
  std::sort(members.begin(), members.end());
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += "  ";
    cypher::functions::write_json_string(out, members[i].first);
    out += ": ";
    cypher::functions::write_json_string(out, members[i].second);
    if (i + 1 < members.size()) out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

AliasMap parse_alias_file(std::string_view text) { return AliasFileParser(text).parse(); }

AliasMap load_aliases(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kAliasFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) {
    spdlog::info("warning: failed to read aliases.json: {}", std::strerror(errno));
    return {};
  }
  AliasMap aliases;
  try {
    aliases = parse_alias_file(text.str());
  } catch (const std::exception& e) {
    spdlog::info("warning: failed to parse aliases.json: {}", e.what());
    return {};
  }
  if (!aliases.empty()) spdlog::info("loaded {} alias(es) from aliases.json", aliases.size());
  return aliases;
}

bool has_invalid_name_char(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_');
  });
}

namespace {

// The name as a refusal shows it: control bytes escaped, so a line feed cannot split a log line.
std::string shown_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> invalid_name_refusal(std::string_view what, std::string_view name) {
  const std::string prefix = "invalid " + std::string(what) + " name '" + shown_name(name) + "'";
  if (name.empty()) return prefix + ": must not be empty";
  if (!has_invalid_name_char(name)) return std::nullopt;
  return prefix + ": must contain only alphanumeric characters and underscores";
}

// ---- Registry operations ------------------------------------------------------------------------

void DatabaseRegistry::save_aliases() const {
  if (!data_dir_) return;
  std::shared_lock lock(aliases_mutex_);
  if (alias_write_failure_) throw std::runtime_error(*alias_write_failure_);
  const std::filesystem::path path = *data_dir_ / kAliasFileName;
  if (aliases_.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }
  platform::write_file_atomically(path, std::string_view(alias_file_text(aliases_)));
}

void DatabaseRegistry::fail_alias_writes_for_testing(std::optional<std::string> reason) {
  std::unique_lock lock(aliases_mutex_);
  alias_write_failure_ = std::move(reason);
}

void DatabaseRegistry::persist_aliases_or_undo(const std::string& alias,
                                               std::optional<std::string> previous) {
  try {
    save_aliases();
  } catch (const std::exception& e) {
    {
      std::unique_lock lock(aliases_mutex_);
      if (previous) {
        aliases_.insert_or_assign(alias, std::move(*previous));
      } else {
        aliases_.erase(alias);
      }
    }
    throw RegistryError(std::string("failed to persist aliases: ") + e.what());
  }
}

void DatabaseRegistry::create_alias(std::string_view alias, std::string_view target) {
  std::lock_guard change(alias_change_mutex_);
  {
    std::shared_lock databases(databases_mutex_);
    std::unique_lock aliases(aliases_mutex_);
    if (databases_.contains(alias)) {
      throw RegistryError("'" + std::string(alias) + "' is already a database name");
    }
    if (aliases_.contains(alias)) {
      throw RegistryError("alias '" + std::string(alias) + "' already exists");
    }
    if (!databases_.contains(target)) {
      throw RegistryError("target database '" + std::string(target) + "' does not exist");
    }
    aliases_.emplace(std::string(alias), std::string(target));
  }
  persist_aliases_or_undo(std::string(alias), std::nullopt);
  spdlog::info("created alias '{}' -> '{}'", alias, target);
}

void DatabaseRegistry::alter_alias(std::string_view alias, std::string_view target) {
  std::lock_guard change(alias_change_mutex_);
  std::string previous;
  {
    std::shared_lock databases(databases_mutex_);
    std::unique_lock aliases(aliases_mutex_);
    auto it = aliases_.find(alias);
    if (it == aliases_.end()) {
      throw RegistryError("alias '" + std::string(alias) + "' does not exist");
    }
    if (!databases_.contains(target)) {
      throw RegistryError("target database '" + std::string(target) + "' does not exist");
    }
    previous = std::exchange(it->second, std::string(target));
  }
  persist_aliases_or_undo(std::string(alias), std::move(previous));
  spdlog::info("altered alias '{}' -> '{}'", alias, target);
}

void DatabaseRegistry::drop_alias(std::string_view alias) {
  std::lock_guard change(alias_change_mutex_);
  std::string previous;
  {
    std::unique_lock aliases(aliases_mutex_);
    auto it = aliases_.find(alias);
    if (it == aliases_.end()) {
      throw RegistryError("alias '" + std::string(alias) + "' does not exist");
    }
    previous = std::move(it->second);
    aliases_.erase(it);
  }
  persist_aliases_or_undo(std::string(alias), std::move(previous));
  spdlog::info("dropped alias '{}'", alias);
}

std::vector<std::pair<std::string, std::string>> DatabaseRegistry::list_aliases() const {
  std::vector<std::pair<std::string, std::string>> out;
  {
    std::shared_lock lock(aliases_mutex_);
    out.assign(aliases_.begin(), aliases_.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> DatabaseRegistry::aliases_of(std::string_view name) const {
  std::vector<std::string> out;
  {
    std::shared_lock lock(aliases_mutex_);
    for (const auto& [alias, target] : aliases_) {
      if (target == name) out.push_back(alias);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumivale::server::registry
