#!/usr/bin/env bash
# lumi-inspect users: lists the stored users as "name ROLE" without hashes, reports a damaged
# catalogue, replaces the stored record with --set-raw under the file's lock, and refuses a
# locked file.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
lines() { tr '\n' ' ' | sed 's/ $//'; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d '\n'; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
db="$tmp/s.lmvb"
"$bin" sample "$db" --nodes 20 --seed 3 >/dev/null || fail "sample failed"

# No catalogue record: nothing to list.
got=$("$bin" users "$db"); rc=$?
[ "$rc" -eq 0 ] && [ -z "$got" ] || fail "no catalogue: exit $rc, '$got'"

# Two users, "bob" EDITOR and "al" ADMIN, with a real bcrypt hash each: listed by name, no hash.
hash='$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW'
entry() { echo "$(printf '%02x' ${#1}) $(hex "$1") $(printf '%02x' ${#1}) $(hex "$1") 3c $(hex "$hash") $2"; }
"$bin" users "$db" --set-raw "02 $(entry bob 01) $(entry al 02)" || fail "set-raw failed"
got=$("$bin" users "$db" | lines)
[ "$got" = "al ADMIN bob EDITOR" ] || fail "listing: $got"
got=$("$bin" --json users "$db" | lines)
[ "$got" = '{"name":"al","role":"ADMIN"} {"name":"bob","role":"EDITOR"}' ] || fail "json: $got"
"$bin" users "$db" | grep -q '\$2' && fail "a hash was printed"
# The graph is still there: only the catalogue record changed.
got=$("$bin" run --db "$db" 'MATCH (n) RETURN count(*) AS c')
[ "$got" = '{"c":20}' ] || fail "graph after set-raw: $got"

# A damaged catalogue is reported, exit 1.
"$bin" users "$db" --set-raw '01 01 61 01 61 01 61 03' || fail "set-raw of damaged bytes failed"
got=$("$bin" users "$db" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "damaged catalogue: exit $rc"
case "$got" in "auth catalog deserialization error: role 3 out of range"*) ;;
  *) fail "damaged catalogue: $got" ;; esac

# The empty catalogue.
"$bin" users "$db" --set-raw '00' || fail "set-raw 00 failed"
[ -z "$("$bin" users "$db")" ] || fail "empty catalogue listed users"

# A locked file is refused and left as it was.
before=$(sha256sum "$db")
flock -n "$db.lock" sleep 3 &
holder=$!
for _ in $(seq 100); do [ -e "$db.lock" ] && break; sleep 0.05; done
sleep 0.2
got=$("$bin" users "$db" --set-raw '01 01 61 01 61 01 61 00' 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "set-raw on a locked file: exit $rc"
case "$got" in "database is locked: "*) ;; *) fail "locked: $got" ;; esac
wait "$holder"
[ "$(sha256sum "$db")" = "$before" ] || fail "a refused set-raw changed the file"

# Bad hex and a missing file.
"$bin" users "$db" --set-raw '0g' 2>/dev/null; rc=$?
[ "$rc" -eq 2 ] || fail "bad hex: exit $rc"
"$bin" users "$db" --set-raw '012' 2>/dev/null; rc=$?
[ "$rc" -eq 2 ] || fail "odd hex: exit $rc"
"$bin" users "$tmp/none.lmvb" 2>/dev/null; rc=$?
[ "$rc" -eq 1 ] || fail "missing file: exit $rc"
[ -e "$tmp/none.lmvb" ] && fail "a missing file was created"
echo "ok"
