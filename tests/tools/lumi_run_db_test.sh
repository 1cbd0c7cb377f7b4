#!/usr/bin/env bash
# lumi-inspect run --db: statements read a database file through the session, the file stays
# locked for the whole run, writes are refused, and the file is never changed.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
lines() { tr '\n' ' ' | sed 's/ $//'; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
db="$tmp/s.lmvb"

"$bin" sample "$db" --nodes 200 --seed 7 >/dev/null || fail "sample failed"
before=$(sha256sum "$tmp"/*)

# Reads see what the file holds: the sample alternates Person and Customer, every 5th is Vip.
got=$("$bin" run --db "$db" 'MATCH (n:Person) RETURN count(*) AS c' \
  'MATCH (n:Vip) RETURN count(*) AS c' 'MATCH ()-[r:OWNS]->() RETURN count(r) AS c' \
  'MATCH (n:Person) WHERE n.id = 7 RETURN n.id AS id' | lines)
[ "$got" = '{"c":100} {"c":40} {"c":20} {"id":7}' ] || fail "reads over the file: $got"
got=$("$bin" run --db "$db" --summary 'EXPLAIN CREATE (:X)' | grep -c '"plan"')
[ "$got" -eq 1 ] || fail "EXPLAIN of a write was not described"

# Writes of every kind are refused before they run; the statements before them still print.
for q in 'CREATE (:X)' 'MATCH (n:Person) SET n.x = 1' 'MATCH (n) DETACH DELETE n' \
  'CREATE INDEX i FOR (n:X) ON (n.p)' 'PROFILE CREATE (:X)'; do
  got=$("$bin" run --db "$db" 'RETURN 1 AS one' "$q" 'RETURN 2 AS two'); rc=$?
  [ "$rc" -eq 1 ] || fail "$q: exit $rc"
  [ "$(echo "$got" | lines)" = '{"one":1} {"error":"--db opens the file read-only: this statement writes and was not run"}' ] ||
    fail "$q: $got"
done
[ "$(sha256sum "$tmp"/*)" = "$before" ] || fail "run --db changed the file"

# The lock is held for the whole run: while one run is blocked writing its rows into a pipe
# nobody reads yet, a second run and a dump are refused, and both work once it has finished.
# The reader starts once the test's checks are done (or after a minute, so a failed check never
# leaves the holder behind), however slow the machine is.
list="[$(seq -s, 1 300)]"
( "$bin" run --db "$db" "UNWIND $list AS a UNWIND $list AS b RETURN a, b" |
  { for _ in $(seq 600); do [ -e "$tmp.release" ] && break; sleep 0.1; done; cat >/dev/null; } ) &
holder=$!
for _ in $(seq 100); do [ -e "$db.lock" ] && break; sleep 0.05; done
[ -e "$db.lock" ] || fail "the first run never locked the file"
got=$("$bin" run --db "$db" 'RETURN 1 AS x'); rc=$?
[ "$rc" -eq 1 ] || fail "second run while locked: exit $rc"
[ "$got" = "{\"error\":\"graph error: database is locked: $db\"}" ] || fail "second run: $got"
"$bin" dump "$db" >/dev/null 2>&1 && fail "dump opened a file another run holds"
touch "$tmp.release"
wait "$holder"
rm -f "$tmp.release"
[ -e "$db.lock" ] && fail "the lock file outlived the run"
got=$("$bin" run --db "$db" 'RETURN 1 AS x')
[ "$got" = '{"x":1}' ] || fail "run after the holder finished: $got"
[ "$(sha256sum "$tmp"/*)" = "$before" ] || fail "the files changed"

# A file that cannot be opened gives one JSON error line on standard output, from run and dump.
head -c 5000 "$db" >"$tmp/cut.lmvb"
for cmd in run dump; do
  if [ "$cmd" = run ]; then got=$("$bin" run --db "$tmp/cut.lmvb" 'RETURN 1' 2>/dev/null); rc=$?
  else got=$("$bin" dump "$tmp/cut.lmvb" 2>/dev/null); rc=$?; fi
  [ "$rc" -eq 1 ] || fail "$cmd of a cut file: exit $rc"
  [ "$got" = '{"error":"graph error: page 0 not found"}' ] || fail "$cmd of a cut file: $got"
done

# Bad arguments exit 2 and create nothing.
"$bin" run --db "$tmp/missing.lmvb" 'RETURN 1' >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "missing file: exit $rc"
[ -e "$tmp/missing.lmvb" ] || [ -e "$tmp/missing.lmvb.lock" ] && fail "a missing file was created"
"$bin" run --db "$db" --fixture small 'RETURN 1' >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "--db with --fixture: exit $rc"
echo "ok"
