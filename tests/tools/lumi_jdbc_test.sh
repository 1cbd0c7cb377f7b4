#!/usr/bin/env bash
# apoc.load.jdbc as lumi-inspect runs it from a project-like directory: a SQLite file made by the
# sqlite3 shell from the person fixture, a table read whole, the empty name's private database,
# a placeholder, a missing file that stays missing, and a missing argument.
set -u
bin="$1"
fixture="$2"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
command -v sqlite3 >/dev/null || fail "the sqlite3 shell is missing: run scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir build
sqlite3 build/t.db < "$fixture" || fail "sqlite3 could not load the fixture"
rows() { tr '\n' ';'; }

same "$("$bin" run 'CALL apoc.load.jdbc("jdbc:sqlite:build/t.db", "person") YIELD row RETURN row ORDER BY row.id' | rows)" \
  '{"row":{"id":1,"name":"Ada","note":null,"photo":{"$bytes":"00ff10"},"score":91.5}};{"row":{"id":2,"name":"Grace","note":"admiral","photo":{"$bytes":""},"score":88.0}};{"row":{"id":3,"name":null,"note":"nobody","photo":null,"score":null}};' \
  "the person table"
same "$("$bin" run 'CALL apoc.load.jdbc("jdbc:sqlite:build/t.db", "SELECT typeof(photo) AS t, length(photo) AS n FROM person ORDER BY id") YIELD row RETURN row.t AS t, row.n AS n' | rows)" \
  '{"t":"blob","n":3};{"t":"blob","n":0};{"t":"null","n":null};' "the fixture's blobs"
same "$("$bin" run 'CALL apoc.load.jdbc("jdbc:sqlite:", "  SeLeCt 1 AS x")')" '{"row":{"x":1}}' \
  "the private temporary database"
same "$("$bin" run 'CALL apoc.load.jdbc("jdbc:sqlite:build/t.db", "SELECT * FROM person WHERE id = ?")')" \
  '{"error":"runtime error: apoc.load.jdbc: Wrong number of parameters passed to query. Got 0, needed 1"}' \
  "a placeholder"
same "$("$bin" run 'CALL apoc.load.jdbc("jdbc:sqlite:build/nope.db", "person")')" \
  '{"error":"runtime error: apoc.load.jdbc: unable to open database file: build/nope.db"}' "a missing file"
[ -e build/nope.db ] && fail "the missing file was created"
same "$("$bin" run 'CALL apoc.load.jdbc("jdbc:sqlite:build/t.db")')" \
  '{"error":"semantic error: apoc.load.jdbc is missing argument 2"}' "a missing argument"
echo "lumi-inspect apoc.load.jdbc over SQLite: ok"
