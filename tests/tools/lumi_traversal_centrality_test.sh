#!/usr/bin/env bash
# The traversal centralities and CELF as lumi-inspect prints them: the path and diamond examples,
# a repeatable sample, CELF's probability edges and its three range refusals, the same CELF rows
# twice, and a time-out that stops a long betweenness run part-way.
set -u
bin="$1"
source "$(dirname "$0")/deadline_run.sh"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
collect='YIELD score RETURN collect(score) AS s'
got="$("$bin" run 'CREATE (:N)-[:T]->(:N)-[:T]->(:N)' \
  "CALL lumivale.closeness.stream({}) $collect" \
  "CALL lumivale.closeness.stream({useWassermanFaust: true}) $collect" \
  "CALL lumivale.harmonicCloseness.stream({}) $collect" \
  "CALL lumivale.betweenness.stream({}) $collect" \
  "CALL lumivale.betweenness.stream({normalize: true, orientation: \"UNDIRECTED\"}) $collect")"
same "$got" "$(printf '%s\n' '{"s":[0.6666666666666666,1.0,0.0]}' '{"s":[0.6666666666666666,0.5,0.0]}' \
  '{"s":[0.75,0.5,0.0]}' '{"s":[0.0,1.0,0.0]}' '{"s":[0.0,1.0,0.0]}' | head -c -1)" "the path a->b->c"
same "$("$bin" run 'CREATE (a:N)-[:T]->(b:N)-[:T]->(d:N), (a)-[:T]->(c:N)-[:T]->(d)' \
  "CALL lumivale.betweenness.stream({}) $collect")" '{"s":[0.0,0.5,0.0,0.5]}' "the diamond"

path10='UNWIND range(0, 9) AS i CREATE (:P {i: i})'
link10='MATCH (a:P), (b:P) WHERE b.i = a.i + 1 CREATE (a)-[:T]->(b)'
sample='CALL lumivale.closeness.stream({samplingSize: 3, samplingSeed: 7}) YIELD nodeId RETURN collect(nodeId) AS ids'
got="$("$bin" run "$path10" "$link10" "$sample" "$sample")"
first="$(echo "$got" | head -1)"
[ "$(echo "$first" | tr -cd ',' | wc -c)" = 2 ] || fail "a sample of three printed $first"
same "$(echo "$got" | tail -1)" "$first" "the same sample again"

path5='UNWIND range(0, 4) AS i CREATE (:P {i: i})'
link5='MATCH (a:P), (b:P) WHERE b.i = a.i + 1 CREATE (a)-[:T]->(b)'
same "$("$bin" run "$path5" "$link5" \
  'CALL lumivale.celf.stream({seedSetSize: 2, propagationProbability: 1.0, orientation: "UNDIRECTED"}) YIELD score RETURN collect(score) AS s' \
  'CALL lumivale.celf.stream({seedSetSize: 3, propagationProbability: 0}) YIELD score RETURN collect(score) AS s')" \
  "$(printf '%s\n%s' '{"s":[5.0,0.0]}' '{"s":[1.0,1.0,1.0]}')" "CELF at p 1 and p 0"
prefix='{"error":"runtime error: algorithm `lumivale.celf.stream` failed: invalid algorithm config: '
same "$("$bin" run 'CALL lumivale.celf.stream({seedSetSize: 0})')" "${prefix}seedSetSize must be >= 1\"}" "seedSetSize 0"
same "$("$bin" run 'CALL lumivale.celf.stream({propagationProbability: 1.5})')" \
  "${prefix}propagationProbability must be in [0, 1]\"}" "propagationProbability 1.5"
same "$("$bin" run 'CALL lumivale.celf.stream({monteCarloSamples: 0})')" \
  "${prefix}monteCarloSamples must be >= 1\"}" "monteCarloSamples 0"
celf='CALL lumivale.celf.stream({seedSetSize: 3, randomSeed: 9})'
got="$("$bin" run --fixture complete:60 "$celf" "$celf")"
[ "$(echo "$got" | wc -l)" = 6 ] || fail "CELF on complete:60 printed $got"
same "$(echo "$got" | tail -3)" "$(echo "$got" | head -3)" "CELF rows twice in a row"

same "$(deadline_run "$bin" run --fixture complete:2000 --timeout-ms 50 'CALL lumivale.betweenness.stats({})')" \
  '{"error":"runtime error: algorithm `lumivale.betweenness.stats` failed: algorithm cancelled: timeout"}' \
  "a time-out during betweenness"
echo "traversal centralities: ok"
