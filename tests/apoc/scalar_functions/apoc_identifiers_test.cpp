// Compact UUID forms, virtual entities, type names, paths, static values, URL parts and the XML
// entry.
#include "apoc_text_cases.h"
#include "cypher/functions/static_value_store.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class ApocIdentifiers : public cypher::testing::ApocTextTable {};

TEST_F(ApocIdentifiers, UuidForms) {
  check({
      {"apoc.create.uuidhextobase64('00000000-0000-0000-0000-000000000000')",
       "'AAAAAAAAAAAAAAAAAAAAAA'"},
      {"apoc.create.uuidhextobase64('FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF')",
       "'/////////////////////w'"},
      {"apoc.create.uuidhextobase64('0123456789abcdef0123456789abcdef')",
       "'ASNFZ4mrze8BI0VniavN7w'"},
      {"apoc.create.uuidhextobase64('0123-456789ABCDEF0123456789ABCDE-F')",
       "'ASNFZ4mrze8BI0VniavN7w'"},
      // A "+" and one digit is a group of its own.
      {"apoc.create.uuidhextobase64('+F000000000000000000000000000000')",
       "'DwAAAAAAAAAAAAAAAAAAAA'"},
      {"apoc.create.uuidhextobase64('F+00000000000000000000000000000')", "null"},
      {"apoc.create.uuidhextobase64('0000000000000000000000000000000')", "null"},
      {"apoc.create.uuidhextobase64('000000000000000000000000000000000')", "null"},
      {"apoc.create.uuidhextobase64('g0000000000000000000000000000000')", "null"},
      {"apoc.create.uuidhextobase64('é000000000000000000000000000000')", "null"},
      {"apoc.create.uuidhextobase64(5)", "null"},
      {"apoc.create.uuidbase64tohex('AAAAAAAAAAAAAAAAAAAAAA')",
       "'00000000-0000-0000-0000-000000000000'"},
      {"apoc.create.uuidbase64tohex('AAAAAAAAAAAAAAAAAAAAAA==')",
       "'00000000-0000-0000-0000-000000000000'"},
      {"apoc.create.uuidbase64tohex('ASNFZ4mrze8BI0VniavN7w')",
       "'01234567-89ab-cdef-0123-456789abcdef'"},
      // Non-zero bits after the last byte, 15 and 17 bytes, a foreign symbol, inner padding.
      {"apoc.create.uuidbase64tohex('ASNFZ4mrze8BI0VniavN7x')", "null"},
      {"apoc.create.uuidbase64tohex('AAAAAAAAAAAAAAAAAAAA')", "null"},
      {"apoc.create.uuidbase64tohex('AAAAAAAAAAAAAAAAAAAAAAA')", "null"},
      {"apoc.create.uuidbase64tohex('AAAAAAAAAAA-AAAAAAAAAA')", "null"},
      {"apoc.create.uuidbase64tohex('AAAAAAAAAA=AAAAAAAAAAA')", "null"},
      {"apoc.create.uuidbase64tohex('==')", "null"},
      {"apoc.create.uuidbase64tohex(null)", "null"},
  });
  const std::string compact = eval("apoc.create.uuidbase64()");
  ASSERT_EQ(compact.size(), 24U) << compact;
  EXPECT_EQ(eval("size(apoc.create.uuidbase64tohex(apoc.create.uuidbase64()))"), "36");
  EXPECT_NE(compact, eval("apoc.create.uuidbase64()"));
}

TEST_F(ApocIdentifiers, VirtualEntities) {
  const CypherValue a = value("apoc.create.vnode(['A', 'A', 1], {x: 1, n: null, m: [1, 2]})");
  ASSERT_TRUE(a.is(ValueKind::Node));
  EXPECT_EQ(a.as_node().labels, (std::vector<std::string>{"A", "A", "1"}));
  ASSERT_EQ(a.as_node().properties.size(), 3U);
  EXPECT_TRUE(a.as_node().properties.at("n").is_null());
  const CypherValue b = value("apoc.create.vnode('B', {k: apoc.create.vnode('C', {})})");
  EXPECT_EQ(b.as_node().labels, (std::vector<std::string>{"B"}));
  EXPECT_TRUE(b.as_node().properties.empty());
  // b took an id after the inner node.
  EXPECT_EQ(b.as_node().id, a.as_node().id + 2);
  EXPECT_EQ(value("apoc.create.vnode(5, 5)").as_node().labels.size(), 0U);

  const CypherValue before = value("apoc.create.vnode()");
  check({
      {"apoc.create.vrelationship(1, 'T', {})", "null"},
      {"apoc.create.vrelationship(null, 'T', {}, 2)", "null"},
      {"apoc.create.vrelationship(1, 'T', {}, -2)", "null"},
      {"apoc.create.vrelationship('1', 'T', {}, 2)", "null"},
  });
  const CypherValue r = value("apoc.create.vrelationship(apoc.create.vnode(), 5, {w: 1.5}, 7)");
  ASSERT_TRUE(r.is(ValueKind::Edge));
  EXPECT_EQ(r.as_edge().edge_type, "REL");
  EXPECT_EQ(r.as_edge().target, 7U);
  EXPECT_EQ(r.as_edge().source, before.as_node().id + 1);
  // The failed calls took no id.
  EXPECT_EQ(r.as_edge().id, before.as_node().id + 2);
  EXPECT_EQ(value("apoc.create.vrelationship(1, '', null, 2)").as_edge().edge_type, "");
}

TEST_F(ApocIdentifiers, TypeNames) {
  check({
      {"apoc.meta.cypher.type([1, 2])", "'LIST OF ANY'"},
      {"apoc.meta.cypher.type(point({x: 1, y: 2}))", "'MAP'"},
      {"apoc.meta.cypher.type()", "'NULL'"},
      {"apoc.meta.cypher.type(null)", "'NULL'"},
      {"apoc.meta.cypher.type(1.5)", "'FLOAT'"},
      {"apoc.meta.cypher.type(apoc.util.compress('x'))", "'BYTEARRAY'"},
      {"apoc.meta.cypher.type(localdatetime('2020-01-01T00:00'))", "'LOCAL_DATE_TIME'"},
      {"apoc.meta.cypher.type(datetime('2020-01-01T00:00Z'))", "'DATE_TIME'"},
      {"apoc.meta.cypher.type(localtime('10:00'))", "'LOCAL_TIME'"},
      {"apoc.meta.cypher.type(duration('P1D'))", "'DURATION'"},
      {"apoc.meta.cypher.type(apoc.create.vnode())", "'NODE'"},
      {"apoc.meta.cypher.type(apoc.create.vrelationship(1, 'T', {}, 2))", "'RELATIONSHIP'"},
      {"apoc.meta.cypher.types({a: 1, b: 'x', c: [true]})",
       "{a: 'INTEGER', b: 'STRING', c: 'LIST OF ANY'}"},
      {"apoc.meta.cypher.types([1])", "null"},
      {"apoc.meta.cypher.istype(1, 'Integer')", "true"},
      {"apoc.meta.cypher.istype([1], 'list of any')", "true"},
      {"apoc.meta.cypher.istype([1], 'LIST')", "false"},
      {"apoc.meta.cypher.istype(null, 'null')", "true"},
      {"apoc.meta.cypher.istype('x', 5)", "false"},
      {"apoc.meta.cypher.istype('x')", "false"},
      {"apoc.meta.cypher.istype('ß', 'STRİNG')", "false"},
      {"apoc.any.isdeleted(apoc.create.vnode())", "false"},
      {"apoc.any.isdeleted()", "false"},
  });
}

TEST_F(ApocIdentifiers, Urls) {
  check({
      {"apoc.data.url('http://u@host:8080/p/q?x=1#top')",
       "{anchor: 'top', file: '/p/q?x=1', host: 'host', path: '/p/q', port: 8080, protocol: "
       "'http', query: 'x=1', user: 'u'}"},
      {"apoc.data.url('ftp://a@b@host/').user", "'a@b'"},
      {"apoc.data.url('ftp://a@b@host/').host", "'host'"},
      {"apoc.data.url('host?x=1')",
       "{anchor: null, file: null, host: 'host?x=1', path: null, port: null, protocol: null, "
       "query: null, user: null}"},
      {"apoc.data.url('http://host:')",
       "{anchor: null, file: null, host: 'host:', path: null, port: null, protocol: 'http', "
       "query: null, user: null}"},
      {"apoc.data.url('http://[::1]:80/')",
       "{anchor: null, file: '/', host: '[::1]', path: '/', port: 80, protocol: 'http', query: "
       "null, user: null}"},
      {"apoc.data.url('file:///tmp/a')",
       "{anchor: null, file: '/tmp/a', host: null, path: '/tmp/a', port: null, protocol: 'file', "
       "query: null, user: null}"},
      {"apoc.data.url('http://h:99999999999999999999/')",
       "{anchor: null, file: '/', host: 'h', path: '/', port: null, protocol: 'http', query: "
       "null, user: null}"},
      {"apoc.data.url('://@:1/?#')",
       "{anchor: '', file: '/?', host: '', path: '/', port: 1, protocol: '', query: '', user: ''}"},
      {"apoc.data.url('http://h/#a?b')",
       "{anchor: 'a?b', file: '/', host: 'h', path: '/', port: null, protocol: 'http', query: "
       "null, user: null}"},
      {"apoc.data.url(null)", "null"},
      {"apoc.data.url(5)", "type error: expected a STRING argument, got INTEGER"},
  });
}

TEST_F(ApocIdentifiers, XmlEntry) {
  check({
      {"apoc.xml.parse('<a x=\"1\"><b>t</b>w</a>')",
       "{_children: [{_text: 't', _type: 'b'}, 'w'], _text: 'w', _type: 'a', x: '1'}"},
      {"apoc.xml.parse('<a><b>t</b></a>', '/', null, true)",
       "{_b: [{_text: 't', _type: 'b'}], _type: 'a'}"},
      {"apoc.xml.parse('<a/>', '')", "{_type: 'a'}"},
      {"apoc.xml.parse('<a/>', 5)", "{_type: 'a'}"},
      {"apoc.xml.parse('<a/>', '/a')",
       "semantic error: apoc.xml.parse: only the root path '/' is supported"},
      {"apoc.xml.parse(null, '/a')", "null"},
      {"apoc.xml.parse()", "null"},
  });
}

class ApocPathFunctions : public cypher::testing::ApocTextTable {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) nodes.push_back(graph.create_node({"N"}, {}));
    std::vector<std::uint64_t> edges;
    for (int i = 0; i < 3; ++i) edges.push_back(graph.create_edge(nodes[i], nodes[i + 1], "T", {}));
    const std::uint32_t t = graph.interner().lookup("T").value();
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t e = edges[i];
      rels.push_back(CypherValue::edge_ref({e, t, nodes[i], nodes[i + 1]}));
    }
    PathValue p;
    for (std::uint64_t n : nodes) p.nodes.push_back(CypherValue::node_ref(n));
    p.edges = rels;
    layout.add_variable("p", 8);
    layout.add_variable("r", 8);
    layout.add_variable("n", 8);  // the comprehensions' own variables
    layout.add_variable("x", 8);
    row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::boxed(CypherValue::path(std::move(p)));
    // a→b then c→b: the second is walked against its direction.
    row[1] = frame::SlotValue::boxed(CypherValue::list(
        {rels[0], CypherValue::edge_ref({99, t, nodes[2], nodes[1]}), CypherValue::integer(5)}));
  }
  std::vector<std::uint64_t> nodes;
  CypherValue::List rels;
};

TEST_F(ApocPathFunctions, SliceCombineElementsCreate) {
  check({
      {"length(apoc.path.slice(p))", "3"},
      {"[n IN nodes(apoc.path.slice(p, 1, 1)) | id(n)]", "[1, 2]"},
      {"[r IN relationships(apoc.path.slice(p, 1, 1)) | id(r)]", "[1]"},
      {"[n IN nodes(apoc.path.slice(p, 3)) | id(n)]", "[3]"},
      {"length(apoc.path.slice(p, 3))", "0"},
      {"apoc.path.slice(p, 4)", "null"},
      {"length(apoc.path.slice(p, -2))", "3"},
      {"length(apoc.path.slice(p, 0, 99))", "3"},
      {"length(apoc.path.slice(p, 1, -5))", "2"},
      {"[n IN nodes(apoc.path.slice(p, 1.9, 1)) | id(n)]", "[1, 2]"},
      {"length(apoc.path.slice(p, 'x', 'y'))", "3"},
      {"length(apoc.path.slice(p, 1, 9223372036854775807))", "2"},
      {"apoc.path.slice([1])", "null"},
      {"apoc.path.slice()", "null"},
      {"length(apoc.path.combine(p, p))", "6"},
      {"size(nodes(apoc.path.combine(p, p)))", "7"},
      {"length(apoc.path.combine(apoc.path.slice(p, 0, 1), apoc.path.slice(p, 2, 1)))", "2"},
      {"[n IN nodes(apoc.path.combine(apoc.path.slice(p, 0, 1), apoc.path.slice(p, 2, 1))) | "
       "id(n)]",
       "[0, 1, 3]"},
      {"apoc.path.combine(p)", "null"},
      {"apoc.path.combine(p, 1)", "null"},
      {"size(apoc.path.elements(p))", "7"},
      {"[x IN apoc.path.elements(p) | id(x)]", "[0, 0, 1, 1, 2, 2, 3]"},
      {"apoc.path.elements(1)", "null"},
      {"[n IN nodes(apoc.path.create(nodes(p)[0], r)) | id(n)]", "[0, 1, 2]"},
      {"size(relationships(apoc.path.create(nodes(p)[0], r)))", "3"},
      {"size(nodes(apoc.path.create(nodes(p)[0])))", "1"},
      {"size(nodes(apoc.path.create(nodes(p)[0], 5)))", "1"},
      {"nodes(apoc.path.create(null, []))", "[null]"},
      {"apoc.path.create()", "null"},
  });
}

class ApocStaticFunctions : public cypher::testing::ApocTextTable {};

TEST_F(ApocStaticFunctions, ReadsWhatTheStoreHolds) {
  using functions::static_store_set;
  static_store_set("sf.a.x", CypherValue::integer(1));
  static_store_set("sf.ab", CypherValue::string("two"));
  static_store_set("sf.b", CypherValue::list({CypherValue::boolean(true)}));
  static_store_set("sf.gone", CypherValue::integer(3));
  EXPECT_EQ(static_store_set("sf.gone", CypherValue::null())->as_int(), 3);
  EXPECT_FALSE(static_store_set("sf.gone", CypherValue::null()).has_value());
  EXPECT_EQ(static_store_set("sf.ab", CypherValue::string("ab"))->as_string(), "two");
  check({
      {"apoc.static.get('sf.a.x')", "1"},
      {"apoc.static.get('sf.b')", "[true]"},
      {"apoc.static.get('SF.B')", "null"},
      {"apoc.static.get('sf.gone')", "null"},
      {"apoc.static.get(1)", "null"},
      {"apoc.static.get()", "null"},
      {"apoc.static.getall('sf.a')", "{b: 'ab', x: 1}"},
      {"apoc.static.getall('sf')", "{a.x: 1, ab: 'ab', b: [true]}"},
      {"apoc.static.getall('sf.a.x')", "{: 1}"},
      {"apoc.static.getall('nothing')", "{}"},
  });
  EXPECT_EQ(eval("size(keys(apoc.static.getall()))"), eval("size(keys(apoc.static.getall(5)))"));
  for (const char* key : {"sf.a.x", "sf.ab", "sf.b"}) static_store_set(key, CypherValue::null());
}

}  // namespace
