// Statement classification: write decision, administration commands and plan-cache bypass, each
// as one table of texts.
#include "server/registry/classify.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace lumivale::server::registry {
namespace {

struct Case {
  const char* text;
  bool expected;
};

TEST(classify, IsWriteQuery) {
  const Case cases[] = {
      {"MATCH (n) RETURN n", false},
      {"MATCH (n) DETACH DELETE n", true},
      {"match (n) set n.x = 1", true},
      {"MATCH (n) RETURN n.created", false},
      {"RETURN 'create'", true},  // the raw text: a quoted word counts
      {"// merge\nRETURN 1", true},
      {"MATCH (n) RETURN n.set", true},         // "." is a boundary
      {"RETURN $delete", true},                 // "$" is a boundary
      {"RETURN x_set", true},                   // "_" is a boundary
      {"RETURN \xC3\xA9remove\xC3\xA9", true},  // non-ASCII bytes are boundaries
      {"MATCH (n) RETURN n SKIP 1 LIMIT 2 // offset", false},
      {"RETURN SETS", false},
      {"RETURN 1 AS created", false},
      {"CREATE", true},
      {"INSERT (n)", true},
      {"DROP INDEX i", true},
      {"CALL apoc.coll.sum([1,2])", false},
      {"CALL apoc.create.node(['A'], {})", true},
      {"CALL APOC.Periodic.iterate('a', 'b', {})", true},
      {"CALL apoc.example.movies()", true},
      {"CALL apoc.schema.assert({}, {})", true},
      {"CALL gds.pageRank.write('g', {})", true},
      {"CALL lumivale.pageRank.write('g', {})", true},
      {"CALL LUMIVALE.wcc.WRITE('g')", true},
      {"CALL gds.pageRank.stream('g')", false},
      {"CALL gds.pageRank.write ('g')", false},  // a blank before "(" ends the name first
      {"CALL gds.pageRank.write.estimate('g')", false},
      {"CALL gds.write('g')", false},
      {"apoc", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_write_query(c.text), c.expected) << c.text;
  // Answers come from the caches the second time, unchanged.
  for (const Case& c : cases) EXPECT_EQ(is_write_query(c.text), c.expected) << c.text;
}

TEST(classify, WriteDecisionCachesEmptyWholeAtCapacity) {
  std::thread([] {
    for (std::size_t i = 0; i < kWriteDecisionCacheCapacity; ++i) {
      is_write_query("RETURN " + std::to_string(i) + " AS fill");
    }
    EXPECT_EQ(thread_write_cache_size(), kWriteDecisionCacheCapacity);
    EXPECT_GE(shared_write_cache_size(), 1u);
    EXPECT_TRUE(is_write_query("CREATE (:Fresh)"));
    EXPECT_EQ(thread_write_cache_size(), 1u);
    EXPECT_FALSE(is_write_query("RETURN 0 AS fill"));
    EXPECT_TRUE(is_write_query("CREATE (:Fresh)"));
  }).join();
}

TEST(classify, IsAdminCommand) {
  const Case cases[] = {
      {"  create user bob SET PASSWORD 'x'", true},
      {"\t\nSHOW USERS", true},
      {"DROP USERNAME", true},  // a plain prefix test
      {"SHOW USERSX", true},
      {"CREATEUSER bob", false},
      {"CREATE  USER bob", false},  // one space between the words
      {"CREATE DATABASE shop", true},
      {"drop database shop", true},
      {"LOAD DATABASE x FROM 'x.lmvb'", true},
      {"CREATE ALIAS a FOR DATABASE b", true},
      {"DROP ALIAS a", true},
      {"ALTER ALIAS a SET DATABASE TARGET b", true},
      {"SHOW ALIASES", true},
      {"ALTER USER bob SET ROLE admin", true},
      {"\xE3\x80\x80SHOW ALIASES", true},  // ideographic space is white space
      {"SHOW DATABASES", false},
      {"CREATE (n)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_admin_command(c.text), c.expected) << c.text;
}

TEST(classify, ShouldBypassPlanCache) {
  const Case cases[] = {
      {"CALL db.index.vector.queryNodes('idx', 5, $v)", false},
      {"  call DB.INDEX.VECTOR.QUERYNODES('idx', 5, $v)", false},
      {"CALL db.labels()", true},
      {"CALL { MATCH (n) RETURN n }", true},
      {"CALL db.index.vector.queryNodesX('i')", true},
      {"CREATE INDEX i FOR (n:L) ON (n.p)", true},
      {"DROP CONSTRAINT c", true},
      {"CREATE OR REPLACE VECTOR INDEX v FOR (n:L) ON (n.e)", true},
      {"create or replace text index t FOR (n:L) ON (n.p)", true},
      {"CREATE Or Replace TEXT INDEX t FOR (n:L) ON (n.p)", false},  // mixed-case REPLACE
      {"CREATE (n:INDEX)", false},
      {"create fulltext index f", true},
      {"CREATE POINT INDEX p", true},
      {"CREATE LOOKUP INDEX l", true},
      {"drop index i", true},
      {"CREATE ab", false},  // a rest under three bytes
      {"MATCH (n) RETURN n", false},
      {"CREATE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_bypass_plan_cache(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lumivale::server::registry
