#!/usr/bin/env bash
# lumivale-admin from the outside: exit statuses, help and version output, usage errors, the
# import of generated files read back through lumi-inspect, bad rows, the delimiter refusal, the
# Cypher script import of a generated script, and a real server serving an imported file while
# a second import (of either kind) onto it is refused.
# Usage: admin_program_test.sh <lumivale-admin> <lumi-inspect> <lumivale-server>
set -u
ADMIN="$(realpath "$1")"
INSPECT="$(realpath "$2")"
export LUMIVALE_SERVER="$(realpath "$3")"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
fail=0
check() {  # check <description> <condition...>
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
run() {  # run <args...>: sets rc, out, err
  "$ADMIN" "$@" >"$WORK/out" 2>"$WORK/err"
  rc=$?
  out="$(cat "$WORK/out")"
  err="$(cat "$WORK/err")"
}
query() {  # query <db> <statement>: the statement's JSON rows
  "$INSPECT" run --db "$1" "$2"
}

# The entry: help, version, usage errors.
run
check "no arguments exit 2" test "$rc" = 2
check "no arguments: help on standard error" test "$(head -3 "$WORK/err")" = "lumivale-admin 0.8.2

Lumivale offline administration tools"
check "no arguments: standard output empty" test -z "$out"
for a in --help -h help; do
  run $a
  check "$a exit 0" test "$rc" = 0
  check "$a on standard output" test "$(head -3 "$WORK/out")" = "lumivale-admin 0.8.2

Lumivale offline administration tools"
  check "$a lists import" grep -q "^  import  *Bulk-import CSV files into a new .lmvb database file" "$WORK/out"
  check "$a lists cypher-import" grep -q "^  cypher-import  *Import a .cypher file (one statement per line) into a new .lmvb database file" "$WORK/out"
done
for a in --version -V; do
  run $a
  check "$a" test "$rc:$out:$err" = "0:lumivale-admin 0.8.2:"
done
run import --help
check "subcommand help exit 0" test "$rc" = 0
check "subcommand help has no version line" test "$(head -1 "$WORK/out")" = \
  "Bulk-import CSV files into a new .lmvb database file"
for opt in "--nodes LABEL=FILE" "--edges TYPE=FILE" "-o,--output OUTPUT" "--id-type ID_TYPE" \
  "--delimiter DELIMITER" "--skip-bad-rows"; do
  check "import help lists $opt" grep -qF -- "$opt" "$WORK/out"
done
help_import="$out"
run help import
check "help import is import --help" test "$rc:$out" = "0:$help_import"
run import --nodes Person=people.csv
check "missing -o exits 2" test "$rc" = 2
check "missing -o names --output" grep -q -- "--output" "$WORK/err"
check "missing -o: nothing on standard output" test -z "$out"
run import -o a.lmvb --bogus
check "unknown option exits 2" test "$rc" = 2
run import -o a.lmvb -o b.lmvb
check "repeated -o exits 2" test "$rc" = 2
run import -o a.lmvb --delimiter
check "missing value exits 2" test "$rc" = 2
run nosuch
check "unknown subcommand exits 2" test "$rc" = 2
run import -o "$(printf 'bad\377.lmvb')"
check "an argument that is not UTF-8 exits 2" test "$rc" = 2
check "no usage error wrote a file" test -z "$(ls "$WORK" | grep lmvb)"

# An import without files saves an empty database; --id-type changes nothing.
run import -o empty.lmvb --id-type integer
check "empty import exit 0" test "$rc" = 0
check "empty import summary" grep -qE '^Done: 0 nodes, 0 edges in [0-9]+\.[0-9]{2}s \(0 rows/s\)$' "$WORK/err"
check "empty import: standard output empty" test -z "$out"
check "empty database" test "$(query empty.lmvb 'MATCH (n) RETURN count(n) AS c')" = '{"c":0}'

# The generator's tiny preset with converted headers.
python3 /work/shared/bench/gen_social_graph.py --preset tiny --cypher --out "$WORK/gen" >/dev/null 2>&1 ||
  { echo "FAIL: generator"; exit 1; }
awk -F, 'NR==1 {print ":ID,id,age,name"; next} {print $1 "," $0}' gen/nodes.csv >n.csv
sed '1s/.*/:START_ID,:END_ID/' gen/rels.csv >r.csv
run import --nodes User=n.csv --edges Friend=r.csv -o t.lmvb
check "tiny import exit 0" test "$rc" = 0
check "tiny import: standard output empty" test -z "$out"
check "tiny import lines" test "$(grep -v '^Done' "$WORK/err")" = "Importing nodes :User from n.csv
Importing edges :Friend from r.csv
Saving to t.lmvb..."
check "tiny summary" grep -qE '^Done: 10000 nodes, 100000 edges in [0-9]+\.[0-9]{2}s \([0-9]+ rows/s\)$' "$WORK/err"
check "no lock or temporary file left" test -z "$(ls "$WORK" | grep -E 'lmvb\.(lock|tmp)')"
ages=$(awk -F, 'NR > 1 && $2 != "" {n++} END {print n}' gen/nodes.csv)
first_age=$(awk -F, 'NR == 2 {print $2}' gen/nodes.csv)
first_name=$(awk -F, 'NR == 2 {print $3}' gen/nodes.csv)
check "users" test "$(query t.lmvb 'MATCH (n:User) RETURN count(n) AS c')" = '{"c":10000}'
check "friends" test "$(query t.lmvb 'MATCH ()-[r:Friend]->() RETURN count(r) AS c')" = '{"c":100000}'
check "ages" test "$(query t.lmvb 'MATCH (n:User) RETURN count(n.age) AS c')" = "{\"c\":$ages}"
check "user 1" test "$(query t.lmvb 'MATCH (n:User {id: 1}) RETURN n.age AS age, n.name AS name, valueType(n.id) AS t')" = \
  "{\"age\":$first_age,\"name\":\"$first_name\",\"t\":\"INTEGER NOT NULL\"}"

# Typing by content.
printf ':ID,k,a,b,c\nx1,1,007,+5,9223372036854775808\nx2,2,1e3,tRUE, 5\n' >typed.csv
run import --nodes T=typed.csv -o typed.lmvb
check "typed import" test "$rc" = 0
check "typed values" test "$(query typed.lmvb 'MATCH (n:T) RETURN n.a AS a, valueType(n.a) AS ta, n.b AS b, valueType(n.b) AS tb, n.c AS c, valueType(n.c) AS tc ORDER BY n.k')" = \
'{"a":7,"ta":"INTEGER NOT NULL","b":5,"tb":"INTEGER NOT NULL","c":9223372036854775808.0,"tc":"FLOAT NOT NULL"}
{"a":1000.0,"ta":"FLOAT NOT NULL","b":"tRUE","tb":"STRING NOT NULL","c":" 5","tc":"STRING NOT NULL"}'

# A bad row stops the run and writes nothing; an existing file keeps its bytes; skip mode goes on.
printf ':ID,name\na,Alice\nb,Bob,extra\n' >bad.csv
bad_text='CSV error: record 2 (line: 3, byte: 17): found record with 3 fields, but the previous record has 2 fields'
run import --nodes P=bad.csv -o bad.lmvb
check "bad row exit 1" test "$rc" = 1
check "bad row message" test "$err" = "Importing nodes :P from bad.csv
Error: $bad_text"
check "bad row: no file" test ! -e bad.lmvb
check "bad row: nothing beside it" test -z "$(ls "$WORK" | grep '^bad\.lmvb')"
cp typed.lmvb kept.lmvb
before=$(sha256sum kept.lmvb)
run import --nodes P=bad.csv -o kept.lmvb
check "bad row over an existing file exit 1" test "$rc" = 1
check "existing file keeps its bytes" test "$(sha256sum kept.lmvb)" = "$before"
run import --nodes P=bad.csv -o skip.lmvb --skip-bad-rows
check "skip mode exit 0" test "$rc" = 0
check "skip line" grep -qxF "  skipping bad row: $bad_text" "$WORK/err"
check "skipped count last" test "$(tail -1 "$WORK/err")" = "  (1 rows skipped)"
check "skip mode keeps one node" test "$(query skip.lmvb 'MATCH (n:P) RETURN n.name AS n')" = '{"n":"Alice"}'
# A quoted field still open at the end of the file is refused (skip mode too), naming the file
# and the quote's line; a quoted line break, comma and doubled quote are one field.
printf ':ID,name\na,"one\ntwo, ""q"""\nb,"x\nc,y\nd,z\n' >open.csv
open_text='CSV error: open.csv: record 2 (line: 4, byte: 28): a quoted field is not closed before the end of the file (the quote opened on line 4)'
for mode in "" --skip-bad-rows; do
  run import --nodes P=open.csv -o open.lmvb $mode
  check "unclosed quote $mode exit 1" test "$rc" = 1
  check "unclosed quote $mode message" test "$(tail -1 "$WORK/err")" = "Error: $open_text"
  check "unclosed quote $mode: no file" test ! -e open.lmvb
done
printf ':ID,name\na,"one\ntwo, ""q"""\n' >quoted.csv
run import --nodes P=quoted.csv -o quoted.lmvb
check "quoted line break exit 0" test "$rc" = 0
check "quoted line break read back" test "$(query quoted.lmvb 'MATCH (n:P) RETURN n.name AS n')" = '{"n":"one\u000atwo, \"q\""}'
# A relationship end that is no node names the file and the line.
printf ':START_ID,:END_ID\na,a\n\na,zz\n' >dangling.csv
run import --nodes P=quoted.csv --edges R=dangling.csv -o dangling.lmvb
check "dangling end exit 1" test "$rc" = 1
check "dangling end message" test "$(tail -1 "$WORK/err")" = "Error: edge :END_ID 'zz' not found in node ID map (dangling.csv, line 4)"
check "dangling end: no file" test ! -e dangling.lmvb
run import --nodes P=skip.csv --nodes P=bad.csv -o kept.lmvb --skip-bad-rows
check "unopenable file exit 1" test "$rc" = 1
check "unopenable file message" test "$(tail -1 "$WORK/err")" = "Error: No such file or directory"
run import --nodes P=bad.csv -o d.lmvb --delimiter é
check "delimiter refusal" test "$rc:$err" = "1:Error: invalid delimiter 'é': the delimiter must be one ASCII character"
check "delimiter refusal: no file" test ! -e d.lmvb
printf ':ID;name\na;Alice,Smith\n' >semi.csv
run import --nodes P=semi.csv -o semi.lmvb --delimiter ';'
check "semicolon files" test "$(query semi.lmvb 'MATCH (n:P) RETURN n.name AS n')" = '{"n":"Alice,Smith"}'
printf 'k;v\nx;y\n' >comma.csv
run import --nodes P=comma.csv --delimiter '' -o comma.lmvb
check "empty delimiter is the comma" test "$(query comma.lmvb 'MATCH (n:P) RETURN n.`k;v` AS n')" = '{"n":"x;y"}'
run import --nodes P=comma.csv --nodes 'Q=no.csv,comma.csv' -o x.lmvb
check "a comma does not split a value" test "$(sed -n 2p "$WORK/err")" = "Importing nodes :Q from no.csv,comma.csv"
run import --nodes Person -o x.lmvb
check "argument without =" test "$rc:$(tail -1 "$WORK/err")" = "1:Error: expected LABEL=path.csv format, got: Person"

# The Cypher script import: help, usage errors, the generated script, named indexes, failures.
run cypher-import --help
check "cypher-import help exit 0" test "$rc" = 0
for opt in "-i,--input INPUT" "-o,--output OUTPUT" "--skip-errors" "--index LABEL:PROP" \
  'Create indexes before import (e.g. "User:id" creates index on :User(id)). If omitted, indexes'; do
  check "cypher-import help lists $opt" grep -qF -- "$opt" "$WORK/out"
done
run cypher-import -o c.lmvb
check "cypher-import without -i exits 2" test "$rc" = 2
check "missing -i names --input" grep -q -- "--input" "$WORK/err"
run cypher-import -i gen/import.cypher -o c.lmvb
check "script import exit 0" test "$rc" = 0
check "script import: standard output empty" test -z "$out"
check "script import lines" test "$(grep -v '^Done in' "$WORK/err")" = "Importing gen/import.cypher (7.6 MB)
  Auto-creating 3 indexes for MATCH lookups...
  Created 3 indexes
Executed 110000 statements: 10000 nodes, 100000 edges
Saving to c.lmvb..."
check "script import done line" grep -qE '^Done in [0-9]+\.[0-9]{2}s \([0-9]+ stmt/s\)$' "$WORK/err"
check "script import indexes" test "$(query c.lmvb 'SHOW INDEXES YIELD name RETURN name ORDER BY name')" = \
'{"name":"auto_user_age"}
{"name":"auto_user_id"}
{"name":"auto_user_name"}'
check "script users" test "$(query c.lmvb 'MATCH (n:User) RETURN count(n) AS c')" = '{"c":10000}'
check "script friends" test "$(query c.lmvb 'MATCH ()-[r:Friend]->() RETURN count(r) AS c')" = '{"c":100000}'
check "script user 1 as the CSV import has it" test \
  "$(query c.lmvb 'MATCH (n:User {id: 1})-[:Friend]->(b) RETURN n.age AS age, n.name AS name, count(b) AS f')" = \
  "$(query t.lmvb 'MATCH (n:User {id: 1})-[:Friend]->(b) RETURN n.age AS age, n.name AS name, count(b) AS f')"
printf 'CREATE (:User {id: 1, k: 2})\nCREATE (:`My Label` {`my key`: 1})\nMATCH (n:User {id: 1}) RETURN n\n' >named.cypher
run cypher-import -i named.cypher -o named.lmvb --index User:id --index 'My Label:my key' --index nocolon
check "named indexes exit 0" test "$rc" = 0
check "named indexes lines" test "$(sed -n 2,3p "$WORK/err")" = "Pre-index: CREATE INDEX idx_user_id FOR (n:User) ON (n.id)
Pre-index: CREATE INDEX \`idx_my label_my key\` FOR (n:\`My Label\`) ON (n.\`my key\`)"
check "named indexes: no automatic ones" test -z "$(grep Auto-creating "$WORK/err")"
check "named indexes in the file" test "$(query named.lmvb 'SHOW INDEXES YIELD name RETURN name ORDER BY name')" = \
'{"name":"idx_my label_my key"}
{"name":"idx_user_id"}'
printf 'CREATE (:A)\n// c\nCREATE (:A)\n\nCREATE (:A)\nCREATE (:A)\nRETURN 1 +;\nCREATE (:A)\n' >bad.cypher
run cypher-import -i bad.cypher -o badc.lmvb
check "failing line exit 1" test "$rc" = 1
check "failing line message" test "$(tail -2 "$WORK/err")" = "Error: line 7: syntax error at position 10: unexpected token in expression: Eof
  query: RETURN 1 +"
check "failing line: no file" test ! -e badc.lmvb
printf '\357\273\277CREATE (:A);\nUNWIND [1, 0] AS x CREATE (:H {v: 1 / x});\n' >bom.cypher
run cypher-import -i bom.cypher -o bom.lmvb --skip-errors
check "skip errors exit 0" test "$rc" = 0
check "skip errors line" grep -qxF "  error (line 2): type error: division by zero" "$WORK/err"
check "byte-order mark skipped" test "$(query bom.lmvb 'MATCH (n:A) RETURN count(n) AS c')" = '{"c":1}'
check "failed statement left nothing" test "$(query bom.lmvb 'MATCH (n:H) RETURN count(n) AS c')" = '{"c":0}'
run cypher-import -i missing.cypher -o m.lmvb
check "missing script" test "$rc:$err" = "1:Error: No such file or directory"
printf 'CREATE (:B {s: "caf\351"})\n' >latin1.cypher
run cypher-import -i latin1.cypher -o l.lmvb
check "invalid UTF-8" test "$rc:$(tail -1 "$WORK/err")" = "1:Error: line 1: stream did not contain valid UTF-8"

# A real server serves the imported file; an import onto it is refused at the save.
mkdir -p served
cp t.lmvb served/lumivale.lmvb
friends=$(awk -F, '$1 == 1 {n++} END {print n}' gen/rels.csv)
if ! node "$HERE/serve_imported.mjs" "$ADMIN" "$WORK/served" "$WORK/n.csv" "$WORK/r.csv" "$friends" \
  "$WORK/named.cypher"; then
  echo "FAIL: served import"
  fail=1
fi

exit $fail
