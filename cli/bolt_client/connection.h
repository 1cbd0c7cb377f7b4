// Opening the shell's connection to a server: TCP, TLS when asked, the version handshake
// (Bolt 5.4 only), HELLO and LOGON.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/bolt_client/stream.h"
#include "server/bolt/messages.h"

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

// How long opening a connection may take in all (TCP, TLS, version handshake, HELLO, LOGON).
inline constexpr std::chrono::seconds kConnectBound{30};
// How long the shell waits for any byte of an answer when the server names no bound of its own
// (its HELLO's "connection.recv_timeout_seconds" hint, within which a busy server sends empty
// chunks).
inline constexpr std::chrono::seconds kDefaultAnswerBound{120};

struct BoltConnection {
  std::unique_ptr<BoltStream> stream;
  // Sent as "db" with RUN and BEGIN.
  std::optional<std::string> database;

  // Throws BoltClientError; nothing of a failed attempt stays open. Every wait is bounded: the
  // whole attempt by kConnectBound, and the returned stream's waits by the server's hint (or
  // kDefaultAnswerBound).
  static Task<BoltConnection> connect(ConnectOptions options);
};

// The bound the server's HELLO metadata names: its "hints" map's "connection.recv_timeout_seconds"
// when that is a positive integer, else kDefaultAnswerBound.
std::chrono::milliseconds answer_bound(const server::bolt::PackStreamMap& hello_metadata);

}  // namespace lumivale::cli::bolt
