#!/usr/bin/env bash
# lumi-inspect procedures and CALL through run: the output-column table and effects as the tool
# prints them, void procedures passing their input through, the summary of a plain CALL, and a
# vector index made, filled and queried by procedures across the statements of one run.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
same "$("$bin" procedures db.labels)" "db.labels  columns: label  effect: read" "procedures db.labels"
same "$("$bin" --json procedures db.awaitIndex)" '{"name":"db.awaitIndex","columns":[],"effect":"read"}' \
  "procedures db.awaitIndex"
same "$("$bin" --json procedures DB.LABELS)" '{"name":"DB.LABELS","columns":null,"effect":"read"}' \
  "procedures DB.LABELS"
same "$("$bin" procedures lumivale.ml.model.drop)" "lumivale.ml.model.drop  columns: modelName, dropped  effect: write" \
  "procedures lumivale.ml.model.drop"
same "$("$bin" --json procedures db.index.vector.createNodeIndex)" \
  '{"name":"db.index.vector.createNodeIndex","columns":[],"effect":"schema"}' "procedures createNodeIndex"
# 333 names of the built-in table, 135 algorithm procedures of the catalogue and 160 gds algorithm
# procedures (32 names in five modes).
same "$("$bin" procedures | wc -l | tr -d ' ')" "637" "procedures (all)"

same "$("$bin" run 'UNWIND [1, 2, 3] AS x CALL db.awaitIndexes() RETURN x' | tr '\n' ';')" \
  '{"x":1};{"x":2};{"x":3};' "run void procedure"
same "$("$bin" run 'UNWIND [] AS x CALL db.labels() YIELD label RETURN label')" "" "run over no rows"
summary=$("$bin" run --summary 'CALL db.labels()')
case "$summary" in
  *'"columns":["label"]'*'"kind":0'*) ;;
  *) fail "run --summary 'CALL db.labels()' printed $summary" ;;
esac
same "$("$bin" run 'CALL db.index.vector.createNodeIndex("v", "Doc", "emb", 3, "cosine")' \
  'CREATE (:Doc {id: 1})' 'MATCH (d:Doc) CALL db.create.setNodeVectorProperty(d, "emb", [1.0, 0.0, 0.0])' \
  'CALL db.index.vector.queryNodes("v", 1, [1.0, 0.0, 0.0]) YIELD node, score RETURN node.id, score')" \
  '{"node.id":1,"score":1.0}' "run vector procedures"
same "$("$bin" eval --display '[0.1 + 0.2, 1e16, 1e-7, -0.0, {b: 1, a: "x"}]')" \
  '[0.30000000000000004, 10000000000000000.0, 0.0000001, -0.0, {a: "x", b: 1}]' "eval --display"
echo "ok"
