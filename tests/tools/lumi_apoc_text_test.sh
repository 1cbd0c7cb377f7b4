#!/usr/bin/env bash
# The apoc.text and apoc.date functions in statements that lumi-inspect runs: over stored
# properties, in filters and ordering, and with their errors ending the statement.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}

same "$("$bin" run 'UNWIND ["Thumb", "Knight", "Night"] AS w CREATE (:W {name: w})' \
  'MATCH (w:W) WHERE apoc.text.phonetic(w.name) = "NT" RETURN w.name AS name ORDER BY name' | tr '\n' ';')" \
  '{"name":"Knight"};{"name":"Night"};' "phonetic filter"
same "$("$bin" run 'UNWIND ["kitten", "sitting", "mitten"] AS w CREATE (:W {name: w})' \
  'MATCH (w:W) RETURN w.name AS name ORDER BY apoc.text.levenshteindistance(w.name, "kitten"), name' | tr '\n' ';')" \
  '{"name":"kitten"};{"name":"mitten"};{"name":"sitting"};' "ordering by distance"
same "$("$bin" run 'CREATE (:P {name: "O'"'"'Brien"})' 'MATCH (n:P) RETURN apoc.text.tocypher(n.name) AS t')" \
  '{"t":"'"'"'O\\'"'"'Brien'"'"'"}' "literal of a stored text"
same "$("$bin" run 'UNWIND ["2024-05-01", "1999-12-31"] AS d RETURN apoc.text.replace(d, "(\\d+)-(\\d+)-(\\d+)", "$3.$2.$1") AS d' | tr '\n' ';')" \
  '{"d":"01.05.2024"};{"d":"31.12.1999"};' "replacement per row"
same "$("$bin" run 'RETURN apoc.text.split("a", "(") AS x')" \
  '{"error":"semantic error: invalid regex: missing ): ("}' "bad pattern ends the statement"
same "$("$bin" run 'UNWIND ["hello world", "HELLO_WORLD"] AS t RETURN apoc.text.camelcase(t) AS c, apoc.text.touppercase(t) AS u' | tr '\n' ';')" \
  '{"c":"helloWorld","u":"HELLO_WORLD"};{"c":"helloWorld","u":"HELLO_WORLD"};' "case styles per row"
same "$("$bin" run 'CREATE (:U {q: "é/ x"})' 'MATCH (u:U) RETURN apoc.text.urldecode(apoc.text.urlencode(u.q)) = u.q AS same, apoc.text.base64decode(apoc.text.base64encode(u.q)) AS back')" \
  '{"same":true,"back":"é/ x"}' "encodings round trip a stored text"
same "$("$bin" run --memory-limit 1000000000 'RETURN size(apoc.text.repeat("x", 100000000000)) AS n')" \
  '{"error":"runtime error: query exceeded server memory limit — try adding a more selective WHERE clause, a LIMIT, or rewriting the query so the planner can avoid a full scan"}' \
  "oversized repeat"
same "$("$bin" run 'RETURN apoc.text.base64decode("aGk") AS x')" \
  '{"error":"semantic error: invalid base64: Invalid padding"}' "base64 failure"
same "$("$bin" run 'UNWIND [0, -1, 1577872800000] AS t CREATE (:E {t: t})' \
  'MATCH (e:E) RETURN apoc.date.format(e.t) AS f, apoc.date.field(e.t, "year") AS y ORDER BY e.t' | tr '\n' ';')" \
  '{"f":"1969-12-31 23:59:59","y":1969};{"f":"1970-01-01 00:00:00","y":1970};{"f":"2020-01-01 10:00:00","y":2020};' \
  "dates of stored instants"
same "$("$bin" run 'RETURN apoc.date.parse("2020-01-01 00:00:00", "d") AS d, apoc.date.fields("2020-01-01 10:20:30").weekdays AS w')" \
  '{"d":18262,"w":3}' "parse and fields"
same "$("$bin" run "RETURN apoc.temporal.format(datetime('2020-01-02T03:04:00Z'), 'HH:mm') AS t")" \
  '{"t":"03:04"}' "temporal format keeps the minutes"
same "$("$bin" run 'RETURN apoc.date.format(9223372036854775807, "d") AS x')" \
  '{"error":"type error: long overflow"}' "overflow"
# A long replacement at every match of a long text outgrows the limit while it is built.
same "$("$bin" run --memory-limit 100000000 'RETURN size(apoc.text.replace(apoc.text.repeat("a", 1000000), "", apoc.text.repeat("x", 10000))) AS n')" \
  '{"error":"runtime error: query exceeded server memory limit — try adding a more selective WHERE clause, a LIMIT, or rewriting the query so the planner can avoid a full scan"}' \
  "oversized replacement"
same "$("$bin" run --memory-limit 100000000 'RETURN size(apoc.text.replace(apoc.text.repeat("a", 1000), "", "xy")) AS n')" \
  '{"n":3002}' "replacement within the limit"
# Nested groups copy the same text once per group.
nested=$(printf '(%.0s' $(seq 80))'a*'$(printf ')%.0s' $(seq 80))
same "$("$bin" run --memory-limit 60000000 "RETURN size(apoc.text.regexgroups(apoc.text.repeat('a', 1000000), '$nested')) AS n")" \
  '{"error":"runtime error: query exceeded server memory limit — try adding a more selective WHERE clause, a LIMIT, or rewriting the query so the planner can avoid a full scan"}' \
  "groups beyond the limit"
same "$("$bin" run --memory-limit 60000000 "RETURN size(apoc.text.regexgroups(apoc.text.repeat('a', 1000000), '(a*)')) AS n")" \
  '{"n":2}' "groups within the limit"
