#!/usr/bin/env bash
# rand() and randomUUID() start from the OS random source: two fresh processes differ, and every
# UUID has the version-4 shape.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
first() { "$bin" eval "$1" 2>/dev/null; }
r1=$(first 'rand()'); r2=$(first 'rand()')
[ -n "$r1" ] && [ "$r1" != "$r2" ] || fail "two processes gave the same first rand(): $r1"
u1=$(first 'randomUUID()'); u2=$(first 'randomUUID()')
[ -n "$u1" ] && [ "$u1" != "$u2" ] || fail "two processes gave the same first randomUUID(): $u1"
pattern='^"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"$'
for u in "$u1" "$u2"; do
  echo "$u" | sed 's/{"value":\(.*\)}/\1/' | grep -Eq "$pattern" || fail "not a version-4 UUID: $u"
done
rows=$("$bin" run 'UNWIND range(1, 200) AS x RETURN randomUUID() AS u' 2>/dev/null)
n=$(echo "$rows" | sed 's/{"u":\(.*\)}/\1/' | grep -Ec "$pattern")
[ "$n" -eq 200 ] || fail "only $n of 200 UUIDs have the version-4 shape"
[ "$(echo "$rows" | sort -u | wc -l)" -eq 200 ] || fail "a UUID repeated within one statement"
echo ok
