#!/usr/bin/env bash
# The node embeddings and same-community link prediction as lumi-inspect prints them: the vectors'
# count and width on the small fixture, the settings' refusals, the write-back after a node was
# deleted, HashGNN's one bit per node, the same-community pairs and their refused write, and a
# deadline that stops a long Node2Vec run.
set -u
bin="$1"
source "$(dirname "$0")/deadline_run.sh"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
prefix='{"error":"runtime error: algorithm `lumivale.'

# FastRP.
same "$("$bin" run --fixture small 'CALL lumivale.fastRP.stream({embeddingDimension: 8, randomSeed: 42}) YIELD nodeId, embedding RETURN count(*) AS n, min(size(embedding)) AS d')" \
  '{"n":12,"d":8}' "fastRP on the small fixture"
same "$("$bin" run --fixture small 'CALL lumivale.fastRP.stream({embeddingDimension: 0})')" \
  "${prefix}fastRP.stream\` failed: invalid algorithm config: embeddingDimension must be positive\"}" \
  "fastRP embeddingDimension 0"
same "$("$bin" run --fixture small 'CALL lumivale.fastRP.stream({iterationWeights: 3})')" \
  "${prefix}fastRP.stream\` failed: invalid algorithm config: iterationWeights must be a list or string, got INTEGER\"}" \
  "fastRP iterationWeights 3"
same "$("$bin" run --fixture small 'CALL lumivale.fastRP.stream({iterationWeights: "1, x"})')" \
  "${prefix}fastRP.stream\` failed: invalid algorithm config: iterationWeights parse: invalid float literal\"}" \
  "fastRP iterationWeights '1, x'"

# GraphSAGE writes every remaining node after one was deleted.
same "$("$bin" run 'UNWIND range(1, 5) AS i CREATE (:E {i: i})' 'MATCH (e:E {i: 3}) DELETE e' 'CALL lumivale.graphSage.write({embeddingDimension: 4, writeProperty: "emb"}) YIELD nodeCount, nodePropertiesWritten, dimension RETURN nodeCount, nodePropertiesWritten, dimension' 'MATCH (e:E) RETURN e.i, size(e.emb) ORDER BY e.i')" \
  "$(printf '%s\n' '{"nodeCount":4,"nodePropertiesWritten":4,"dimension":4}' '{"e.i":1,"size(e.emb)":4}' '{"e.i":2,"size(e.emb)":4}' '{"e.i":4,"size(e.emb)":4}' '{"e.i":5,"size(e.emb)":4}')" \
  "graphSage write after a delete"
same "$("$bin" run 'CALL lumivale.graphSage.write({})')" \
  "${prefix}graphSage.write\` failed: invalid algorithm config: writeProperty is required for .write mode\"}" \
  "graphSage write without writeProperty"

# HashGNN with density 1: one bit per node.
same "$("$bin" run --fixture small 'CALL lumivale.hashGnn.stream({embeddingDimension: 16, embeddingDensity: 1, randomSeed: 5}) YIELD embedding RETURN collect(DISTINCT reduce(s = 0.0, x IN embedding | s + x)) AS bits')" \
  '{"bits":[1.0]}' "hashGnn density 1"

# Same community.
same "$("$bin" run 'UNWIND [[1, 7], [2, 7], [3, 7.0], [4, 8], [5, 7.5]] AS p CREATE (:S {i: p[0], communityId: p[1]})' 'CALL lumivale.sameCommunity.stats({}) YIELD pairCount, meanSimilarity RETURN pairCount, meanSimilarity')" \
  "$(printf '%s\n' '{"pairCount":3,"meanSimilarity":1.0}')" "sameCommunity stats"
same "$("$bin" run 'CALL lumivale.sameCommunity.write({writeProperty: "x"})')" \
  "${prefix}sameCommunity.write\` failed: this algorithm's output cannot be written back as a node property\"}" \
  "sameCommunity write refused"

# A deadline stops Node2Vec between its phases.
same "$(deadline_run "$bin" run --fixture complete:300 --timeout-ms 20 'CALL lumivale.node2vec.stats({walksPerNode: 20, iterations: 3, randomSeed: 1}) YIELD nodeCount RETURN nodeCount')" \
  "${prefix}node2vec.stats\` failed: algorithm cancelled: timeout\"}" "node2vec deadline"
echo "ok"
