#!/usr/bin/env python3
"""apoc.generate.simple on seeded random degree sequences, run through `lumi-inspect run`, checked
against networkx: a sequence is realised exactly when networkx calls it graphical, and then as a
simple graph (no self-loops, no repeated pairs) whose degrees, node by node in creation order, are
the sequence. Also the degrees of the preferential-attachment and uniform models sum to twice
their relationship counts, without loops or repeats."""
import json
import random
import subprocess
import sys

try:
    import networkx as nx
except ImportError:
    sys.exit("python3-networkx is required (scripts/install-deps.sh)")

INSPECT = sys.argv[1]
NOT_GRAPHICAL = "semantic error: apoc.generate.simple: degree sequence is not graphical"
EDGES = ("MATCH (n) WITH min(id(n)) AS first MATCH (a)-[r]->(b) "
         "RETURN id(a) - first AS a, id(b) - first AS b")
failures = []


def run(statements, params):
    out = subprocess.run([INSPECT, "run", "--params", json.dumps(params), *statements],
                         capture_output=True, text=True, check=False)
    return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]


def check_simple(what, n, rows, expected_degrees=None):
    graph = nx.MultiGraph()
    graph.add_nodes_from(range(n))
    graph.add_edges_from((row["a"], row["b"]) for row in rows)
    if nx.number_of_selfloops(graph) != 0:
        failures.append(f"{what}: self-loops")
    if nx.Graph(graph).number_of_edges() != graph.number_of_edges():
        failures.append(f"{what}: repeated pairs")
    if expected_degrees is not None:
        got = [graph.degree(i) for i in range(n)]
        if got != expected_degrees:
            failures.append(f"{what}: degrees {got}")


rng = random.Random(20261219)
graphical_seen = 0
for case in range(60):
    n = rng.randrange(1, 12)
    degrees = [rng.randrange(0, n) for _ in range(n)]
    if case % 3 == 0 and sum(degrees) % 2 == 1:
        degrees[0] += 1 if degrees[0] + 1 < n else -1
    rows = run(["CALL apoc.generate.simple($d)", EDGES], {"d": degrees})
    expected = nx.is_graphical(degrees, method="hh")
    failed = bool(rows) and rows[0].get("error") == NOT_GRAPHICAL
    if failed == expected:
        failures.append(f"{degrees}: graphical {expected}, generator {'refused' if failed else 'built'}")
        continue
    if rows and "error" in rows[0] and not failed:
        failures.append(f"{degrees}: {rows[0]['error']}")
        continue
    if expected:
        graphical_seen += 1
        check_simple(str(degrees), n, rows, degrees)
if graphical_seen < 10:
    failures.append(f"only {graphical_seen} graphical sequences drawn")

for call, n, m in [("apoc.generate.ba(60, 4)", 60, 1 + 2 + 3 + 4 * 56),
                   ("apoc.generate.er(40, 500)", 40, 500)]:
    rows = run([f"CALL {call}", EDGES], {})
    if len(rows) != m:
        failures.append(f"{call}: {len(rows)} relationships, expected {m}")
    check_simple(call, n, rows)

for failure in failures:
    print("FAIL:", failure)
print(f"{0 if failures else 1} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
