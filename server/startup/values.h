// The value rules and display forms that start-up applies to settings: memory sizes, unsigned
// millisecond counts, the HTTP switch-off words, API keys, byte sizes, counts and listen addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::server::startup {

inline constexpr char kApiKeyPrefix[] = "lmv_";

// Decimal digits with one optional leading "+", nothing else, at most 2^64-1; none otherwise.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// "4GB", " 512 mb ", "64KB", "+2TB", "1024" (plain bytes): the suffixes KB, MB, GB and TB in any
// case are powers of 1024. None for anything else, including a product above 2^64-1.
std::optional<std::uint64_t> parse_memory_size(std::string_view text);

// The memory limit of a server given none, for a host of `total_physical` bytes: 75% of it, but
// never more than all but 2 GiB, so the system and its other programs keep room; at least half
// of a host too small for that.
std::uint64_t default_memory_limit(std::uint64_t total_physical);

// "1.50 MB" below 1 GiB, else "16.00 GB".
std::string format_byte_size(std::uint64_t bytes);

// 999, 1.0K, 150K, 2.5M, 123M.
std::string format_count(std::uint64_t count);

// "localhost:7690" for the unspecified addresses 0.0.0.0 and ::, else "127.0.0.1:7690" or
// "[::1]:7690". `ip` is an address text as the listener reports it.
std::string format_listen_address(std::string_view ip, std::uint16_t port);

// The plain socket-address text: "0.0.0.0:7690", "[::1]:7690".
std::string socket_address_text(std::string_view ip, std::uint16_t port);

// "lmv_" and 32 lower-case hex digits from 16 bytes of the OS random source. Throws
// std::runtime_error "failed to generate random API key" when the source fails.
std::string generate_api_key();

// A configured key must begin with "lmv_" (case-sensitive).
bool api_key_has_prefix(std::string_view key);

inline constexpr char kApiKeyPrefixMessage[] = "API key must start with 'lmv_' prefix";
inline constexpr char kApiKeyLengthMessage[] =
    "API key must hold at least 16 visible ASCII characters after 'lmv_'";

// Why a configured key is refused (the prefix, then at least 16 visible ASCII characters after
// it, no blank), or none for a good key. Every start path applies it.
std::optional<std::string> api_key_problem(std::string_view key);

// Whether an http_listen text is "host:port" or "[ipv6]:port" with a port of 0 to 65535.
bool is_listen_address(std::string_view text);

// True for a byte string that is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Trims Unicode white space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace lumivale::server::startup
