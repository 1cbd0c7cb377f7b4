#!/usr/bin/env bash
# lumivale-cli from outside, as scripts use it: the command line and its exit statuses, the run
# modes (query, script, piped input), the output forms, error reports, and the database file's lock.
set -u
cli="$1"
inspect="$2"
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d); trap 'exec 9>&- 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
db=g.lmvb

# Run the shell; its standard output, standard error and status land in out, err and rc.
run() { "$cli" "$@" >out 2>err; rc=$?; }
expect() {  # status, then the expected standard output; standard error must be empty
  [ "$rc" -eq "$1" ] || fail "$2: status $rc (err: $(cat err))"
  [ "$(cat out)" = "$3" ] || fail "$2: stdout was:
$(cat out)"
  [ ! -s err ] || fail "$2: stderr was: $(cat err)"
}

# Without arguments: the help on standard output, status 0, whatever is piped in; nothing opened.
echo 'CREATE (:Piped)' | "$cli" >out 2>err; rc=$?
[ "$rc" -eq 0 ] || fail "no arguments: status $rc"
[ "$(head -3 out)" = "lumivale-cli 0.8.2

Lumivale command-line interface" ] || fail "help: $(head -3 out)"
[ ! -s err ] && [ -z "$(ls -A | grep -v '^out$\|^err$')" ] || fail "no arguments opened something"
run -V; expect 0 "-V" "lumivale-cli 0.8.2"
run --help; [ "$rc" -eq 0 ] && grep -q -- '--format FORMAT' out || fail "--help"

# Rejected command lines: status 2, the usage on standard error, nothing on standard output.
for args in "--bogus" "-f $db RETURN_1 RETURN_2" "-f $db --query RETURN_1 RETURN_2" \
  "-f $db --bolt a --bolt b" "-f $db --no-highlight --no-highlight" "-f"; do
  # shellcheck disable=SC2086
  run $args
  [ "$rc" -eq 2 ] || fail "$args: status $rc"
  [ ! -s out ] && grep -q "Usage: lumivale-cli" err || fail "$args: $(cat out err)"
done
[ ! -e "$db" ] && [ ! -e "$db.lock" ] || fail "a rejected command line opened the file"

run -f $db --query 'RETURN 1 AS a'
expect 0 "--query" "+---+
| a |
+===+
| 1 |
+---+
1 row"

# A write: its counters, then the change is in the file and the lock is gone.
run -f $db 'CREATE (:P {n: 1}), (:P {n: 2})'
expect 0 "create" "2 nodes created, 2 properties set, 2 labels added"
[ ! -e "$db.lock" ] || fail "lock file left behind"
got=$("$inspect" run --db $db 'MATCH (p:P) RETURN count(p) AS c')
[ "$got" = '{"c":2}' ] || fail "the file does not hold the nodes: $got"

# Piped input: Windows line breaks, two statements, two tables.
printf 'RETURN 1 AS n, "x" AS s;\r\nRETURN 2 AS m\r\n' | "$cli" -f $db >out 2>err; rc=$?
expect 0 "piped" '+---+-----+
| n | s   |
+===+=====+
| 1 | "x" |
+---+-----+
1 row
+---+
| m |
+===+
| 2 |
+---+
1 row'
printf '\n  \r\n\n' | "$cli" -f $db >out 2>err; rc=$?
expect 0 "blank piped input" ""
"$cli" -f $db </ >out 2>err; rc=$?
[ "$rc" -eq 1 ] && [ ! -s out ] || fail "unreadable stdin: status $rc"
[ "$(cat err)" = "ERROR: Failed to read stdin: Is a directory" ] || fail "stdin error: $(cat err)"
[ ! -e "$db.lock" ] || fail "lock left after the stdin failure"
printf 'CREATE (:Bad);\nRETURN "\xff"' | "$cli" -f $db >out 2>err; rc=$?
[ "$rc" -eq 1 ] && grep -q "^ERROR: Failed to read stdin: not valid UTF-8" err || fail "bad stdin"
run -f $db --format csv 'MATCH (b:Bad) RETURN count(b) AS c'
expect 0 "bad stdin ran nothing" 'c
0'

# Output forms.
run -f $db --format json 'RETURN 2 AS b, 1 AS a, 0.1 AS f, 1e16 AS g, 1e15 AS h, 0.00001 AS i, 0.000001 AS j, 0.0 / 0.0 AS k'
expect 0 "json floats" '{"a":1,"b":2,"f":0.1,"g":1e16,"h":1000000000000000.0,"i":0.00001,"j":1e-6,"k":null}'
run -f new.lmvb --format JSON 'CREATE (n:P {n: 1, s: "x"}) RETURN n'
expect 0 "json node" '{"n":{"_id":0,"_labels":["P"],"_properties":{"n":"Int(1)","s":"String(\"x\")"}}}'
run -f $db --format csv "RETURN 'a,b' AS x, null AS y, [1, 2] AS z, 'say \"hi\"' AS w"
expect 0 "csv" 'x,y,z,w
"a,b",,"[1, 2]","say ""hi"""'
run -f $db --format Csv 'RETURN null AS x'
expect 0 "csv null" 'x
""'
run -f $db --format xml 'RETURN 1 AS x'
[ "$rc" -eq 0 ] && [ "$(cat err)" = "Unknown format 'xml', using table. Valid: table, json, csv" ] &&
  grep -q '^| 1 |$' out || fail "unknown format: $(cat out err)"

# Plan tree.
run -f $db 'EXPLAIN MATCH (n) RETURN n LIMIT 1'
expect 0 "explain" "Query Plan:
Projection (columns: n)
└── Limit
    └── AllNodesScan (variable: n)"
[ "$(tail -c 2 out | od -An -c | tr -d ' ')" = '\n\n' ] || fail "explain: no empty line after the tree"

# A failed statement: status 0, the message and the caret on standard error.
run -f $db 'RETURN 1 +'
[ "$rc" -eq 0 ] && [ ! -s out ] || fail "syntax error: status $rc"
head -1 err | grep -q '^ERROR: syntax error at position 10: ' || fail "syntax error: $(cat err)"
[ "$(sed -n 2p err)" = "  RETURN 1 +" ] && [ "$(sed -n 3p err)" = "            ^" ] &&
  [ "$(wc -l <err)" -eq 3 ] || fail "caret: $(cat err)"

# The first failure ends the run; a failed write leaves nothing behind.
run -f $db 'RETURN 1 AS a; CREATE (:Q) WITH 1 AS x RETURN x / 0; RETURN 3 AS c'
[ "$rc" -eq 0 ] && grep -q '^| a |$' out && ! grep -q '| c |' out &&
  [ "$(cat err)" = "ERROR: type error: division by zero" ] || fail "stop at failure: $(cat out err)"
run -f $db 'BEGIN; CREATE (:Z)'
[ "$rc" -eq 0 ] && [ ! -s out ] &&
  [ "$(cat err)" = "ERROR: Explicit transactions not supported in embedded mode (each query auto-commits)" ] ||
  fail "begin: $(cat out err)"
run -f $db --format csv 'MATCH (n) WHERE n:Z OR n:Q RETURN count(n) AS c'
expect 0 "nothing written" 'c
0'
run -f $db 'RETURN 1 AS a; // done'
[ "$rc" -eq 0 ] && [ ! -s err ] || fail "trailing comment: $(cat err)"

# Scripts: run like a query; an unreadable one reports and runs nothing, status 0.
printf 'CREATE (:S);\r\n// a comment; with a semicolon\nMATCH (s:S) RETURN count(s) AS c;\n' >s.cypher
run -f $db --format csv -s s.cypher 'RETURN 99 AS ignored'
expect 0 "script" '1 nodes created, 1 labels added
c
1'
run -f $db -s missing.cypher
[ "$rc" -eq 0 ] && [ "$(cat err)" = "ERROR: Failed to read script 'missing.cypher': No such file or directory" ] ||
  fail "missing script: $rc $(cat err)"
printf 'CREATE (:S);\nRETURN "\xc3";' >bad.cypher
run -f $db -s bad.cypher
[ "$rc" -eq 0 ] && grep -q "^ERROR: Failed to read script 'bad.cypher': not valid UTF-8 (first bad byte at offset 21)$" err ||
  fail "bad script: $(cat err)"
run -f $db --format csv 'MATCH (s:S) RETURN count(s) AS c'
expect 0 "bad script ran nothing" 'c
1'

# A reader that goes away early ends nothing: the statements after it still run, the shell ends
# normally and releases the file (a table of 100,000 rows is far more than a pipe holds).
"$cli" -f $db 'UNWIND range(1, 100000) AS i RETURN i; CREATE (:AfterPipe)' 2>err | head -1 >/dev/null
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] && [ ! -e "$db.lock" ] || fail "closed pipe: status $rc, $(ls)"
run -f $db --format csv 'MATCH (a:AfterPipe) RETURN count(a) AS c'
expect 0 "after a closed pipe" 'c
1'

# Without --file the shell connects to a server; nothing listens on port 1.
run -b 127.0.0.1:1 'RETURN 1'
[ "$rc" -eq 1 ] && [ "$(cat err)" = "Failed to connect to 127.0.0.1:1: I/O error: Connection refused" ] ||
  fail "bolt: $rc $(cat err)"

# The lock: while one shell reads its input from a pipe, a second is refused and a server-side
# reader too; once the first ends, both work and the lock file is gone.
mkfifo feed
"$cli" -f $db --format csv <feed >holder.out 2>holder.err &
holder=$!
exec 9>feed
for _ in $(seq 600); do [ -e "$db.lock" ] && break; sleep 0.1; done
run -f $db 'RETURN 1'
[ "$rc" -eq 1 ] && [ "$(cat err)" = "Failed to open database '$db': database is locked: $db" ] ||
  fail "second shell: $rc $(cat err)"
echo 'CREATE (:Held); MATCH (h:Held) RETURN count(h) AS c' >&9
exec 9>&-
wait $holder || fail "holder exited $?"
[ "$(cat holder.out)" = "1 nodes created, 1 labels added
c
1" ] || fail "holder: $(cat holder.out holder.err)"
[ ! -e "$db.lock" ] || fail "lock left after the holder"
got=$("$inspect" run --db $db 'MATCH (h:Held) RETURN count(h) AS c')
[ "$got" = '{"c":1}' ] || fail "after the holder: $got"

# A failed open also releases what it took: a damaged file is refused with status 1 every time.
printf 'not a database file, just some bytes that are long enough to look like a header' >bad.lmvb
run -f bad.lmvb 'RETURN 1'
[ "$rc" -eq 1 ] && grep -q "^Failed to open database 'bad.lmvb': " err || fail "bad file: $rc $(cat err)"
[ ! -e bad.lmvb.lock ] || fail "lock left after a failed open"

# A file-size limit (`ulimit -f`): an export past it fails with an error, the shell ends as usual,
# and neither a half file nor the lock is left.
run -f big.lmvb --query "UNWIND range(1, 20000) AS i CREATE (:N {i: i, s: 'text that takes room'})"
[ "$rc" -eq 0 ] || fail "filling big.lmvb: $rc $(cat err)"
for procedure in json.all csv.all graphml.all cypher.all; do
  (ulimit -f 64; "$cli" -f big.lmvb --query "CALL apoc.export.$procedure('out.$procedure', {})" \
    >out 2>err); rc=$?
  [ "$rc" -eq 0 ] || fail "$procedure under a file-size limit: status $rc ($(cat err))"
  [ -s err ] || fail "$procedure under a file-size limit: no error reported: $(cat out)"
  [ ! -e "out.$procedure" ] || fail "$procedure: a half file under the final name"
  ls out."$procedure".*.part >/dev/null 2>&1 && fail "$procedure: a part file was left"
  [ ! -e big.lmvb.lock ] || fail "$procedure: the lock was left"
done

echo "PASS"
