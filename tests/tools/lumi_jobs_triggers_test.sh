#!/usr/bin/env bash
# Periodic jobs and triggers as lumi-inspect runs them: the tool installs no write-query hook, so a
# job runs once, at once, inside its statement; triggers added by a statement fire for the next
# writes; a trigger statement that does not parse is refused; the database argument of install is
# never evaluated.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { tr '\n' ';'; }

same "$("$bin" run --trigger 'log=UNWIND $createdNodes AS c CREATE (:Log)' 'CREATE (:X), (:X)' \
  'MATCH (l:Log) RETURN count(l) AS c' | rows)" '{"c":2};' "a trigger from the command line"
same "$("$bin" run 'CALL apoc.periodic.submit("j", "CREATE (:X)")' \
  'MATCH (x:X) RETURN count(x) AS c' | rows)" \
  '{"name":"j","delay":0,"rate":0,"done":true,"cancelled":false};{"c":1};' "submit without a hook"
same "$("$bin" run 'CALL apoc.periodic.repeat("r", "RETURN 1", 0) YIELD rate RETURN rate')" \
  '{"rate":1}' "repeat with rate 0"
same "$("$bin" run 'CALL apoc.trigger.add("t", "UNWIND $createdNodes AS n CREATE (:Log)", {}, {})' \
  'CREATE (:X)' 'MATCH (l:Log) RETURN count(l) AS c' \
  'CALL apoc.trigger.list() YIELD name, installed, paused RETURN name, installed, paused' | rows)" \
  '{"name":"t","query":"UNWIND $createdNodes AS n CREATE (:Log)","selector":{},"params":{},"installed":true,"paused":false};{"c":1};{"name":"t","installed":true,"paused":false};' \
  "a trigger added by a statement"
same "$("$bin" run 'CALL apoc.trigger.add("t", "CREATE (:Log)")' 'CALL apoc.trigger.pause("t")' \
  'CREATE (:X)' 'MATCH (l:Log) RETURN count(l) AS c' | tail -1)" '{"c":0}' "a paused trigger"
out=$("$bin" run 'CALL apoc.trigger.add("bad", "CREATE (")')
rc=$?
[ "$rc" -ne 0 ] || fail "a trigger that does not parse was accepted"
case "$out" in
  '{"error":"syntax error at position '*) ;;
  *) fail "a trigger that does not parse printed '$out'" ;;
esac
same "$("$bin" run --params '{"z": 0}' 'CALL apoc.trigger.install(1 / $z, "t", "RETURN 1") YIELD name RETURN name')" \
  '{"name":"t"}' "install's database argument"
echo "lumi-inspect jobs and triggers: ok"
