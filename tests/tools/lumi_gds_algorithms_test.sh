#!/usr/bin/env bash
# lumi-inspect run: the gds.<algorithm>.<mode> procedures on a small weighted catalog graph: a
# path value, database ids after a materialized run, mutate then write-back, a write on the live
# graph limited to the projection, and the name and argument errors.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed
$1
expected
$2"
}

setup=('CREATE (:X)' 'CREATE (a:N {k: "a"})-[:R {w: 1.5}]->(b:N {k: "b"})-[:R {w: 2.5}]->(c:N {k: "c"})'
       'CALL gds.graph.project("g", "N", {R: {properties: "w"}}) YIELD graphName RETURN graphName')

same "$("$bin" run "${setup[@]}" 'MATCH (a:N {k: "a"}), (c:N {k: "c"}) CALL gds.shortestPath.dijkstra.stream("g", {sourceNode: a, targetNode: c}) YIELD index, totalCost, costs, path RETURN index, totalCost, costs, [r IN relationships(path) | [id(r), type(r), r.cost]] AS rels, [n IN nodes(path) | n.k] AS ks')" \
  '{"graphName":"g"}
{"index":0,"totalCost":4.0,"costs":[0.0,1.5,4.0],"rels":[[-1,"PATH_0",1.5],[-2,"PATH_0",2.5]],"ks":["a","b","c"]}' \
  "the dijkstra path"

same "$("$bin" run "${setup[@]}" \
  'CALL gds.dag.topologicalSort.stream("g") YIELD nodeId, maxDistanceFromSource MATCH (x) WHERE id(x) = nodeId RETURN x.k, maxDistanceFromSource ORDER BY x.k' \
  'CALL gds.dag.longestPath.mutate("g", {mutateProperty: "lp"}) YIELD nodePropertiesWritten, nodeCount RETURN nodePropertiesWritten, nodeCount' \
  'CALL gds.graph.nodeProperties.write("g", ["lp"]) YIELD propertiesWritten RETURN propertiesWritten' \
  'MATCH (n:N) RETURN n.k, n.lp ORDER BY n.k')" \
  '{"graphName":"g"}
{"x.k":"a","maxDistanceFromSource":0.0}
{"x.k":"b","maxDistanceFromSource":1.0}
{"x.k":"c","maxDistanceFromSource":2.0}
{"nodePropertiesWritten":3,"nodeCount":3}
{"propertiesWritten":3}
{"n.k":"a","n.lp":0.0}
{"n.k":"b","n.lp":1.5}
{"n.k":"c","n.lp":4.0}' \
  "database ids, mutate and write-back"

out="$("$bin" run "${setup[@]}" 'MATCH (a:N {k: "a"}) CALL gds.bfs.mutate("g", {mutateProperty: "x", sourceNode: a}) YIELD nodeCount RETURN nodeCount')"
same "$out" '{"graphName":"g"}
{"error":"semantic error: gds.bfs.mutate: this algorithm'"'"'s output kind is not mutatable (per-node scalar, community, or embedding kinds only)"}' \
  "a mutate of path rows"
same "$("$bin" run "${setup[@]}" \
  'CALL gds.dag.topologicalSort.write("g", {writeProperty: "pos"}) YIELD nodePropertiesWritten RETURN nodePropertiesWritten' \
  'MATCH (x:X) RETURN x.pos')" \
  '{"graphName":"g"}
{"nodePropertiesWritten":3}
{"x.pos":null}' \
  "a write limited to the projection"

same "$("$bin" run 'CALL gds.foo.stream("g")')" \
  '{"error":"semantic error: gds.foo: no Lumivale engine mapping yet (mapped: pageRank, wcc, louvain, labelPropagation, betweenness, degree, nodeSimilarity, knn, fastRP, shortestPath.dijkstra)"}' \
  "a name outside the table"
same "$("$bin" run 'CALL gds.bfs.stream(5)')" \
  '{"error":"type error: gds.bfs.stream: first argument must be a graph name or config map, got INTEGER"}' \
  "an integer graph"
same "$("$bin" run 'CALL gds.bfs.stream("nope")')" \
  '{"error":"semantic error: Graph with name `nope` does not exist on database `lumivale`. Project it first: CALL gds.graph.project('"'"'nope'"'"', '"'"'*'"'"', '"'"'*'"'"')"}' \
  "a missing graph"
same "$("$bin" run 'CALL gds.pageRank.run("g")')" \
  '{"error":"semantic error: Unknown procedure: gds.pageRank.run (not a supported gds.* procedure)"}' \
  "an unknown mode"
same "$("$bin" run 'CALL gds.anything.estimate("nope") YIELD requiredMemory, nodeCount RETURN requiredMemory, nodeCount')" \
  '{"requiredMemory":"0 Bytes","nodeCount":0}' "an estimate"
echo "ok"
