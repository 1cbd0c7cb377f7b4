// The start-up banner on standard output: where the server listens, what it serves, where each
// shown setting came from. Colours are always written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/startup/config.h"

namespace lumivale::server::startup {

struct BannerDatabase {
  std::string name;
  std::uint64_t nodes = 0;
  std::uint64_t relationships = 0;
  bool is_default = false;
};

struct BannerAddress {
  std::string ip;  // as the listener reports it
  std::uint16_t port = 0;
};

struct BannerInput {
  BannerAddress bolt;
  std::optional<BannerAddress> http;      // present when HTTP is served
  std::optional<std::string> api_key;     // shown with HTTP: generated in full, configured redacted
  std::optional<std::string> api_key_file;  // where a generated key is kept between starts
  std::optional<BannerAddress> grpc;      // present when gRPC is served
  std::vector<BannerDatabase> databases;  // sorted by name
  std::size_t users = 0;
  // Peers of other hosts are served while there are no users (asked for explicitly).
  bool allow_unauthenticated_remote = false;
  const ResolvedConfig* config = nullptr;
  bool colour = true;  // escape codes for a terminal; plain text for a file or a pipe
};

std::string render_banner(const BannerInput& in);

}  // namespace lumivale::server::startup
