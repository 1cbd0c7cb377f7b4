#!/usr/bin/env bash
# The algorithm procedures as lumi-inspect runs them: the argument and name answers, the frame's
# checks before the not-built answer, the write target, the listing (a JSON array) and the default
# YIELD columns.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
failed='runtime error: algorithm `lumivale.pageRank.stream` failed: '

same "$("$bin" run 'CALL lumivale.pageRank.stream(5)')" \
  '{"error":"type error: algorithm `lumivale.pageRank.stream` expects a map argument, got INTEGER"}' \
  "a non-map argument"
for name in lumivale.pageRank.mutate lumivale.PageRank.stream lumivale.pageRank.Stream \
            lumivale.pageRank lumivale.noSuch.stream lumivale.a.b.stream; do
  same "$("$bin" run "CALL $name({})")" \
    "{\"error\":\"semantic error: ProcedureNotFound: algorithm $name is not registered\"}" "$name"
done

while IFS='|' read -r settings want; do
  same "$("$bin" run --fixture small \
    "CALL lumivale.pageRank.stream($settings) YIELD nodeId RETURN nodeId")" \
    "{\"error\":\"$failed$want\"}" "pageRank.stream($settings)"
done <<'CASES'
{nodeLabels: "N"}|invalid algorithm config: config key `nodeLabels` has wrong type (expected list of strings, got STRING)
{nodeLabels: ["Nope"]}|unknown label `Nope`
{relationshipTypes: ["NOPE"]}|unknown edge type `NOPE`
{relationshipWeightProperty: "nope"}|unknown property `nope`
{orientation: "sideways"}|invalid algorithm config: config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got sideways
{maxIterations: 2.5, nodeLabels: 3}|invalid algorithm config: config key `nodeLabels` has wrong type (expected list of strings, got INTEGER)
CASES
same "$("$bin" run --fixture small 'CALL lumivale.graphSage.stream({}) YIELD nodeId RETURN count(nodeId) AS n')" \
  '{"n":12}' "an empty settings map"
same "$("$bin" run --fixture small 'CALL lumivale.graphSage.stream(null) YIELD nodeId RETURN count(nodeId) AS n')" \
  '{"n":12}' "a null argument"
same "$("$bin" run 'CALL lumivale.pageRank.stats(null) YIELD nodeCount RETURN nodeCount')" \
  '{"nodeCount":0}' "a null argument is an empty settings map"

same "$("$bin" run --fixture small 'CALL lumivale.pageRank.write({})')" \
  '{"error":"runtime error: algorithm `lumivale.pageRank.write` failed: invalid algorithm config: writeProperty is required for .write mode"}' \
  "write without writeProperty"
same "$("$bin" run --fixture small 'CALL lumivale.bfs.write({writeProperty: "p", sourceNodeId: 0})')" \
  '{"error":"runtime error: algorithm `lumivale.bfs.write` failed: this algorithm'"'"'s output cannot be written back as a node property"}' \
  "write of paths"

listing=$("$bin" algorithms)
python3 - "$listing" <<'PY' || fail "listing"
import json, sys
entries = json.loads(sys.argv[1])
by = {e["name"]: e for e in entries}
assert len(entries) == 45, len(entries)
assert entries[0]["name"] == "articleRank" and entries[-1]["name"] == "nodeSimilarity"
keys = [(e["category"], e["name"].encode()) for e in entries]
assert keys == sorted(keys)
assert by["bfs"]["writable"] is False and by["bfs"]["modes"] == ["stream", "stats"]
assert by["graphSage"]["writeColumns"] == [] and "write" in by["graphSage"]["modes"]
assert by["spanningTree"]["outputColumns"] == ["kind", "id"]
assert all(e["stability"] == "beta" for e in entries)
for e in entries:
    assert e["writable"] == (e["outputKind"] in ("nodeScalar", "nodeCommunity", "nodeMulti", "nodeVector"))
    for p in e["configSchema"]:
        assert not p["required"] or p["default"] is None, (e["name"], p)
pr = by["pageRank"]["configSchema"]
assert [(p["key"], p["type"], p["default"], p["advanced"]) for p in pr] == [
    ("dampingFactor", "float", 0.85, False), ("maxIterations", "integer", 20, False),
    ("tolerance", "float", 1e-7, True)], pr
assert by["steinerTree"]["configSchema"][1]["type"] == "integerList"
assert "\\" in by["conductance"]["description"] and '"maximum"' in by["spanningTree"]["configSchema"][0]["description"]
PY
same "$("$bin" procedures lumivale.bfs.stream)" \
  "lumivale.bfs.stream  columns: sourceNodeId, targetNodeId, totalCost, nodeIds, edgeIds, costs  effect: read" \
  "default columns of bfs.stream"
echo "ok"
