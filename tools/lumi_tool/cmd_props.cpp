// lumi-inspect props decode: the entries of a compact property buffer given in hex, one line per
// entry ("3 Int(42)"). Malformed bytes are reported with the entry they break, exit code 1.
#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

struct DecodeArgs {
  std::vector<std::string> hex;
  std::optional<unsigned> count;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hex digits with optional white space between bytes ("03 03 2A" or "03032a").
std::vector<std::uint8_t> parse_hex(const std::vector<std::string>& parts) {
  std::string digits;
  for (const auto& part : parts) {
    for (char c : part) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      if (hex_digit(c) < 0) throw Failure{std::string("not a hex digit: '") + c + "'", 2};
      digits += c;
    }
  }
  if (digits.size() % 2 != 0) throw Failure{"odd number of hex digits", 2};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
  }
  return bytes;
}

void decode(const DecodeArgs& args) {
  const auto bytes = parse_hex(args.hex);
  std::size_t count = 0;
  try {
    count = core::compact_props::validate(bytes, args.count);
  } catch (const core::GraphError& e) {
    throw Failure{e.what(), 1};
  }
  core::CompactPropsIter it(bytes, count);
  while (auto entry = it.next()) {
    const std::string text = core::property_value_text(entry->second);
    if (json_output()) {
      std::cout << "{\"key\":" << entry->first << ",\"value\":";
      write_json_string(std::cout, text);
      std::cout << "}\n";
    } else {
      std::cout << entry->first << ' ' << text << '\n';
    }
  }
}

const Registration reg("props", "Inspect compact property buffers", [](CLI::App& sub) {
  sub.require_subcommand(1);
  auto args = std::make_shared<DecodeArgs>();
  CLI::App* dec = sub.add_subcommand("decode", "Print the entries of a buffer given in hex");
  dec->add_option("hex", args->hex, "The buffer's bytes in hex, spaces allowed")->required();
  dec->add_option("--count", args->count,
                  "Entries the buffer holds (default: as many as the bytes hold)")
      ->check(CLI::Range(0u, 65535u));
  dec->callback([args] { decode(*args); });
});

}  // namespace
}  // namespace lumivale::tools
