#!/usr/bin/env bash
# The number, exact-decimal, hashing, identifier and gds.* functions as lumi-inspect evaluates
# them, and through statements over stored data.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
value() { "$bin" eval "$1"; }

same "$(value 'apoc.number.format(1234567.891)')" '{"value":"1,234,568"}' "format"
same "$(value 'apoc.number.format(9007199254740993, "#,##0")')" '{"value":"9,007,199,254,740,993"}' \
  "format of a large integer"
same "$(value 'apoc.number.parseint("-ff", 16)')" '{"value":-255}' "parseint"
same "$(value 'apoc.number.arabictoroman(1994)')" '{"value":"MCMXCIV"}' "roman"
same "$(value 'apoc.bitwise.op(-16, ">>>", 60)')" '{"value":15}' "logical shift"
same "$(value 'apoc.bitwise.op(1, "And", 1)')" \
  '{"error":"semantic error: invalid bitwise operator `And`"}' "operator error"

same "$(value 'apoc.number.exact.add("0.1", "0.2")')" '{"value":"0.3"}' "exact add"
same "$(value 'apoc.number.exact.div("1", "3")')" '{"value":"0.3333333333333333333333333333"}' \
  "exact div"
same "$(value 'apoc.number.exact.add("1.015", "0", 2)')" '{"value":"1.02"}' "precision"
same "$(value 'apoc.number.exact.tointeger("-2.5")')" '{"value":-2}' "tointeger"
same "$(value 'apoc.number.exact.add("79228162514264337593543950335", "1")')" \
  '{"error":"semantic error: exact arithmetic overflow"}' "overflow"

same "$(value 'apoc.util.sha256("abc")')" "{\"value\":\"$(printf abc | sha256sum | cut -d' ' -f1)\"}" "sha256"
same "$(value 'apoc.util.md5(null)')" '{"value":"37a6259cc0c1dae299a7866489dff0bd"}' "md5 of null"
same "$(value 'apoc.util.decompress(apoc.util.compress("x", {compression: "deflate"}), {compression: "DEFLATE"})')" \
  '{"value":"x"}' "deflate round trip"
same "$(value 'apoc.util.compress("x", {compression: "zip"})')" \
  '{"error":"semantic error: unsupported compression `ZIP` (GZIP, DEFLATE, NONE)"}' "unsupported compression"

same "$(value 'apoc.create.uuidhextobase64("00000000-0000-0000-0000-000000000000")')" \
  '{"value":"AAAAAAAAAAAAAAAAAAAAAA"}' "compact uuid"
same "$(value 'apoc.data.url("http://u@host:8080/p/q?x=1#top")')" \
  '{"value":{"anchor":"top","file":"/p/q?x=1","host":"host","path":"/p/q","port":8080,"protocol":"http","query":"x=1","user":"u"}}' \
  "url parts"
same "$(value 'apoc.meta.cypher.type([1, 2])')" '{"value":"LIST OF ANY"}' "type name"
# A fresh process: its first virtual ids.
same "$("$bin" run 'RETURN apoc.create.vnode(["A"], {x: 1, n: null}) AS a, apoc.create.vnode("B", {}) AS b')" \
  '{"a":{"id":6917529027641081856,"labels":["A"],"properties":{"n":null,"x":1}},"b":{"id":6917529027641081857,"labels":["B"],"properties":{}}}' \
  "virtual nodes"
same "$("$bin" run 'CREATE (:A)-[:T]->(:B)-[:T]->(:C)-[:T]->(:D)' 'MATCH p = (:A)-[*3]->() RETURN length(apoc.path.slice(p, 1, 1)) AS l, length(apoc.path.combine(p, p)) AS c, size(apoc.path.elements(p)) AS e, apoc.path.slice(p, 4) IS NULL AS gone')" \
  '{"l":1,"c":6,"e":7,"gone":true}' "path functions"
same "$(value "apoc.xml.parse('<a x=\"1\"><b>t</b>w</a>')")" \
  '{"value":{"_children":[{"_text":"t","_type":"b"},"w"],"_text":"w","_type":"a","x":"1"}}' "xml"

same "$(value 'gds.similarity.cosine([1, 2, 3], [1, 2])')" '{"value":0.5976143046671968}' "cosine"
same "$(value 'gds.similarity.jaccard([1, 1, 2], [2.0, 3])')" '{"value":0.3333333333333333}' "jaccard"
same "$("$bin" run 'CREATE (a:N {k: "a"}), (b:N {k: "b"}), (c:N {k: "c"}), (a)-[:R]->(c), (b)-[:R]->(c), (b)-[:R]->(c)' 'MATCH (a:N {k: "a"}), (b:N {k: "b"}) RETURN gds.linkprediction.commonneighbors(a, b) AS cn, gds.linkprediction.adamicadar(a, b) AS aa, gds.linkprediction.resourceallocation(a, b) AS ra, gds.linkprediction.preferentialattachment(a, b) AS pa')" \
  '{"cn":1.0,"aa":0.9102392266268373,"ra":0.3333333333333333,"pa":2.0}' "link prediction"
same "$(value 'gds.linkprediction.nosuch(1, 2)')" \
  '{"error":"semantic error: Unknown function: gds.linkprediction.nosuch (not among the supported gds.* functions)"}' \
  "unknown link-prediction name"
same "$(value 'gds.linkprediction.nosuch(null, 2)')" '{"value":null}' "arguments first"

# Over stored values: sums of prices kept as texts, formatted per row.
same "$("$bin" run 'UNWIND ["0.10", "0.20", "1234.5"] AS p CREATE (:Item {price: p})' \
  'MATCH (i:Item) RETURN apoc.number.exact.add(i.price, "0.05") AS p, apoc.number.format(toFloat(i.price) * 1000) AS f ORDER BY i.price' | tr '\n' ';')" \
  '{"p":"0.15","f":"100"};{"p":"0.25","f":"200"};{"p":"1234.55","f":"1,234,500"};' "stored prices"
exit 0
