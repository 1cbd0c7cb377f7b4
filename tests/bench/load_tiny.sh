#!/usr/bin/env bash
# Loads the generator's tiny social graph (10,000 users, 100,000 friendships) into a running
# lumivale-server over Bolt with lumivale-cli: the two User indexes, then the users and the
# friendships by LOAD CSV from the server's import directory.
# Usage: load_tiny.sh LUMIVALE_CLI BOLT_PORT IMPORT_DIR
set -u
cli="$1"
port="$2"
import_dir="$3"
here=$(cd "$(dirname "$0")" && pwd)

generator=""
for candidate in "${LUMIVALE_SHARED_DIR:-}/bench/gen_social_graph.py" \
  "$here/../../../shared/bench/gen_social_graph.py" /work/shared/bench/gen_social_graph.py; do
  [ -f "$candidate" ] && { generator="$candidate"; break; }
done
[ -n "$generator" ] || { echo "load_tiny: gen_social_graph.py not found" >&2; exit 1; }

mkdir -p "$import_dir"
python3 "$generator" --preset tiny --out "$import_dir" >"$import_dir/gen.log" 2>&1 ||
  { echo "load_tiny: the generator failed" >&2; exit 1; }

cypher() {
  "$cli" -b "bolt://127.0.0.1:$port" --query "$statement" >/dev/null ||
    { echo "load_tiny: failed: $statement" >&2; exit 1; }
}
for statement in \
  "CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)" \
  "CREATE INDEX user_age IF NOT EXISTS FOR (n:User) ON (n.age)" \
  "LOAD CSV WITH HEADERS FROM 'file:///nodes.csv' AS row CREATE (:User {id: toInteger(row.id), age: toInteger(row.age), name: row.name})" \
  "LOAD CSV WITH HEADERS FROM 'file:///rels.csv' AS row MATCH (a:User {id: toInteger(row.from)}), (b:User {id: toInteger(row.to)}) CREATE (a)-[:Friend]->(b)"; do
  cypher
done
