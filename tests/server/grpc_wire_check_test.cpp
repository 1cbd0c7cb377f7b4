// The exact check of request encodings: every fault named with its place in the message, the
// faults protobuf alone would let through (a known field with the wrong wire type), the nesting
// limit at its edge, and agreement with protobuf on everything the check accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "server/grpc/wire_check.h"

namespace lumivale::server::grpc_api {
namespace {

using google::protobuf::Descriptor;

std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
std::string key(std::uint32_t field, std::uint32_t type) { return varint((field << 3) | type); }
// A length-delimited field.
std::string ld(std::uint32_t field, const std::string& body) {
  return key(field, 2) + varint(body.size()) + body;
}
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// One parameter entry of an ExecuteQueryRequest holding `value` (an encoded Value).
std::string parameter(const std::string& name, const std::string& value) {
  return ld(2, ld(1, name) + ld(2, value));
}

// A parameter whose Value nests lists until the innermost message sits at `level` (the entry is
// level 1, its Value level 2, each ListValue and Value one more).
std::string nested_to_level(int level) {
  // Innermost first: an empty message at `level`, then outward.
  std::string inner;  // an empty message
  for (int l = level; l > 2; --l) {
    // Level l holds `inner`; level l is a ListValue when odd (inside a Value), else a Value
    // (inside a ListValue).
    inner = (l % 2 == 1) ? ld(6, inner) /* Value.list_value */ : ld(1, inner) /* values */;
  }
  // `inner` is now the body of the Value at level 2.
  return ld(2, ld(1, "p") + ld(2, inner));
}

struct Case {
  const char* what;
  const Descriptor* message;
  std::string payload;
  const char* fault;  // nullptr: accepted
};

std::vector<Case> cases() {
  using namespace v1;  // NOLINT(google-build-using-namespace)
  const Descriptor* empty = EmptyRequest::descriptor();
  const Descriptor* get_node = GetNodeRequest::descriptor();
  const Descriptor* del = DeleteNodeRequest::descriptor();
  const Descriptor* index = CreateIndexRequest::descriptor();
  const Descriptor* query = ExecuteQueryRequest::descriptor();
  const Descriptor* update = UpdatePropertiesRequest::descriptor();
  return {
      // Keys.
      {"empty payload", get_node, "", nullptr},
      {"tag 0", empty, bytes({0x00}), "invalid tag value: 0"},
      {"key above 32 bits", empty, varint(std::uint64_t{1} << 32 | 2),
       "invalid key value: 4294967298"},
      {"wire type 6", empty, bytes({0x0E}), "invalid wire type value: 6"},
      {"wire type 7", get_node, bytes({0x0F}), "invalid wire type value: 7"},
      {"key cut off", get_node, bytes({0x88}), "invalid varint"},
      // Known fields with the wrong wire type are refused, named by message and field.
      {"id sent length-delimited", get_node, ld(1, ""),
       "GetNodeRequest.id: invalid wire type: LengthDelimited (expected Varint)"},
      {"detach sent length-delimited", del, ld(2, "x"),
       "DeleteNodeRequest.detach: invalid wire type: LengthDelimited (expected Varint)"},
      {"name sent as varint", index, key(1, 0) + varint(1),
       "CreateIndexRequest.name: invalid wire type: Varint (expected LengthDelimited)"},
      {"bookmark sent as fixed32", query, key(5, 5) + "abcd",
       "ExecuteQueryRequest.bookmarks: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"detach as varint 2 is true", del, key(2, 0) + varint(2), nullptr},
      // Values.
      {"id varint cut off", get_node, key(1, 0) + bytes({0x80}),
       "GetNodeRequest.id: invalid varint"},
      {"eleven-byte varint", get_node, key(1, 0) + std::string(10, '\x80') + bytes({0x01}),
       "GetNodeRequest.id: invalid varint"},
      {"tenth byte past 64 bits", get_node, key(1, 0) + std::string(9, '\xFF') + bytes({0x02}),
       "GetNodeRequest.id: invalid varint"},
      {"largest varint", get_node, key(1, 0) + std::string(9, '\xFF') + bytes({0x01}), nullptr},
      {"string longer than the payload", index, key(1, 2) + varint(5) + "ab",
       "CreateIndexRequest.name: buffer underflow"},
      {"string not UTF-8", index, ld(1, bytes({0xFF})),
       "CreateIndexRequest.name: invalid string value: data is not UTF-8 encoded"},
      {"overlong UTF-8", index, ld(3, bytes({0xC0, 0xAF})),
       "CreateIndexRequest.property: invalid string value: data is not UTF-8 encoded"},
      {"surrogate in UTF-8", index, ld(2, bytes({0xED, 0xA0, 0x80})),
       "CreateIndexRequest.label: invalid string value: data is not UTF-8 encoded"},
      {"four-byte UTF-8", index, ld(1, bytes({0xF0, 0x9F, 0x98, 0x80})), nullptr},
      // Unknown fields are skipped by wire type, with no name in a failure.
      {"field 99 varint", index, key(99, 0) + varint(300), nullptr},
      {"field 99 fixed64", index, key(99, 1) + std::string(8, 'x'), nullptr},
      {"field 99 bytes", index, ld(99, "anything"), nullptr},
      {"field 99 fixed32", index, key(99, 5) + std::string(4, 'x'), nullptr},
      {"field 99 group", index, key(99, 3) + key(1, 0) + varint(1) + key(99, 4), nullptr},
      {"field 99 fixed64 cut off", index, key(99, 1) + "abc", "buffer underflow"},
      {"stray end group", index, key(5, 4), "unexpected end group tag"},
      {"group closed by another tag", index, key(7, 3) + key(8, 4), "unexpected end group tag"},
      {"any well-formed field is ignored by EmptyRequest", empty,
       ld(1, "x") + key(2, 0) + varint(5) + key(3, 1) + std::string(8, 'y'), nullptr},
      // Inside values: every level names itself, innermost first; entries add nothing.
      {"Value member with the wrong wire type", query, parameter("p", ld(1, "")),
       "Value.kind: ExecuteQueryRequest.parameters: invalid wire type: LengthDelimited (expected "
       "Varint)"},
      {"float member as varint", query, parameter("p", key(4, 0) + varint(1)),
       "Value.kind: ExecuteQueryRequest.parameters: invalid wire type: Varint (expected "
       "SixtyFourBit)"},
      {"float member cut off", query, parameter("p", key(4, 1) + "abc"),
       "Value.kind: ExecuteQueryRequest.parameters: buffer underflow"},
      {"list element", query, parameter("p", ld(6, ld(1, ld(5, bytes({0xFF}))))),
       "Value.kind: ListValue.values: Value.kind: ExecuteQueryRequest.parameters: invalid string "
       "value: data is not UTF-8 encoded"},
      {"map entry value", query, parameter("p", ld(7, ld(1, ld(1, "k") + ld(2, key(3, 2))))),
       "Value.kind: MapValue.entries: Value.kind: ExecuteQueryRequest.parameters: invalid wire "
       "type: LengthDelimited (expected Varint)"},
      {"entry key not UTF-8", query, ld(2, ld(1, bytes({0xFE}))),
       "ExecuteQueryRequest.parameters: invalid string value: data is not UTF-8 encoded"},
      {"node inside a value", query, parameter("p", ld(8, key(1, 2) + varint(0))),
       "NodeValue.id: Value.kind: ExecuteQueryRequest.parameters: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"unknown member of Value", query, parameter("p", key(13, 0) + varint(1)), nullptr},
      {"entry without key or value", query, ld(2, ""), nullptr},
      {"map field read as an entry whatever its wire type", query, key(2, 0) + varint(0), nullptr},
      {"entry content past its length", query, key(2, 2) + varint(2) + ld(1, "abc"),
       "ExecuteQueryRequest.parameters: delimited length exceeded"},
      {"oneof member named by its oneof", update, ld(1, ""),
       "UpdatePropertiesRequest.target: invalid wire type: LengthDelimited (expected Varint)"},
      // The nesting limit: 100 levels below the request, the entry and every Value and list one.
      {"level 100", query, nested_to_level(100), nullptr},
  };
}

TEST(grpc_wire_check, DecodeTable) {
  for (const Case& c : cases()) {
    const std::optional<std::string> fault = wire_check(*c.message, c.payload);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault.has_value()) << c.what << ": " << fault.value_or("");
      // What the check lets through, protobuf parses.
      std::unique_ptr<google::protobuf::Message> m(
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(c.message)->New());
      EXPECT_TRUE(m->ParseFromString(c.payload)) << c.what;
    } else {
      EXPECT_EQ(fault.value_or("<accepted>"), std::string(kDecodeFailurePrefix) + c.fault)
          << c.what;
    }
  }
}

TEST(grpc_wire_check, TheHundredAndFirstLevelFails) {
  const std::optional<std::string> fault =
      wire_check(*v1::ExecuteQueryRequest::descriptor(), nested_to_level(101));
  // Innermost first: the Value at level 100 could not open its list.
  std::string expected(kDecodeFailurePrefix);
  expected += "Value.kind: ";
  for (int i = 0; i < 49; ++i) expected += "ListValue.values: Value.kind: ";
  expected += "ExecuteQueryRequest.parameters: recursion limit reached";
  EXPECT_EQ(fault.value_or("<accepted>"), expected);
}

TEST(grpc_wire_check, GroupsCountTowardsTheLimit) {
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += key(99, 3);
  for (int i = 0; i < 101; ++i) deep += key(99, 4);
  EXPECT_EQ(wire_check(*v1::EmptyRequest::descriptor(), deep).value_or("<accepted>"),
            std::string(kDecodeFailurePrefix) + "recursion limit reached");
  std::string shallow;
  for (int i = 0; i < 50; ++i) shallow += key(99, 3);
  for (int i = 0; i < 50; ++i) shallow += key(99, 4);
  EXPECT_FALSE(wire_check(*v1::EmptyRequest::descriptor(), shallow).has_value());
}

// A map field under another wire type is read as an entry, and protobuf is made to read it so.
TEST(grpc_wire_check, AMapEntryUnderAnyWireTypeReachesTheRequest) {
  const std::string entry = ld(1, "p") + ld(2, key(3, 0) + varint(5));
  for (const std::uint32_t type : {0u, 1u, 3u, 5u}) {
    std::string payload = key(2, type) + varint(entry.size()) + entry;
    ASSERT_FALSE(wire_check_for_parse(*v1::ExecuteQueryRequest::descriptor(), payload).has_value())
        << type;
    v1::ExecuteQueryRequest request;
    ASSERT_TRUE(request.ParseFromString(payload)) << type;
    ASSERT_EQ(request.parameters().count("p"), 1u) << type;
    EXPECT_EQ(request.parameters().at("p").int_value(), 5) << type;
  }
}

// A varint of `v` written in `size` bytes: valid, though no encoder pads one.
std::string padded(std::uint64_t v, int size) {
  std::string out;
  for (int i = 1; i < size; ++i) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

// Keys and lengths of six to ten bytes are valid varints, but protobuf reads only five: they are
// written short before it parses, the lengths of the messages around them following, and the
// request holds what was sent.
TEST(grpc_wire_check, KeysAndLengthsPaddedPastFiveBytesReachTheRequest) {
  // Parameter x = 7: the Value's key and length padded, and its entry sent under wire type 0.
  const std::string value = padded(3 << 3, 6) + varint(7);
  const std::string entry = ld(1, "x") + padded((2 << 3) | 2, 6) + padded(value.size(), 6) + value;
  // Parameter l = [true]: a list whose Value lengths are padded at two levels.
  const std::string inner = key(2, 0) + varint(1);
  const std::string list = key(1, 2) + padded(inner.size(), 9) + inner;
  const std::string listed = key(6, 2) + padded(list.size(), 7) + list;
  const std::string second = ld(1, "l") + key(2, 2) + padded(listed.size(), 10) + listed;
  std::string payload = padded((1 << 3) | 2, 7) + padded(9, 10) + "RETURN $x" + padded(2 << 3, 6) +
                        padded(entry.size(), 8) + entry + ld(2, second) + padded((99 << 3) | 2, 6) +
                        padded(1, 6) + "u";  // an unknown field
  ASSERT_FALSE(wire_check(*v1::ExecuteQueryRequest::descriptor(), payload).has_value());
  ASSERT_FALSE(wire_check_for_parse(*v1::ExecuteQueryRequest::descriptor(), payload).has_value());
  v1::ExecuteQueryRequest request;
  ASSERT_TRUE(request.ParseFromString(payload));
  EXPECT_EQ(request.query(), "RETURN $x");
  ASSERT_EQ(request.parameters().count("x"), 1u);
  EXPECT_EQ(request.parameters().at("x").int_value(), 7);
  ASSERT_EQ(request.parameters().count("l"), 1u);
  ASSERT_EQ(request.parameters().at("l").list_value().values_size(), 1);
  EXPECT_TRUE(request.parameters().at("l").list_value().values(0).bool_value());
  // Faults inside padded lengths are still found and named.
  std::string cut = padded((1 << 3) | 2, 6) + padded(50, 6) + "abc";
  EXPECT_EQ(
      wire_check_for_parse(*v1::ExecuteQueryRequest::descriptor(), cut).value_or("<accepted>"),
      std::string(kDecodeFailurePrefix) + "ExecuteQueryRequest.query: buffer underflow");
}

// A real request of many parameters, as the client library writes it, passes whole.
TEST(grpc_wire_check, AcceptsWhatTheLibraryWrites) {
  v1::ExecuteQueryRequest request;
  request.set_query("RETURN $a");
  request.add_bookmarks("FB:1:2");
  request.set_timeout_ms(-5);
  for (int i = 0; i < 200; ++i) {
    v1::Value& v = (*request.mutable_parameters())["p" + std::to_string(i)];
    auto* list = v.mutable_list_value();
    list->add_values()->set_int_value(-i);
    list->add_values()->set_float_value(0.5);
    list->add_values()->set_string_value("ünïcödé");
    (*list->add_values()->mutable_map_value()->mutable_entries())["k"].set_null_value(true);
    auto* node = list->add_values()->mutable_node_value();
    node->set_id(7);
    node->add_labels("L");
    list->add_values()->set_bytes_value(std::string("\xFF\x00", 2));
  }
  EXPECT_FALSE(
      wire_check(*v1::ExecuteQueryRequest::descriptor(), request.SerializeAsString()).has_value());
}

std::string hex(const std::string& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : b) {
    out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    out += digits[static_cast<unsigned char>(c) & 15];
    out += ' ';
  }
  return out;
}

// Seeded damage to real requests: whatever the check lets through, protobuf must parse (so no
// operation ever sees a request the check passed and the parser would refuse), and nothing
// crashes on the way.
TEST(grpc_wire_check, DamagedRequestsAreRefusedOrParse) {
  v1::ExecuteQueryRequest query;
  query.set_query("MATCH (n) WHERE n.v = $v RETURN n");
  (*query.mutable_parameters())["v"].mutable_list_value()->add_values()->set_string_value("x");
  auto* node = (*query.mutable_parameters())["n"].mutable_node_value();
  node->set_id(3);
  (*node->mutable_properties())["p"].set_float_value(1.5);
  query.add_bookmarks("FB:1:2");
  v1::CreateIndexRequest index;
  index.set_name("i");
  index.set_label("Person");
  index.set_property("name");
  v1::UpdatePropertiesRequest update;
  update.set_edge_id(77);
  (*update.mutable_properties())["m"]
      .mutable_map_value()
      ->mutable_entries()
      ->
      operator[]("k")
      .set_bytes_value("\x01\x02");
  const google::protobuf::Message* samples[] = {&query, &index, &update};

  std::mt19937 rng(20261220);
  int accepted = 0;
  int refused = 0;
  for (const google::protobuf::Message* sample : samples) {
    const std::string good = sample->SerializeAsString();
    for (int round = 0; round < 3000; ++round) {
      std::string bad = good;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !bad.empty(); ++e) {
        const std::size_t at = rng() % bad.size();
        switch (rng() % 4) {
          case 0:
            bad[at] = static_cast<char>(rng());
            break;
          case 1:
            bad.resize(at);
            break;
          case 2:
            bad.insert(at, 1, static_cast<char>(rng()));
            break;
          default:
            bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 8)));
            break;
        }
      }
      const std::optional<std::string> fault = wire_check_for_parse(*sample->GetDescriptor(), bad);
      if (fault) {
        ++refused;
        EXPECT_TRUE(fault->starts_with(kDecodeFailurePrefix)) << *fault;
        continue;
      }
      ++accepted;
      std::unique_ptr<google::protobuf::Message> m(sample->New());
      EXPECT_TRUE(m->ParseFromString(bad))
          << sample->GetDescriptor()->name() << " round " << round << ": " << hex(bad);
    }
  }
  // Both outcomes happen, so the table above is not trivially one-sided.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
