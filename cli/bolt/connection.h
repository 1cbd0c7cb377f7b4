// Opening the shell's connection to a server: TCP, TLS when asked, the version handshake
// (Bolt 5.4 only), HELLO and LOGON.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/bolt/stream.h"

namespace lumivale::cli::bolt {

struct ConnectOptions {
  // Host or IP address, ":" and the port; an IPv6 address in brackets.
  std::string address;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool tls = false;
  bool tls_insecure = false;
  // Extra CA certificates (PEM) to trust besides the built-in roots.
  std::optional<std::string> tls_ca;
};

inline constexpr const char* kUserAgent = "lumivale-cli/0.1.0";

struct BoltConnection {
  std::unique_ptr<BoltStream> stream;
  // Sent as "db" with RUN and BEGIN.
  std::optional<std::string> database;

  // Throws BoltClientError; nothing of a failed attempt stays open.
  static Task<BoltConnection> connect(ConnectOptions options);
};

}  // namespace lumivale::cli::bolt
