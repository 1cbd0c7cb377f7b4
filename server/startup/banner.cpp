#include "server/startup/banner.h"

#include "server/program_version.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

constexpr char kCyan[] = "\x1b[36m";
constexpr char kDim[] = "\x1b[2m";
constexpr char kYellow[] = "\x1b[33m";
constexpr char kReset[] = "\x1b[0m";

constexpr const char* kLogo[] = {
    "\u2588   \u2588 \u2588 \u2588\u2584 \u2584\u2588 \u2588 \u2588 \u2588 \u2584\u2580\u2584 "
    "\u2588   \u2588\u2580\u2580",
    "\u2588   \u2588 \u2588 \u2588 \u2580 \u2588 \u2588 \u2588 \u2588 \u2588\u2584\u2588 "
    "\u2588   \u2588\u2580\u2580",
    "\u2588\u2584\u2584 \u2588\u2584\u2588 \u2588   \u2588 \u2588 \u2580\u2584\u2580 \u2588 "
    "\u2588 \u2588\u2584\u2584 \u2588\u2584\u2584",
};

constexpr char kDocs[] = "https://lumivale.dev/docs";

std::string paint(const char* colour, const std::string& text) {
  return std::string(colour) + text + kReset;
}

// The text with its colour sequences ("\x1b[" … "m") taken out.
std::string without_escapes(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      const std::size_t end = text.find('m', i + 2);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

std::string label(const std::string& name, std::size_t spaces) {
  return "  " + paint(kDim, name) + std::string(spaces, ' ');
}

std::string source(ValueSource s) {
  return paint(kDim, std::string("(") + value_source_text(s) + ")");
}

}  // namespace

std::string render_banner(const BannerInput& in) {
  const ResolvedConfig& rc = *in.config;
  const ServerConfig& c = rc.config;
  std::string out;
  const auto line = [&](const std::string& text) { out += text + "\n"; };
  const std::string bolt_shown = format_listen_address(in.bolt.ip, in.bolt.port);
  std::string http_shown;
  if (in.http) http_shown = format_listen_address(in.http->ip, in.http->port);

  line("");
  line("  " + paint(kCyan, kLogo[0]) + "   " + paint(kDim, std::string("v") + kProgramVersion));
  line("  " + paint(kCyan, kLogo[1]));
  line("  " + paint(kCyan, kLogo[2]));
  line("");
  if (in.http) line(label("Studio", 5) + paint(kCyan, "http://" + http_shown));
  line(label("Bolt", 7) + paint(kCyan, "bolt://" + bolt_shown) + "  " +
       paint(kDim, "(protocol v5.1\u20136.0)"));
  if (in.http) {
    line(label("HTTP API", 3) + paint(kCyan, "http://" + http_shown + "/api"));
    line(label("API docs", 3) + paint(kCyan, "http://" + http_shown + "/api/docs"));
  }
  if (in.grpc)
    line(label("gRPC", 7) + paint(kCyan, format_listen_address(in.grpc->ip, in.grpc->port)));
  if (in.http && in.api_key) {
    line(label("API key", 4) + paint(kYellow, *in.api_key) +
         (in.api_key_file ? "  " + paint(kDim, "(kept in " + *in.api_key_file + ")") : ""));
  }
  line("");
  const bool several = in.databases.size() > 1;
  for (std::size_t i = 0; i < in.databases.size(); ++i) {
    const auto& db = in.databases[i];
    std::string text = (i == 0 ? label("Databases", 2) : std::string(13, ' ')) + db.name + " (" +
                       format_count(db.nodes) + " nodes, " + format_count(db.relationships) +
                       " edges)";
    if (several && db.is_default) text += " (default)";
    line(text);
  }
  const auto users_text = [&] {
    return std::to_string(in.users) + (in.users == 1 ? " user" : " users");
  };
  if (in.users > 0) {
    line(label("Auth", 7) + users_text());
  } else if (in.allow_unauthenticated_remote) {
    line(label("Auth", 7) + paint(kYellow, "disabled (open access)"));
    line(label("Warning", 4) +
         paint(kYellow, "clients on other hosts are served without authentication"));
  } else {
    // Users log on to Bolt and gRPC; the HTTP API's key (its own line above) is another matter,
    // which /api/health reports as "auth_required": "disabled" would contradict it.
    line(label("Auth", 7) + paint(kYellow, "no users (clients on this machine only)"));
  }
  line("");
  line(label("Config", 5) +
       (rc.config_file ? "loaded " + *rc.config_file : std::string("see lumivale.example.toml")));
  line(label("Bolt", 7) + socket_address_text(in.bolt.ip, in.bolt.port) + " " +
       source(rc.listen_source));
  if (in.http) {
    line(label("HTTP", 7) + socket_address_text(in.http->ip, in.http->port) + " " +
         source(rc.http_listen_source));
  }
  line(label("Data", 7) + (c.data ? *c.data : std::string("(in-memory, no persistence)")) + " " +
       source(rc.data_source));
  if (c.memory_limit) {
    line(label("Memory", 5) + *c.memory_limit + " " +
         source(rc.memory_limit_source.value_or(ValueSource::kDefault)));
  }
  if (c.log_dir) line(label("Log dir", 4) + paint(kCyan, *c.log_dir));
  if (in.users > 0) line(label("Auth", 7) + users_text() + " " + source(rc.auth_source));
  line("");
  line(label("Docs", 7) + paint(kCyan, kDocs));
  line("");
  line("  " + paint(kDim, "Press Ctrl+C to stop the server"));
  line("  " + paint(kDim, "Run with --help for all options"));
  line("");
  return in.colour ? out : without_escapes(out);
}

}  // namespace lumivale::server::startup
