// Bytes as the server's TOML configuration file, read as start-up reads it and put through the
// value rules start-up applies: memory sizes, durability words, the HTTP switch-off words, the IP
// allow-list, log-level directives. A refused file is a StartupError naming the file; an accepted
// one gives values that the rules answer without any other error, and a memory size that the
// rules accept reads back the same as plain bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/log.h"
#include "server/startup/allowlist.h"
#include "server/startup/config.h"
#include "server/startup/values.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace startup = lumivale::server::startup;
using lumivale::fuzz::require;

constexpr char kPath[] = "fuzz.toml";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file reader refuses what is not UTF-8 before the TOML reader sees it.
  if (!startup::is_valid_utf8(text)) return -1;
  startup::ServerConfig config;
  try {
    config = startup::ServerConfig::from_text(text, kPath);
  } catch (const startup::StartupError& e) {
    require(std::string_view(e.what()).find(kPath) != std::string_view::npos,
            "a refusal that does not name the file");
    return 0;
  }
  if (config.memory_limit) {
    if (const std::optional<std::uint64_t> bytes = startup::parse_memory_size(*config.memory_limit)) {
      require(startup::parse_memory_size(std::to_string(*bytes)) == bytes,
              "a memory size does not read back as its bytes");
      require(!startup::format_byte_size(*bytes).empty(), "a memory size without a display form");
    }
  }
  std::optional<std::string> warning;
  const std::string durability = startup::normalize_durability(config.durability, &warning);
  require(durability == "wal" || durability == "snapshot", "a durability mode of neither kind");
  require(durability == "wal" || !config.durability || *config.durability == "snapshot" ||
              warning.has_value(),
          "an unknown durability word without a warning");
  (void)startup::resolve_http_listen(config);
  if (config.allowed_ips) {
    for (const std::string& piece : *config.allowed_ips) {
      try {
        (void)startup::parse_allowed_ips(piece);
      } catch (const startup::AllowlistError& e) {
        require(std::string_view(e.what()).size() > 0, "an allow-list refusal without a text");
      }
    }
  }
  if (config.log_level) {
    std::vector<std::string> ignored;
    const lumivale::server::LogFilter filter =
        lumivale::server::LogFilter::parse(*config.log_level, &ignored);
    require(!filter.directives().empty(), "a log filter without a directive");
    if (lumivale::server::LogFilter::is_valid(*config.log_level)) {
      require(ignored.empty(), "a valid log filter whose parse ignored a piece");
    }
  }
  if (config.api_key) (void)startup::api_key_has_prefix(*config.api_key);
  return 0;
}
