// lumi-inspect bolt: the server's Bolt wire forms without a server. "encode" runs a statement on a
// fixture graph and prints each row's RECORD message as the server writes it; "decode" reads hex
// bytes as a PackStream value and, for a client message, as the request; "failure" prints the
// FAILURE metadata a failing statement is answered with.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <sstream>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/messages.h"
#include "server/bolt/record_row.h"
#include "server/bolt/server_error.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

using server::bolt::ServerError;
using server::packstream::ByteBuffer;
using server::packstream::PackStreamKind;
using server::packstream::PackStreamValue;

struct Version {
  std::uint8_t major = 5;
  std::uint8_t minor = 8;
};

// The versions a server negotiates: 5.0 to 5.8 and 6.0.
Version parse_version(const std::string& text) {
  if (text.size() == 3 && text[1] == '.' &&
      ((text[0] == '5' && text[2] >= '0' && text[2] <= '8') || text == "6.0")) {
    return {static_cast<std::uint8_t>(text[0] - '0'), static_cast<std::uint8_t>(text[2] - '0')};
  }
  throw Failure{"--bolt: unknown protocol version '" + text + "' (5.0 to 5.8, or 6.0)", 2};
}

std::string hex_text(const ByteBuffer& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

ByteBuffer parse_hex(const std::string& text) {
  ByteBuffer out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      throw Failure{std::string("decode: not a hex digit: '") + c + "'", 2};
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw Failure{"decode: odd number of hex digits", 2};
  return out;
}

[[noreturn]] void fail_with(const ServerError& e) { throw Failure{e.what(), 1}; }

core::GraphStore fixture_graph(const std::string& fixture) {
  core::GraphStore store;
  if (!fixture.empty() && !core::build_sample_graph(store, fixture)) {
    throw Failure{
        "--fixture: unknown fixture '" + fixture + "' (known: small, label:N, complete:N)", 2};
  }
  return store;
}

void encode_records(const std::string& query, const std::string& fixture, Version version) {
  core::SharedGraph shared(fixture_graph(fixture));
  std::ostringstream out;
  try {
    core::ReadTx tx = shared.begin_read();
    const cypher::session::PreparedQuery prepared = cypher::session::prepare_query(tx, query, {});
    if (prepared.kind != cypher::session::QueryKind::Read) {
      throw Failure{"bolt encode: the statement writes; give a read statement", 1};
    }
    cypher::session::PreparedStream opened =
        cypher::session::open_prepared_stream(tx, prepared, {});
    ByteBuffer bytes;
    if (auto* stream = std::get_if<cypher::executor::ResultStream>(&opened)) {
      const auto slots = stream->result_column_slots();
      while (std::optional<cypher::frame::Row> row = stream->next_row(tx)) {
        bytes.clear();
        server::packstream::encode_record_row(bytes, row->slots(), slots, tx, version.major);
        out << hex_text(bytes) << '\n';
      }
    } else {
      for (const auto& record : std::get<cypher::executor::QueryResult>(opened).records) {
        PackStreamValue::List values;
        for (const cypher::CypherValue& v : record) {
          values.push_back(server::bolt::to_packstream(v, version.major));
        }
        bytes.clear();
        server::packstream::encode_value(
            server::bolt::BoltResponse::record(std::move(values)).to_structure(), bytes);
        out << hex_text(bytes) << '\n';
      }
    }
  } catch (const cypher::CypherError& e) {
    fail_with(server::bolt::query_error_to_server_error(e));
  } catch (const ServerError& e) {
    fail_with(e);
  }
  std::cout << out.str();
}

void decode_bytes(const std::string& hex) {
  const ByteBuffer bytes = parse_hex(hex);
  try {
    PackStreamValue value = server::packstream::decode_value(bytes);
    std::string value_text = server::packstream::debug_text(value);
    std::string request_text;
    if (value.is(PackStreamKind::Structure)) {
      try {
        request_text = server::bolt::debug_text(server::bolt::decode_client_message(value));
      } catch (const ServerError& e) {
        // A structure that is no client message (a node, a date) is shown as a value only.
        if (std::string_view(e.message()).rfind("unknown message tag", 0) != 0) throw;
      }
    }
    std::cout << value_text << '\n';
    if (!request_text.empty()) std::cout << request_text << '\n';
  } catch (const server::packstream::DecodeError& e) {
    fail_with(ServerError::pack_stream(e.message()));
  } catch (const ServerError& e) {
    fail_with(e);
  }
}

void write_json(std::ostream& out, const PackStreamValue& value) {
  switch (value.kind()) {
    case PackStreamKind::String:
      write_json_string(out, value.as_string());
      return;
    case PackStreamKind::Integer:
      out << value.as_int();
      return;
    case PackStreamKind::Map: {
      out << '{';
      bool first = true;
      for (const auto& [key, item] : value.as_map()) {
        if (!first) out << ',';
        first = false;
        write_json_string(out, key);
        out << ':';
        write_json(out, item);
      }
      out << '}';
      return;
    }
    default:
      // FAILURE metadata holds only texts and maps.
      write_json_string(out, server::packstream::debug_text(value));
  }
}

void print_failure(const std::string& query, const std::string& fixture, Version version) {
  core::SharedGraph shared(fixture_graph(fixture));
  std::optional<ServerError> error;
  try {
    core::WriteTx tx = shared.begin_write();
    cypher::session::execute_query(tx, query, {});
  } catch (const cypher::CypherError& e) {
    error = server::bolt::query_error_to_server_error(e);
  }
  if (!error) throw Failure{"bolt failure: the statement did not fail", 1};
  const server::bolt::StatusAnswer answer = server::bolt::neo_status_code(*error);
  const PackStreamValue meta = PackStreamValue::map(
      server::bolt::failure_metadata(version.major, version.minor, answer.code, answer.message));
  write_json(std::cout, meta);
  std::cout << '\n';
}

struct Options {
  std::string bolt = "5.8";
  std::string fixture;
  std::string input;
};

const Registration reg(
    "bolt", "Bolt wire forms: RECORD bytes, message decoding, FAILURE metadata", [](CLI::App& sub) {
      sub.require_subcommand(1);
      auto enc = std::make_shared<Options>();
      CLI::App* encode = sub.add_subcommand(
          "encode", "Print each row's RECORD message of a read statement as hex");
      encode->add_option("--bolt", enc->bolt, "Protocol version (5.0 to 5.8, 6.0; default 5.8)");
      encode->add_option("--fixture", enc->fixture,
                         "A built-in graph: small, label:N, complete:N or indexed:N");
      encode->add_option("query", enc->input, "The statement")->required();
      encode->callback(
          [enc] { encode_records(enc->input, enc->fixture, parse_version(enc->bolt)); });

      auto dec = std::make_shared<Options>();
      CLI::App* decode = sub.add_subcommand(
          "decode", "Print the value (and the client request) that hex bytes hold");
      decode->add_option("hex", dec->input, "The bytes as hex, blanks allowed")->required();
      decode->callback([dec] { decode_bytes(dec->input); });

      auto fail = std::make_shared<Options>();
      CLI::App* failure = sub.add_subcommand(
          "failure", "Print the FAILURE metadata of a failing statement as one JSON object");
      failure->add_option("--bolt", fail->bolt, "Protocol version (5.0 to 5.8, 6.0; default 5.8)");
      failure->add_option("--fixture", fail->fixture,
                          "A built-in graph: small, label:N, complete:N or indexed:N");
      failure->add_option("query", fail->input, "The statement")->required();
      failure->callback(
          [fail] { print_failure(fail->input, fail->fixture, parse_version(fail->bolt)); });
    });

}  // namespace
}  // namespace lumivale::tools
