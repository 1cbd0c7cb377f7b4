#!/usr/bin/env bash
# The shortest-path, k-paths and random-walk procedures as lumi-inspect runs them: negative
# weights and the negative-cycle failure, the goal-directed and bucketed searches on a small road
# map, and the settings errors.
set -u
bin="$1"
source "$(dirname "$0")/deadline_run.sh"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
failed() { echo "{\"error\":\"runtime error: algorithm \`lumivale.$1\` failed: $2\"}"; }

same "$("$bin" run 'CREATE (a:B {k: "a"})-[:R {w: 4}]->(b:B {k: "b"}), (a)-[:R {w: 1}]->(c:B {k: "c"})-[:R {w: -2}]->(b)' \
  'MATCH (s:B {k: "a"}) CALL lumivale.bellmanFord.stream({sourceNodeId: id(s), relationshipWeightProperty: "w"}) YIELD targetNodeId, totalCost MATCH (x) WHERE id(x) = targetNodeId RETURN x.k, totalCost ORDER BY x.k' | tr '\n' ' ')" \
  '{"x.k":"b","totalCost":-1.0} {"x.k":"c","totalCost":1.0} ' "bellmanFord over a negative weight"
same "$("$bin" run 'CREATE (x:Y)-[:R {w: 1}]->(y:Y)-[:R {w: -3}]->(x)' \
  'CALL lumivale.bellmanFord.stream({sourceNodeId: 0, relationshipWeightProperty: "w"}) YIELD totalCost RETURN totalCost' | tail -1)" \
  "$(failed bellmanFord.stream 'negative cycle reachable from source (node 1 relaxed 2 times)')" "a negative cycle"

roads='CREATE (a:G {k: "a", latitude: 0.0, longitude: 0.0})-[:ROAD {km: 111.2}]->(b:G {k: "b", latitude: 0.0, longitude: 1.0})-[:ROAD {km: 111.2}]->(c:G {k: "c", latitude: 1.0, longitude: 1.0}), (a)-[:ROAD {km: 400.0}]->(c)'
ends='MATCH (s:G {k: "a"}), (t:G {k: "c"})'
for call in 'aStar.stream({sourceNodeId: id(s), targetNodeId: id(t), relationshipWeightProperty: "km"})' \
            'aStar.stream({sourceNodeId: id(s), targetNodeId: id(t), relationshipWeightProperty: "km", useLandmarks: true})' \
            'deltaStepping.stream({sourceNodeId: id(s), targetNodeId: id(t), relationshipWeightProperty: "km"})' \
            'deltaStepping.stream({sourceNodeId: id(s), targetNodeId: id(t), relationshipWeightProperty: "km", delta: 1000})'; do
  same "$("$bin" run "$roads" "$ends CALL lumivale.$call YIELD totalCost, nodeIds RETURN totalCost, size(nodeIds)" | tail -1)" \
    '{"totalCost":222.4,"size(nodeIds)":3}' "$call"
done
same "$("$bin" run "$roads" "$ends CALL lumivale.aStar.stream({sourceNodeId: id(s), relationshipWeightProperty: \"km\"}) YIELD totalCost, nodeIds RETURN totalCost, size(nodeIds)" | tail -1)" \
  "$(failed aStar.stream 'invalid algorithm config: targetNodeId is required')" "aStar without a target"
same "$("$bin" run --fixture small 'CALL lumivale.aStar.stream({sourceNodeId: 0, targetNodeId: 1, useLandmarks: "yes"}) YIELD totalCost RETURN totalCost')" \
  "$(failed aStar.stream 'invalid algorithm config: config key `useLandmarks` has wrong type (expected bool, got STRING)')" "a text for useLandmarks"
same "$("$bin" run --fixture small 'CALL lumivale.deltaStepping.stream({sourceNodeId: 0, delta: null}) YIELD totalCost RETURN totalCost')" \
  "$(failed deltaStepping.stream 'invalid algorithm config: config key `delta` has wrong type (expected float, got NULL)')" "a null delta"
yens='CREATE (a:Y {k: "a"})-[:R {w: 1}]->(b:Y)-[:R {w: 1}]->(d:Y {k: "d"}), (a)-[:R {w: 1}]->(c:Y)-[:R {w: 2}]->(d), (a)-[:R {w: 5}]->(d)'
same "$("$bin" run "$yens" 'MATCH (s:Y {k: "a"}), (t:Y {k: "d"}) CALL lumivale.yens.stream({sourceNodeId: id(s), targetNodeId: id(t), k: 3, relationshipWeightProperty: "w"}) YIELD totalCost RETURN collect(totalCost) AS c' | tail -1)" \
  '{"c":[2.0,3.0,5.0]}' "yens k 3"
same "$("$bin" run "$yens" 'MATCH (s:Y {k: "a"}), (t:Y {k: "d"}) CALL lumivale.yens.stream({sourceNodeId: id(s), targetNodeId: id(t), k: 0, relationshipWeightProperty: "w"}) YIELD totalCost RETURN collect(totalCost) AS c' | tail -1)" \
  "$(failed yens.stream 'invalid algorithm config: k must be >= 1')" "yens k 0"
same "$(deadline_run "$bin" run --fixture complete:300 --timeout-ms 50 'CALL lumivale.yens.stream({sourceNodeId: 0, targetNodeId: 1, k: 1000}) YIELD totalCost RETURN count(*) AS n')" \
  "$(failed yens.stream 'algorithm cancelled: timeout')" "yens past the deadline"
same "$("$bin" run --fixture small 'CALL lumivale.randomWalk.stream({sourceNodeId: 4, walksPerNode: 3, walkLength: 0, randomSeed: 7}) YIELD nodeIds, totalCost RETURN nodeIds, totalCost' | tr '\n' ' ')" \
  '{"nodeIds":[4],"totalCost":0.0} {"nodeIds":[4],"totalCost":0.0} {"nodeIds":[4],"totalCost":0.0} ' "walks of no steps"
same "$("$bin" run --fixture complete:500 --memory-limit 200000000 'CALL lumivale.randomWalk.stats({walksPerNode: 1000, walkLength: 1000}) YIELD pathCount RETURN pathCount')" \
  "$(failed randomWalk.stats 'algorithm cancelled: memory limit exceeded')" "walks beyond the memory limit"
same "$("$bin" run --fixture small 'CALL lumivale.randomWalk.stats({walkLength: 5.0}) YIELD pathCount RETURN pathCount')" \
  "$(failed randomWalk.stats 'invalid algorithm config: config key `walkLength` has wrong type (expected integer, got FLOAT)')" "a Float walk length"
seeded=$("$bin" run --fixture complete:30 'CALL lumivale.randomWalk.stream({walksPerNode: 2, walkLength: 6, randomSeed: 11}) YIELD nodeIds RETURN nodeIds')
same "$("$bin" run --fixture complete:30 'CALL lumivale.randomWalk.stream({walksPerNode: 2, walkLength: 6, randomSeed: 11}) YIELD nodeIds RETURN nodeIds')" \
  "$seeded" "the same seed twice"
echo "ok"
