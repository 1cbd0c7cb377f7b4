// The pure apoc.* functions through the evaluator: the name table, the argument conventions and
// one table of cases per family (expression, expected value or exact error).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apoc/scalar_functions/call_function.h"
#include "apoc/scalar_functions/name_table.h"
#include "apoc/scalar_functions/random_draw.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/functions/graph_functions/call_graph_function.h"
#include "cypher/statement_deadline.h"
#include "tests/cypher/eval_test_util.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

struct Case {
  const char* expression;
  const char* expected;
};

class ApocFunctions : public ::testing::Test {
 protected:
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(cypher::testing::eval_text(c.expression, row, graph, layout), c.expected)
          << c.expression;
    }
  }
  std::string eval(std::string_view text) {
    return cypher::testing::eval_text(text, row, graph, layout);
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row = frame::acquire_row(0);
};

// The names the library promises, by namespace, written out independently of the table.
const std::vector<std::string_view> kPromisedNames = {
    "apoc.version",
    "apoc.any.isdeleted",
    "apoc.bitwise.op",
    "apoc.coll.avg",
    "apoc.coll.combinations",
    "apoc.coll.contains",
    "apoc.coll.containsall",
    "apoc.coll.containsallsorted",
    "apoc.coll.containsany",
    "apoc.coll.containsduplicates",
    "apoc.coll.containssorted",
    "apoc.coll.different",
    "apoc.coll.disjunction",
    "apoc.coll.dropduplicateneighbors",
    "apoc.coll.duplicates",
    "apoc.coll.duplicateswithcount",
    "apoc.coll.fill",
    "apoc.coll.flatten",
    "apoc.coll.frequencies",
    "apoc.coll.frequenciesasmap",
    "apoc.coll.indexof",
    "apoc.coll.insert",
    "apoc.coll.insertall",
    "apoc.coll.intersection",
    "apoc.coll.isequalcollection",
    "apoc.coll.max",
    "apoc.coll.min",
    "apoc.coll.occurrences",
    "apoc.coll.pairs",
    "apoc.coll.pairsmin",
    "apoc.coll.pairwithoffset",
    "apoc.coll.partition",
    "apoc.coll.randomitem",
    "apoc.coll.randomitems",
    "apoc.coll.remove",
    "apoc.coll.removeall",
    "apoc.coll.reverse",
    "apoc.coll.runningtotal",
    "apoc.coll.set",
    "apoc.coll.shuffle",
    "apoc.coll.sort",
    "apoc.coll.sortmaps",
    "apoc.coll.sortmulti",
    "apoc.coll.sorttext",
    "apoc.coll.split",
    "apoc.coll.stdev",
    "apoc.coll.subtract",
    "apoc.coll.sum",
    "apoc.coll.sumlongs",
    "apoc.coll.toset",
    "apoc.coll.union",
    "apoc.coll.unionall",
    "apoc.coll.zip",
    "apoc.convert.fromjsonlist",
    "apoc.convert.fromjsonmap",
    "apoc.convert.toboolean",
    "apoc.convert.tofloat",
    "apoc.convert.tointeger",
    "apoc.convert.tolist",
    "apoc.convert.tomap",
    "apoc.convert.toset",
    "apoc.convert.tosortedjsonmap",
    "apoc.convert.tostring",
    "apoc.create.uuid",
    "apoc.create.uuidbase64",
    "apoc.create.uuidbase64tohex",
    "apoc.create.uuidhextobase64",
    "apoc.create.vnode",
    "apoc.create.vrelationship",
    "apoc.data.url",
    "apoc.date.add",
    "apoc.date.convert",
    "apoc.date.convertformat",
    "apoc.date.currenttimestamp",
    "apoc.date.field",
    "apoc.date.fields",
    "apoc.date.format",
    "apoc.date.fromiso8601",
    "apoc.date.parse",
    "apoc.date.systemtimezone",
    "apoc.date.toiso8601",
    "apoc.date.toyears",
    "apoc.json.path",
    "apoc.map.clean",
    "apoc.map.flatten",
    "apoc.map.fromlists",
    "apoc.map.frompairs",
    "apoc.map.fromvalues",
    "apoc.map.get",
    "apoc.map.groupby",
    "apoc.map.groupbymulti",
    "apoc.map.merge",
    "apoc.map.mergelist",
    "apoc.map.mget",
    "apoc.map.removekey",
    "apoc.map.removekeys",
    "apoc.map.setentry",
    "apoc.map.setkey",
    "apoc.map.setlists",
    "apoc.map.setpairs",
    "apoc.map.setvalues",
    "apoc.map.sortedproperties",
    "apoc.map.submap",
    "apoc.map.unflatten",
    "apoc.map.updatetree",
    "apoc.map.values",
    "apoc.math.cosh",
    "apoc.math.coth",
    "apoc.math.csch",
    "apoc.math.maxbyte",
    "apoc.math.maxdouble",
    "apoc.math.maxint",
    "apoc.math.maxlong",
    "apoc.math.minbyte",
    "apoc.math.mindouble",
    "apoc.math.minint",
    "apoc.math.minlong",
    "apoc.math.sech",
    "apoc.math.sigmoid",
    "apoc.math.sigmoidprime",
    "apoc.math.sinh",
    "apoc.math.tanh",
    "apoc.meta.cypher.istype",
    "apoc.meta.cypher.type",
    "apoc.meta.cypher.types",
    "apoc.number.arabictoroman",
    "apoc.number.format",
    "apoc.number.parsefloat",
    "apoc.number.parseint",
    "apoc.number.romantoarabic",
    "apoc.number.exact.add",
    "apoc.number.exact.div",
    "apoc.number.exact.mul",
    "apoc.number.exact.sub",
    "apoc.number.exact.toexact",
    "apoc.number.exact.tofloat",
    "apoc.number.exact.tointeger",
    "apoc.path.combine",
    "apoc.path.create",
    "apoc.path.elements",
    "apoc.path.slice",
    "apoc.scoring.existence",
    "apoc.scoring.pareto",
    "apoc.static.get",
    "apoc.static.getall",
    "apoc.temporal.format",
    "apoc.temporal.formatduration",
    "apoc.temporal.tozonedtemporal",
    "apoc.text.base64decode",
    "apoc.text.base64encode",
    "apoc.text.base64urldecode",
    "apoc.text.base64urlencode",
    "apoc.text.bytecount",
    "apoc.text.bytes",
    "apoc.text.camelcase",
    "apoc.text.capitalize",
    "apoc.text.capitalizeall",
    "apoc.text.charat",
    "apoc.text.clean",
    "apoc.text.code",
    "apoc.text.comparecleaned",
    "apoc.text.decapitalize",
    "apoc.text.decapitalizeall",
    "apoc.text.distance",
    "apoc.text.levenshteindistance",
    "apoc.text.doublemetaphone",
    "apoc.text.format",
    "apoc.text.fuzzymatch",
    "apoc.text.hammingdistance",
    "apoc.text.hexcharat",
    "apoc.text.hexvalue",
    "apoc.text.indexesof",
    "apoc.text.indexof",
    "apoc.text.jarowinklerdistance",
    "apoc.text.join",
    "apoc.text.levenshteinsimilarity",
    "apoc.text.lpad",
    "apoc.text.phonetic",
    "apoc.text.random",
    "apoc.text.regexgroups",
    "apoc.text.regexgroupsbyname",
    "apoc.text.regreplace",
    "apoc.text.replace",
    "apoc.text.repeat",
    "apoc.text.rpad",
    "apoc.text.slug",
    "apoc.text.snakecase",
    "apoc.text.sorensendicesimilarity",
    "apoc.text.split",
    "apoc.text.swapcase",
    "apoc.text.tocypher",
    "apoc.text.touppercase",
    "apoc.text.uppercamelcase",
    "apoc.text.urldecode",
    "apoc.text.urlencode",
    "apoc.util.compress",
    "apoc.util.decompress",
    "apoc.util.md5",
    "apoc.util.sha1",
    "apoc.util.sha256",
    "apoc.util.sha384",
    "apoc.util.sha512",
    "apoc.util.validatepredicate",
    "apoc.xml.parse",
};

// The names served by the graph-aware entry instead.
const std::vector<std::string_view> kGraphAwareNames = {
    "apoc.any.properties",
    "apoc.any.property",
    "apoc.coll.sortnodes",
    "apoc.convert.getjsonproperty",
    "apoc.convert.getjsonpropertymap",
    "apoc.convert.tojson",
    "apoc.convert.tonode",
    "apoc.convert.tonodelist",
    "apoc.convert.torelationship",
    "apoc.convert.torelationshiplist",
    "apoc.create.virtual.fromnode",
    "apoc.diff.nodes",
    "apoc.hashing.fingerprint",
    "apoc.hashing.fingerprintgraph",
    "apoc.hashing.fingerprinting",
    "apoc.label.exists",
    "apoc.map.fromnodes",
    "apoc.meta.nodes.count",
    "apoc.node.degree",
    "apoc.node.degree.in",
    "apoc.node.degree.out",
    "apoc.node.id",
    "apoc.node.labels",
    "apoc.node.relationship.exists",
    "apoc.node.relationship.types",
    "apoc.node.relationships.exist",
    "apoc.nodes.connected",
    "apoc.nodes.isdense",
    "apoc.nodes.relationship.types",
    "apoc.nodes.relationships.exist",
    "apoc.rel.endnode",
    "apoc.rel.id",
    "apoc.rel.startnode",
    "apoc.rel.type",
    "apoc.schema.node.constraintexists",
    "apoc.schema.node.indexexists",
    "apoc.schema.relationship.constraintexists",
    "apoc.schema.relationship.indexexists",
};

// The outcome of the entry as text: "not handled", the value's debug text or the error.
std::string entry_outcome(std::string_view name, const std::vector<CypherValue>& args) {
  try {
    auto value = lumivale::apoc::functions::call_function(name, args);
    return value ? debug_value_text(*value) : "not handled";
  } catch (const CypherError& e) {
    return e.what();
  }
}

TEST(ApocFunctionTable, HoldsExactlyThePromisedNamesGroupedByLength) {
  const auto table = lumivale::apoc::functions::all_names();
  std::set<std::string_view> listed;
  for (const auto& e : table) listed.insert(e.name);
  const std::set<std::string_view> promised(kPromisedNames.begin(), kPromisedNames.end());
  EXPECT_EQ(kPromisedNames.size(), 204u);
  EXPECT_EQ(table.size(), 204u);
  EXPECT_EQ(listed, promised);

  std::map<std::size_t, int> per_length;
  for (const auto& e : table) ++per_length[e.name.size()];
  EXPECT_EQ(per_length.begin()->first, 12u);
  EXPECT_EQ(per_length.rbegin()->first, 32u);
  EXPECT_EQ(per_length.count(30), 0u);
  for (const auto& [length, count] : per_length) EXPECT_LE(count, 25) << length;

  for (std::string_view name : kPromisedNames) {
    const auto* found = lumivale::apoc::functions::find_name(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
  }
}

TEST(ApocFunctionTable, MatchesWholeLowerCaseNamesOnly) {
  for (std::string_view name : kPromisedNames) {
    const std::string n(name);
    std::string upper = n;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const std::string& miss :
         {n + "x", n.substr(0, n.size() - 1), upper, " " + n, n.substr(1) + "x"}) {
      // Some near-misses are names of their own (randomitems less its "s").
      const bool promised =
          std::find(kPromisedNames.begin(), kPromisedNames.end(), miss) != kPromisedNames.end();
      EXPECT_EQ(lumivale::apoc::functions::find_name(miss) != nullptr, promised) << miss;
    }
  }
  // Lengths that no name has, and a 30-byte name.
  for (std::string_view miss : {"", "apoc.", "apoc.coll.su", "apoc.text.abcdefghijklmnopqrst",
                                "apoc.text.levenshteinsimilarityx"}) {
    EXPECT_EQ(lumivale::apoc::functions::find_name(miss), nullptr) << miss;
  }
}

TEST(ApocFunctionTable, AliasesShareOneFunction) {
  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"apoc.map.setkey", "apoc.map.setentry"},
      {"apoc.text.distance", "apoc.text.levenshteindistance"},
      {"apoc.text.replace", "apoc.text.regreplace"},
  };
  for (const auto& [a, b] : pairs) {
    const auto* x = lumivale::apoc::functions::find_name(a);
    const auto* y = lumivale::apoc::functions::find_name(b);
    ASSERT_TRUE(x && y) << a;
    EXPECT_EQ(x->family, y->family) << a;
    EXPECT_EQ(x->op, y->op) << a;
  }
}

TEST(ApocFunctionTable, DisjointFromTheGraphAwareEntryWhichStillAnswersItsNames) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row = frame::acquire_row(0);
  for (std::string_view name : kPromisedNames) {
    EXPECT_FALSE(functions::call_graph_function(name, {}, graph).has_value()) << name;
  }
  for (std::string_view name : kGraphAwareNames) {
    EXPECT_EQ(lumivale::apoc::functions::find_name(name), nullptr) << name;
    // apoc.label.exists without arguments is the graph-aware entry's one "not handled".
    if (name == "apoc.label.exists") continue;
    const std::string text =
        cypher::testing::eval_text(std::string(name) + "(null, null, null)", row, graph, layout);
    EXPECT_EQ(text.find("Unknown function"), std::string::npos) << name << ": " << text;
  }
}

TEST(ApocFunctionTable, EveryNameIsHandledWhateverItsArguments) {
  const std::vector<std::vector<CypherValue>> argument_sets = {
      {},
      {CypherValue::null()},
      {CypherValue::integer(1), CypherValue::string("x"), CypherValue::floating(2.5)},
      {CypherValue::list({CypherValue::integer(1)}), CypherValue::map({})},
  };
  for (std::string_view name : kPromisedNames) {
    if (name == "apoc.create.uuid") continue;  // answers a new text each time
    for (const auto& args : argument_sets) {
      EXPECT_NE(entry_outcome(name, args), "not handled") << name;
    }
    const auto* entry = lumivale::apoc::functions::find_name(name);
    if (entry->family == lumivale::apoc::functions::Family::Later) {
      EXPECT_EQ(entry_outcome(name, {}),
                "semantic error: function not available yet: " + std::string(name));
    }
  }
  EXPECT_EQ(entry_outcome("apoc.nosuch", {}), "not handled");
}

TEST_F(ApocFunctions, EntryRoutingAndConventions) {
  check({
      {"APOC.COLL.SUM([1, 2])", "3.0"},
      {"apoc.Coll.Sum([1, 2])", "3.0"},
      {"apoc.version()", "'lumivale-0.8.2'"},
      {"apoc.version(1, 2)", "'lumivale-0.8.2'"},
      {"apoc.nosuch(1)",
       "semantic error: Unknown function: apoc.nosuch (not among the supported apoc.* "
       "functions)"},
      // A 30-byte name that no entry knows.
      {"apoc.text.abcdefghijklmnopqrst()",
       "semantic error: Unknown function: apoc.text.abcdefghijklmnopqrst (not among the "
       "supported apoc.* functions)"},
      {"gds.nosuch(1)",
       "semantic error: Unknown function: gds.nosuch (not among the supported gds.* functions)"},
      // The argument's error wins over the unknown name.
      {"apoc.nosuch(1 / 0)", "type error: division by zero"},
      {"apoc.coll.sum('x')", "type error: expected a LIST argument, got STRING"},
      {"apoc.coll.sum({})", "type error: expected a LIST argument, got MAP"},
      {"apoc.coll.sum(true)", "type error: expected a LIST argument, got BOOLEAN"},
      {"apoc.coll.sum(date('2020-01-01'))", "type error: expected a LIST argument, got DATE"},
      {"apoc.coll.sum()", "null"},
      {"apoc.coll.sum(null)", "null"},
      {"apoc.coll.sum([1], 'ignored', 3)", "1.0"},
      {"apoc.xml.parse('<a/>')", "{_type: 'a'}"},
  });
  EXPECT_EQ(eval("size(apoc.create.uuid(1))"), "36");
  EXPECT_NE(eval("apoc.create.uuid()"), eval("apoc.create.uuid()"));
}

TEST_F(ApocFunctions, NodesAndRelationshipsAreNamedInTypeErrors) {
  graph.create_node({}, {});
  check({
      {"apoc.coll.sum(apoc.convert.tonode(0))", "type error: expected a LIST argument, got NODE"},
  });
}

TEST_F(ApocFunctions, CollectionAggregates) {
  check({
      {"apoc.coll.sum([])", "-0.0"},
      {"apoc.coll.sum([1, 2])", "3.0"},
      {"apoc.coll.sum([1, null, 'x', 2.5])", "3.5"},
      {"apoc.coll.sumlongs([])", "0"},
      {"apoc.coll.sumlongs([1.9, -1.9, 2])", "2"},
      {"apoc.coll.sumlongs([9007199254740993])", "9007199254740993"},
      {"apoc.coll.sumlongs([9.3e18, 9.3e18])", "type error: long overflow"},
      {"apoc.coll.sumlongs([9223372036854775807, 1])", "type error: long overflow"},
      {"apoc.coll.sumlongs([1e300, -1])", "9223372036854775806"},
      {"apoc.coll.avg(['a', null])", "null"},
      {"apoc.coll.avg([1, 2, 'x'])", "1.5"},
      {"apoc.coll.min([])", "null"},
      {"apoc.coll.max([null])", "null"},
      {"apoc.coll.min([2, 1.0, 1])", "1.0"},
      {"apoc.coll.max([1, 'a', [1]])", "1"},
      {"apoc.coll.min([null, 3, 2])", "2"},
      {"apoc.coll.stdev([2, 4, 4, 4, 5, 5, 7, 9])", "2.0"},
      {"round(apoc.coll.stdev([2, 4, 4, 4, 5, 5, 7, 9], false), 3)", "2.138"},
      {"apoc.coll.stdev([2, 4, 4, 4, 5, 5, 7, 9], 'no')", "2.0"},
      {"apoc.coll.stdev([5])", "0.0"},
      {"apoc.coll.runningtotal([1, 2, 3.5, 4])", "[1, 3, 6.5, 10.5]"},
      {"apoc.coll.runningtotal([1, 'x', 2])", "[1, 1, 3]"},
      {"apoc.coll.runningtotal([0.5, 'x'])", "[0.5, 0.5]"},
  });
}

TEST_F(ApocFunctions, CollectionMembership) {
  check({
      {"apoc.coll.contains([1, null], null)", "true"},
      {"apoc.coll.contains([1, null])", "true"},
      {"apoc.coll.contains([1], 1.0)", "true"},
      {"apoc.coll.contains([[1, 2]], [1, 2.0])", "true"},
      {"apoc.coll.contains('x', 1)", "type error: expected a LIST argument, got STRING"},
      {"apoc.coll.contains(null, 1)", "null"},
      {"apoc.coll.containsall([1, 2], [])", "true"},
      {"apoc.coll.containsany([1, 2], [])", "false"},
      {"apoc.coll.containsall('x', [1])", "null"},
      {"apoc.coll.containsall([1])", "null"},
      {"apoc.coll.containsall([1, 2, 3], [3, 1])", "true"},
      {"apoc.coll.containsall([1, 2, 3], [3, 4])", "false"},
      {"apoc.coll.containsany([1, 2, 3], [4, 2])", "true"},
      {"apoc.coll.containssorted([1, 3, 5], 3)", "true"},
      {"apoc.coll.containssorted([1, 3, 5], 1)", "true"},
      {"apoc.coll.containssorted([1, 3, 5], 5)", "true"},
      {"apoc.coll.containssorted([1, 3, 5], 4)", "false"},
      {"apoc.coll.containssorted([], 3)", "false"},
      // Bisection, not a scan: an unsorted list gives what the probes find.
      {"apoc.coll.containssorted([5, 1, 3], 5)", "false"},
      {"apoc.coll.containsallsorted([1, 3, 5], [5, 1])", "true"},
      {"apoc.coll.containsallsorted([], [1])", "false"},
      {"apoc.coll.containsallsorted([], [])", "true"},
      {"apoc.coll.occurrences([1, 1.0, 2], 1)", "2"},
      {"apoc.coll.occurrences([1, 2], 3)", "0"},
      {"apoc.coll.different([1, 1.0])", "false"},
      {"apoc.coll.containsduplicates([1, 1.0])", "true"},
      {"apoc.coll.different([])", "true"},
      {"apoc.coll.containsduplicates([])", "false"},
      {"apoc.coll.isequalcollection([1, 2, 2], [2, 1, 2])", "true"},
      {"apoc.coll.isequalcollection([1, 2], [1, 2, 2])", "false"},
      {"apoc.coll.isequalcollection([1, 1, 2], [1, 2, 2])", "false"},
  });
}

TEST_F(ApocFunctions, CollectionDuplicatesAndSets) {
  check({
      {"apoc.coll.toset([1, 1.0, '1'])", "[1, '1']"},
      {"apoc.coll.toset([null, null, [1], [1.0]])", "[null, [1]]"},
      {"apoc.coll.duplicates([1, 2, 1, 3, 2, 1])", "[1, 2]"},
      {"apoc.coll.duplicateswithcount([1, 2, 1])", "[{count: 2, item: 1}]"},
      {"apoc.coll.frequencies(['a', 'b', 'a'])", "[{count: 2, item: 'a'}, {count: 1, item: 'b'}]"},
      {"apoc.coll.frequenciesasmap(['1', 1, 1])", "{1: 2}"},
      {"apoc.coll.frequenciesasmap(['a', null, 'a'])", "{a: 2, null: 1}"},
      {"apoc.coll.dropduplicateneighbors([1, 1, 2, 1])", "[1, 2, 1]"},
      {"apoc.coll.dropduplicateneighbors([1, 1.0, null, null])", "[1, null]"},
      {"apoc.coll.union([1, 2], [2, 3, 3])", "[1, 2, 3]"},
      {"apoc.coll.unionall([1, 2], [2, 3, 3])", "[1, 2, 2, 3, 3]"},
      {"apoc.coll.subtract([1, 1, 2], [2])", "[1]"},
      {"apoc.coll.removeall([1, 1, 2], [2])", "[1, 1]"},
      {"apoc.coll.intersection([1, 2, 2, 3], [2, 3, 4])", "[2, 3]"},
      {"apoc.coll.disjunction([1, 2, 2], [2, 3])", "[1, 3]"},
      {"apoc.coll.union([1], null)", "null"},
      {"apoc.coll.intersection('x', [1])", "null"},
  });
}

// Where a Cypher built-in computes the same thing, both agree.
TEST_F(ApocFunctions, CollectionsAgreeWithCypherBuiltIns) {
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {"apoc.coll.sum([1, 2.5, -4])", "reduce(s = 0.0, x IN [1, 2.5, -4] | s + x)"},
      {"apoc.coll.sumlongs([1, 2, -4])", "reduce(s = 0, x IN [1, 2, -4] | s + x)"},
      {"apoc.coll.contains([1, 'a', [2]], [2])", "[2] IN [1, 'a', [2]]"},
      {"apoc.coll.contains([1, 'a'], 'b')", "'b' IN [1, 'a']"},
      {"apoc.coll.unionall([1, 2], [3])", "[1, 2] + [3]"},
      {"apoc.coll.occurrences([1, 2, 1], 1)", "size([x IN [1, 2, 1] WHERE x = 1])"},
      {"apoc.coll.removeall([1, 2, 3, 2], [2])", "[x IN [1, 2, 3, 2] WHERE NOT x IN [2]]"},
  };
  for (const auto& [apoc, builtin] : pairs) {
    const std::string a = cypher::testing::run_statement(graph, std::string("RETURN ") + apoc);
    EXPECT_EQ(a, cypher::testing::run_statement(graph, std::string("RETURN ") + builtin)) << apoc;
    EXPECT_EQ(a.find("error"), std::string::npos) << a;
  }
}

}  // namespace

namespace {

TEST_F(ApocFunctions, CollectionOrdering) {
  check({
      {"apoc.coll.sort([3, null, 1, 'a'])", "['a', 1, 3, null]"},
      {"apoc.coll.sort([2, 1.0, 1, 0])", "[0, 1.0, 1, 2]"},
      {"apoc.coll.sort([3, 9223372036854775807, -9223372036854775807 - 1, 2])",
       "[-9223372036854775808, 2, 3, 9223372036854775807]"},
      {"apoc.coll.sort('x')", "type error: expected a LIST argument, got STRING"},
      {"apoc.coll.sortmaps([{n: 1}, {m: 5}, {n: 3}], 'n')", "[{m: 5}, {n: 3}, {n: 1}]"},
      {"apoc.coll.sortmaps([{n: 1}, {n: 3}], '^n')", "[{n: 1}, {n: 3}]"},
      {"apoc.coll.sortmaps([{n: 1}, {n: 3}, 7])", "[{n: 1}, {n: 3}, 7]"},
      {"apoc.coll.sortmulti([{a: 2, b: 0}, {a: 1, b: 1}, {a: 1, b: 2}], ['^a', 'b'])",
       "[{a: 1, b: 2}, {a: 1, b: 1}, {a: 2, b: 0}]"},
      {"apoc.coll.sortmulti([{a: 2, b: 0}, {a: 1, b: 1}, {a: 1, b: 2}], ['^a', 'b'], 1, 1)",
       "[{a: 1, b: 1}]"},
      {"apoc.coll.sortmulti([{a: 2}, {a: 1}], 'a')", "[{a: 2}, {a: 1}]"},
      {"apoc.coll.sortmulti([{a: 2}, {a: 1}, {a: 3}], ['^a'], -1, 2)", "[{a: 3}]"},
      {"apoc.coll.sortmulti([{a: 2}, {a: 1}, {a: 3}], ['^a'], 0)", "[]"},
      {"apoc.coll.sorttext(['b', 'B', 'a', 10, 9])", "[10, 9, 'B', 'a', 'b']"},
      {"apoc.coll.reverse([1, [2], null])", "[null, [2], 1]"},
      {"apoc.coll.shuffle([])", "[]"},
      {"apoc.coll.shuffle([7])", "[7]"},
      {"apoc.coll.randomitem([])", "null"},
      {"apoc.coll.randomitem([4])", "4"},
      {"apoc.coll.randomitems([], 5)", "[]"},
      {"apoc.coll.randomitems([1, 2], -1, true)", "[]"},
      {"size(apoc.coll.randomitems([1, 2, 3], 10, true))", "10"},
      {"apoc.coll.sort(apoc.coll.randomitems([1, 2, 3], 10))", "[1, 2, 3]"},
  });
}

TEST_F(ApocFunctions, CollectionReshaping) {
  check({
      {"apoc.coll.flatten([1, [2, [3]], null])", "[1, 2, [3], null]"},
      {"apoc.coll.indexof([1, 2, 1], 1.0)", "0"},
      {"apoc.coll.indexof([1], null)", "-1"},
      {"apoc.coll.indexof([null], null)", "0"},
      {"apoc.coll.insert([1, 2], 5, 9)", "[1, 2, 9]"},
      {"apoc.coll.insert([1, 2], -3, 9)", "[9, 1, 2]"},
      {"apoc.coll.insert([1, 2], 1.9, 9)", "[1, 9, 2]"},
      {"apoc.coll.insert([1, 2])", "[null, 1, 2]"},
      {"apoc.coll.insertall([1, 2], 1, [8, 9])", "[1, 8, 9, 2]"},
      {"apoc.coll.insertall([1, 2], 1, 7)", "[1, 7, 2]"},
      {"apoc.coll.insertall([1, 2], 1, null)", "[1, null, 2]"},
      {"apoc.coll.insertall([1, 2], 1)", "[1, 2]"},
      {"apoc.coll.remove([1, 2, 3, 4], 1, 2)", "[1, 4]"},
      {"apoc.coll.remove([1, 2, 3, 4], 2, 99)", "[1, 2]"},
      {"apoc.coll.remove([1, 2, 3, 4], -1)", "[1, 2, 3, 4]"},
      {"apoc.coll.remove([1, 2, 3, 4], 4)", "[1, 2, 3, 4]"},
      {"apoc.coll.remove([1, 2, 3, 4], 1, 0)", "[1, 2, 3, 4]"},
      {"apoc.coll.remove([1, 2, 3, 4])", "[1, 2, 3, 4]"},
      {"apoc.coll.remove([1, 2, 3, 4], 0)", "[2, 3, 4]"},
      {"apoc.coll.set([1, 2], 1, 5)", "[1, 5]"},
      {"apoc.coll.set([1, 2], 2, 5)", "[1, 2]"},
      {"apoc.coll.set([1, 2], -1, 5)", "[1, 2]"},
      {"apoc.coll.fill('x', 3)", "['x', 'x', 'x']"},
      {"apoc.coll.fill('x', -1)", "[]"},
      {"apoc.coll.fill(null, 2)", "[null, null]"},
      {"apoc.coll.fill()", "[]"},
      {"apoc.coll.split([1, 0, 0, 2, 0], 0)", "[[1], [2]]"},
      {"apoc.coll.split([null, 1])", "[[1]]"},
      {"apoc.coll.split([], 1)", "[]"},
      {"apoc.coll.partition([1, 2, 3, 4, 5], 2)", "[[1, 2], [3, 4], [5]]"},
      {"apoc.coll.partition([1, 2, 3], 0)", "[[1], [2], [3]]"},
      {"apoc.coll.partition([], 3)", "[]"},
      {"apoc.coll.pairs([1, 2, 3])", "[[1, 2], [2, 3], [3, null]]"},
      {"apoc.coll.pairsmin([1, 2, 3])", "[[1, 2], [2, 3]]"},
      {"apoc.coll.pairs([])", "[]"},
      {"apoc.coll.pairsmin([1])", "[]"},
      {"apoc.coll.pairwithoffset([1, 2, 3], -1)", "[[1, null], [2, 1], [3, 2]]"},
      {"apoc.coll.pairwithoffset([1, 2], 0)", "[[1, 1], [2, 2]]"},
      {"apoc.coll.pairwithoffset([1, 2], -9223372036854775807 - 1)", "[[1, null], [2, null]]"},
      {"apoc.coll.zip([1, 2], ['a'])", "[[1, 'a'], [2, null]]"},
      {"apoc.coll.zip([1], null)", "null"},
      {"apoc.coll.zip('x', [1])", "null"},
      {"apoc.coll.combinations([1, 2, 3], 1, 2)", "[[1], [2], [3], [1, 2], [1, 3], [2, 3]]"},
      {"apoc.coll.combinations([1, 2, 3, 4], 3)", "[[1, 2, 3], [1, 2, 4], [1, 3, 4], [2, 3, 4]]"},
      {"apoc.coll.combinations([1, 2, 3], 0)", "[]"},
      {"apoc.coll.combinations([1, 2, 3], 2, 1)", "[]"},
      {"apoc.coll.combinations([1, 2], 1, 9)", "[[1], [2], [1, 2]]"},
      {"apoc.coll.combinations([1, 2], 1, -1)", "[[1], [2]]"},
      {"apoc.coll.combinations([1, 2], 3)", "[]"},
  });
}

// Results whose size an argument sets are measured before they are built.
TEST_F(ApocFunctions, OversizedResultsFailBeforeBuilding) {
  const std::string memory = "runtime error: query exceeded server memory limit";
  for (const char* e : {"apoc.coll.fill('x', 1000000000000000)",
                        "apoc.coll.randomitems([1], 1000000000000000, true)",
                        "apoc.coll.combinations(range(1, 200), 1, 200)"}) {
    EXPECT_EQ(eval(e).substr(0, memory.size()), memory) << e;
  }
}

TEST_F(ApocFunctions, OrderingAndReshapingAgreeWithCypherBuiltIns) {
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {"RETURN apoc.coll.reverse([1, 'a', null])", "RETURN reverse([1, 'a', null])"},
      {"RETURN apoc.coll.flatten([[1], [2, 3], [[4]]])",
       "RETURN reduce(a = [], x IN [[1], [2, 3], [[4]]] | a + x)"},
      // The sort is ORDER BY's order.
      {"RETURN apoc.coll.sort([3, 1, 'a', 2.5, [1]])",
       "UNWIND [3, 1, 'a', 2.5, [1]] AS x WITH x ORDER BY x RETURN collect(x)"},
  };
  for (const auto& [apoc, builtin] : pairs) {
    const std::string a = cypher::testing::run_statement(graph, apoc);
    EXPECT_EQ(a, cypher::testing::run_statement(graph, builtin)) << apoc;
    EXPECT_EQ(a.find("error"), std::string::npos) << a;
  }
}

std::vector<std::uint32_t> draws(std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(lumivale::apoc::functions::random_draw());
  return out;
}

std::string entry_text(std::string_view name, std::vector<CypherValue> args) {
  return debug_value_text(*lumivale::apoc::functions::call_function(name, args));
}

CypherValue int_list(std::initializer_list<std::int64_t> xs) {
  CypherValue::List l;
  for (auto x : xs) l.push_back(CypherValue::integer(x));
  return CypherValue::list(std::move(l));
}

TEST(RandomDraws, ThreadsDrawApartAndTheHookReproduces) {
  std::vector<std::uint32_t> other;
  std::thread([&] { other = draws(8); }).join();
  const std::vector<std::uint32_t> mine = draws(8);
  EXPECT_NE(mine, other);
  for (std::uint32_t d : mine) EXPECT_LT(d, 1u << 31);

  lumivale::apoc::functions::seed_random_draws_for_testing(42);
  const std::vector<std::uint32_t> first = draws(8);
  lumivale::apoc::functions::seed_random_draws_for_testing(42);
  EXPECT_EQ(draws(8), first);
}

TEST(RandomDraws, PicksAndShuffles) {
  lumivale::apoc::functions::seed_random_draws_for_testing(7);
  for (int round = 0; round < 50; ++round) {
    // Without repick no position comes twice: the picks of distinct values are distinct.
    const auto picked = *lumivale::apoc::functions::call_function(
        "apoc.coll.randomitems",
        std::vector<CypherValue>{int_list({1, 2, 3, 4, 5, 6}), CypherValue::integer(4)});
    std::set<std::int64_t> seen;
    for (const auto& v : picked.as_list()) seen.insert(v.as_int());
    EXPECT_EQ(seen.size(), 4u);
    // A shuffle is a permutation.
    const auto shuffled = *lumivale::apoc::functions::call_function(
        "apoc.coll.shuffle", std::vector<CypherValue>{int_list({1, 2, 3, 4, 5, 6})});
    std::vector<std::int64_t> values;
    for (const auto& v : shuffled.as_list()) values.push_back(v.as_int());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  }
  // Repeated picks differ from one another, and the hooked seed fixes them.
  lumivale::apoc::functions::seed_random_draws_for_testing(1);
  const std::string repicked =
      entry_text("apoc.coll.randomitems",
                 {int_list({1, 2, 3}), CypherValue::integer(10), CypherValue::boolean(true)});
  lumivale::apoc::functions::seed_random_draws_for_testing(1);
  EXPECT_EQ(entry_text("apoc.coll.randomitems",
                       {int_list({1, 2, 3}), CypherValue::integer(10), CypherValue::boolean(true)}),
            repicked);
  const auto list = *lumivale::apoc::functions::call_function(
      "apoc.coll.randomitems",
      std::vector<CypherValue>{int_list({1, 2, 3}), CypherValue::integer(10),
                               CypherValue::boolean(true)});
  ASSERT_EQ(list.as_list().size(), 10u);
  std::set<std::int64_t> distinct;
  for (const auto& v : list.as_list()) distinct.insert(v.as_int());
  EXPECT_GT(distinct.size(), 1u);
}

}  // namespace

namespace {

TEST_F(ApocFunctions, MapLookups) {
  const std::string missing_z = "semantic error: key `z` is not present in the map";
  check({
      {"apoc.map.get({a: 1}, 'x')", "semantic error: key `x` is not present in the map"},
      {"apoc.map.get({a: 1}, 'x', null)", "null"},
      {"apoc.map.get({a: 1}, 'x', 5, true)", "5"},
      {"apoc.map.get({a: 1}, 'a')", "1"},
      {"apoc.map.get({a: 1}, 1)", "null"},
      {"apoc.map.get('x', 'a')", "null"},
      {"apoc.map.mget({a: 1}, ['a', 'z'])", missing_z.c_str()},
      {"apoc.map.mget({a: 1}, ['a', 'z'], [0])", "[1, null]"},
      {"apoc.map.mget({a: 1}, ['a', 'z'], [0, 9])", "[1, 9]"},
      {"apoc.map.mget({a: 1}, ['a', 'z'], [0], true)", missing_z.c_str()},
      {"apoc.map.mget({a: 1}, ['z'], [], false)", "[null]"},
      {"apoc.map.mget({a: 1}, ['a', 'a'])", "[1, 1]"},
      {"apoc.map.submap({a: 1, b: 2}, ['b'])", "{b: 2}"},
      {"apoc.map.submap({a: 1}, [])", "{}"},
      {"apoc.map.submap({a: 1}, 'a')", "{}"},
      {"apoc.map.submap({a: 1}, ['a', 'z'])", missing_z.c_str()},
      {"apoc.map.values({a: 1, b: 2})", "[1, 2]"},
      {"apoc.map.values({a: 1}, ['a', 'z'], true)", "[1, null]"},
      {"apoc.map.values({a: 1}, ['a', 'z'], false)", "[1]"},
      {"apoc.map.sortedproperties({b: 1, B: 2, a: 3})", "[['B', 2], ['a', 3], ['b', 1]]"},
  });
}

TEST_F(ApocFunctions, MapBuilding) {
  check({
      {"apoc.map.fromlists([1, 'x', null], ['p'])", "{1: 'p', null: null, x: null}"},
      {"apoc.map.fromlists([1], 'p')", "null"},
      {"apoc.map.frompairs(['s', 1, []])", "{}"},
      {"apoc.map.frompairs([['a', 1], ['b'], ['a', 2, 3]])", "{a: 2, b: null}"},
      {"apoc.map.frompairs({a: 1})", "type error: expected a LIST argument, got MAP"},
      {"apoc.map.frompairs(null)", "null"},
      {"apoc.map.fromvalues(['a', 1, 'b'])", "{a: 1, b: null}"},
      {"apoc.map.groupby([{k: 1, v: 'x'}, {k: 1, v: 'y'}, {k: null}, 3, {j: 1}], 'k')",
       "{1: {k: 1, v: 'y'}, null: {k: null}}"},
      {"apoc.map.groupbymulti([{k: 1, v: 'x'}, {k: 1, v: 'y'}], 'k')",
       "{1: [{k: 1, v: 'x'}, {k: 1, v: 'y'}]}"},
      {"apoc.map.groupby('x', 1)", "null"},
      {"apoc.map.groupby('x', 'k')", "type error: expected a LIST argument, got STRING"},
      {"apoc.map.mergelist([{a: 1, b: 1}, 'x', {b: 2}])", "{a: 1, b: 2}"},
      {"apoc.map.mergelist([])", "{}"},
  });
}

TEST_F(ApocFunctions, MapChanges) {
  check({
      {"apoc.map.setkey({a: 1}, 'b')", "{a: 1, b: null}"},
      {"apoc.map.setentry({a: 1}, 'a', 2)", "{a: 2}"},
      {"apoc.map.setkey({a: 1}, 1, 2)", "{a: 1}"},
      {"apoc.map.setlists({a: 1}, ['a', 'b'], [5])", "{a: 5, b: null}"},
      {"apoc.map.setpairs({a: 1}, [['b', 2], 'x', ['c']])", "{a: 1, b: 2, c: null}"},
      {"apoc.map.setvalues({a: 1}, ['a', 2, 'c'])", "{a: 2, c: null}"},
      {"apoc.map.removekey({a: 1, b: {a: 2}}, 'a')", "{b: {a: 2}}"},
      {"apoc.map.removekey({a: 1}, 1)", "{a: 1}"},
      {"apoc.map.removekeys({a: 1, b: 2, c: 3}, ['a', 'c'])", "{b: 2}"},
      {"apoc.map.clean({a: null, b: 1, c: 2}, [], [])", "{b: 1, c: 2}"},
      {"apoc.map.clean({a: 1, b: 2, c: 'x'}, ['c'], [1.0])", "{b: 2}"},
      {"apoc.map.merge({a: 1, b: 1}, {b: 2})", "{a: 1, b: 2}"},
      {"apoc.map.merge({a: 1}, null)", "null"},
      {"apoc.map.merge({a: 1})", "null"},
      {"apoc.map.updatetree({id: 1, kids: [{id: 2}, {id: 3}]}, 'id', [[2, {x: true}]])",
       "{id: 1, kids: [{id: 2, x: true}, {id: 3}]}"},
      {"apoc.map.updatetree({id: 1, kids: [{id: 2}]}, 'id', [[1.0, {x: true}]])",
       "{id: 1, kids: [{id: 2}], x: true}"},
      // A map brought in by an update is visited too.
      {"apoc.map.updatetree({id: 1}, 'id', [[1, {sub: {id: 2}}], [2, {y: 0}]])",
       "{id: 1, sub: {id: 2, y: 0}}"},
      // Pairs match the id as it was before any of them applied.
      {"apoc.map.updatetree({id: 1}, 'id', [[1, {id: 2}], [2, {y: 0}]])", "{id: 2}"},
      {"apoc.map.updatetree({id: 1}, 5, [[1, {x: 1}]])", "{id: 1}"},
  });
}

TEST_F(ApocFunctions, MapFlattening) {
  check({
      {"apoc.map.flatten({a: {b: 1, c: {d: [1, {e: 2}]}}})", "{a.b: 1, a.c.d: [1, {e: 2}]}"},
      {"apoc.map.flatten({a: {b: 1, c: {d: 2}}}, '')", "{ab: 1, acd: 2}"},
      {"apoc.map.flatten({a: {}})", "{}"},
      // The later of two equal full keys in the walk wins: a.b from the top-level key.
      {"apoc.map.flatten({`a.b`: 1, a: {b: 2}})", "{a.b: 1}"},
      {"apoc.map.unflatten({a: 1, `a.b`: 2})", "{a: 1}"},
      {"apoc.map.unflatten({`a.b`: 1, `a.c`: 2})", "{a: {b: 1, c: 2}}"},
      {"apoc.map.unflatten({`a/b`: 1}, '/')", "{a: {b: 1}}"},
      {"apoc.map.unflatten({ab: 1}, '')", "{: {a: {b: {: 1}}}}"},
      {"apoc.map.unflatten({a: null, `a.b`: 1})", "{a: null}"},
  });
}

}  // namespace

namespace {

TEST_F(ApocFunctions, Conversions) {
  check({
      {"apoc.convert.toboolean('TRUE')", "true"},
      {"apoc.convert.toboolean('True')", "true"},
      {"apoc.convert.toboolean(' true')", "false"},
      {"apoc.convert.toboolean('yes')", "false"},
      {"apoc.convert.toboolean(0.0)", "false"},
      {"apoc.convert.toboolean(-0.0)", "false"},
      {"apoc.convert.toboolean(0.0 / 0.0)", "true"},
      {"apoc.convert.toboolean(2)", "true"},
      {"apoc.convert.toboolean([])", "null"},
      {"apoc.convert.toboolean()", "null"},
      {"apoc.convert.tointeger(' 42 ')", "42"},
      {"apoc.convert.tointeger('+42')", "42"},
      {"apoc.convert.tointeger('-7')", "-7"},
      {"apoc.convert.tointeger('4.9')", "4"},
      {"apoc.convert.tointeger('-4.9')", "-4"},
      {"apoc.convert.tointeger('1e3')", "1000"},
      {"apoc.convert.tointeger('1e20')", "9223372036854775807"},
      {"apoc.convert.tointeger('-infinity')", "-9223372036854775808"},
      {"apoc.convert.tointeger('99999999999999999999')", "9223372036854775807"},
      {"apoc.convert.tointeger('9223372036854775807')", "9223372036854775807"},
      {"apoc.convert.tointeger('NaN')", "0"},
      {"apoc.convert.tointeger('abc')", "null"},
      {"apoc.convert.tointeger('')", "null"},
      {"apoc.convert.tointeger('1_000')", "null"},
      {"apoc.convert.tointeger('0x10')", "null"},
      {"apoc.convert.tointeger('.')", "null"},
      {"apoc.convert.tointeger('1e')", "null"},
      {"apoc.convert.tointeger(true)", "1"},
      {"apoc.convert.tointeger(-3.9)", "-3"},
      {"apoc.convert.tointeger(1.0e300)", "9223372036854775807"},
      {"apoc.convert.tointeger({a: 1})", "null"},
      {"apoc.convert.tofloat('1e3')", "1000.0"},
      {"apoc.convert.tofloat(' .5 ')", "0.5"},
      {"apoc.convert.tofloat('inf')", "inf"},
      {"apoc.convert.tofloat('nan(1)')", "null"},
      {"apoc.convert.tofloat(true)", "null"},
      {"apoc.convert.tofloat(3)", "3.0"},
      {"apoc.convert.tostring(1)", "'1'"},
      {"apoc.convert.tostring(1.0)", "'1.0'"},
      {"apoc.convert.tostring('x')", "'\"x\"'"},
      {"apoc.convert.tostring(['a', 1])", "'[\"a\", 1]'"},
      {"apoc.convert.tostring(null)", "null"},
      {"apoc.convert.tolist(null)", "[]"},
      {"apoc.convert.tolist(5)", "[5]"},
      {"apoc.convert.tolist({b: 2, a: 1})", "[1, 2]"},
      {"apoc.convert.toset([1, 1.0, 2, 1])", "[1, 2]"},
      {"apoc.convert.toset('a')", "['a']"},
      {"apoc.convert.toset(null)", "[]"},
      {"apoc.convert.tomap({a: 1})", "{a: 1}"},
      {"apoc.convert.tomap([1])", "null"},
  });
}

TEST_F(ApocFunctions, JsonReadingAndWriting) {
  check({
      {"apoc.convert.fromjsonmap('{\"a\": 1, \"a\": 2}')", "{a: 2}"},
      {"apoc.convert.fromjsonmap('[1]')", "type error: JSON is not a map"},
      {"apoc.convert.fromjsonmap('null')", "type error: JSON is not a map"},
      {"apoc.convert.fromjsonmap('{\"a\":')",
       "semantic error: invalid JSON: EOF while parsing a value at line 1 column 5"},
      {"apoc.convert.fromjsonmap(5)", "type error: expected a STRING of JSON, got INTEGER"},
      {"apoc.convert.fromjsonmap(null)", "null"},
      {"apoc.convert.fromjsonlist('[1, 2.0, null, 18446744073709551615]')",
       "[1, 2.0, null, 1.8446744073709552e19]"},
      {"apoc.convert.fromjsonlist('{}')", "type error: JSON is not a list"},
      {"apoc.convert.fromjsonlist('[1,]')",
       "semantic error: invalid JSON: trailing comma at line 1 column 4"},
      {"apoc.convert.tosortedjsonmap({b: 1, A: 2, a: 3})", "'{\"A\":2,\"a\":3,\"b\":1}'"},
      {"apoc.convert.tosortedjsonmap({b: 1, A: 2, a: 3}, false)", "'{\"A\":2,\"a\":3,\"b\":1}'"},
      {"apoc.convert.tosortedjsonmap({b: 1, C: 2})", "'{\"b\":1,\"C\":2}'"},
      {"apoc.convert.tosortedjsonmap({b: 1, C: 2}, false)", "'{\"C\":2,\"b\":1}'"},
      {"apoc.convert.tosortedjsonmap({`É`: 1, `é`: 2, f: 3, E: 4})",
       "'{\"E\":4,\"f\":3,\"É\":1,\"é\":2}'"},
      {"apoc.convert.tosortedjsonmap({a: 1, B: [1, 2.5]})", "'{\"a\":1,\"B\":[1,2.5]}'"},
      {"apoc.convert.tosortedjsonmap({x: {b: 1, A: 2}, y: 1e16, z: 0.0 / 0.0})",
       "'{\"x\":{\"A\":2,\"b\":1},\"y\":1e+16,\"z\":null}'"},
      {"apoc.convert.tosortedjsonmap({d: date('2020-01-02'), s: 'q\"'})",
       "'{\"d\":\"2020-01-02\",\"s\":\"q\\\"\"}'"},
      {"apoc.convert.tosortedjsonmap(null)", "null"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}', '$.a.b[1]')", "20"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}', '$.a.b[2]')", "null"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}', '$.a.b[-1]')", "null"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}', 'a.b')", "null"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}', '')", "{a: {b: [10, 20]}}"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}')", "{a: {b: [10, 20]}}"},
      {"apoc.json.path('{\"a\":{\"b\":[10,20]}}', ' $.a ')", "{b: [10, 20]}"},
      {"apoc.json.path('not json', '$')",
       "semantic error: invalid JSON: expected ident at line 1 column 2"},
      {"apoc.json.path(5, '$')", "null"},
  });
}

TEST_F(ApocFunctions, ConversionsAgreeWithCypherBuiltIns) {
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {"apoc.convert.tointeger('42')", "toInteger('42')"},
      {"apoc.convert.tointeger(-3.9)", "toInteger(-3.9)"},
      {"apoc.convert.tofloat('2.5')", "toFloat('2.5')"},
      {"apoc.convert.tofloat(3)", "toFloat(3)"},
      {"apoc.convert.toboolean(true)", "toBoolean(true)"},
      {"apoc.convert.tostring(2.5)", "toString(2.5)"},
  };
  for (const auto& [apoc, builtin] : pairs) EXPECT_EQ(eval(apoc), eval(builtin)) << apoc;
}

}  // namespace

namespace {

// The pairwise functions are quadratic; on long lists they end at the statement's deadline.
TEST(ApocFunctionLimits, PairwiseWalksEndAtTheDeadline) {
  core::GraphStore graph;
  cypher::testing::RunOptions options;
  options.timeout_ms = 50;
  const std::string timed_out =
      std::string("error: runtime error: ") + std::string(kQueryTimedOutMessage);
  for (const char* text : {"RETURN size(apoc.coll.toset(range(1, 300000)))",
                           "RETURN size(apoc.coll.frequencies(range(1, 300000)))",
                           "RETURN size(apoc.coll.subtract(range(1, 300000), range(1, 300000)))"}) {
    EXPECT_EQ(cypher::testing::run_statement(graph, text, options), timed_out) << text;
  }
  options.timeout_ms = 60000;
  EXPECT_EQ(
      cypher::testing::run_statement(graph, "RETURN size(apoc.coll.toset(range(1, 100)))", options),
      "(100;)");
}

}  // namespace
