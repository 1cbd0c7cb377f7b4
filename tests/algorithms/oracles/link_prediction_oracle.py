#!/usr/bin/env python3
"""The gds.linkprediction.* scores between every pair of nodes of seeded random multigraphs (two
relationship types, parallel relationships, self-loops, isolated nodes), run through
`lumi-inspect run`, checked against networkx: neighbour sets and common neighbours from the simple
undirected graph without self-loops, degrees from the undirected multigraph (parallel
relationships each, a self-loop twice)."""
import json
import math
import random
import subprocess
import sys

try:
    import networkx as nx
except ImportError:
    sys.exit("python3-networkx is required (scripts/install-deps.sh)")

INSPECT = sys.argv[1]
failures = []


def run(statements, params):
    out = subprocess.run([INSPECT, "run", "--params", json.dumps(params), *statements],
                         capture_output=True, text=True, check=True)
    rows = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    for row in rows:
        if "error" in row:
            raise SystemExit(f"statement failed: {row['error']}")
    return rows


def one_graph(seed):
    rng = random.Random(seed)
    n = rng.randrange(8, 40)
    edges = [(rng.randrange(n), rng.randrange(n), rng.choice("RS"))
             for _ in range(rng.randrange(n, 3 * n))]
    edges += [(a, a, "R") for a in rng.sample(range(n), n // 6)]
    edges += rng.sample(edges, len(edges) // 5)
    communities = [rng.choice([1, 2, 1.0, None]) for _ in range(n)]
    statements = [
        "UNWIND range(0, size($c) - 1) AS i CREATE (:N {i: i, community: $c[i]})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) "
        "FOREACH (_ IN CASE e[2] WHEN 'R' THEN [1] ELSE [] END | CREATE (a)-[:R]->(b)) "
        "FOREACH (_ IN CASE e[2] WHEN 'S' THEN [1] ELSE [] END | CREATE (a)-[:S]->(b))",
        "MATCH (a:N), (b:N) RETURN a.i AS a, b.i AS b, "
        "gds.linkprediction.adamicadar(a, b) AS aa, gds.linkprediction.commonneighbors(a, b) AS cn, "
        "gds.linkprediction.preferentialattachment(a, b) AS pa, "
        "gds.linkprediction.resourceallocation(a, b) AS ra, "
        "gds.linkprediction.samecommunity(a, b) AS sc, gds.linkprediction.totalneighbors(a, b) AS tn",
    ]
    rows = run(statements, {"c": communities, "edges": [list(e) for e in edges]})
    multi = nx.MultiGraph()
    multi.add_nodes_from(range(n))
    multi.add_edges_from((a, b) for a, b, _ in edges)
    simple = nx.Graph(multi)
    simple.remove_edges_from(nx.selfloop_edges(simple))
    if len(rows) != n * n:
        failures.append(f"seed {seed}: {len(rows)} rows for {n} nodes")
    for row in rows:
        a, b = row["a"], row["b"]
        common = sorted(set(nx.common_neighbors(simple, a, b))) if a != b else sorted(
            z for z in simple[a] if z != a)
        deg = multi.degree
        want = {
            "aa": sum(1 / math.log(deg[z]) if deg[z] >= 2 else 0.0 for z in common),
            "cn": float(len(common)),
            "pa": float(deg[a] * deg[b]),
            "ra": sum(1 / deg[z] if deg[z] > 0 else 0.0 for z in common),
            "sc": 1.0 if communities[a] is not None and communities[b] is not None
            and type(communities[a]) is type(communities[b])
            and communities[a] == communities[b] else 0.0,
            "tn": float(len((set(simple[a]) | set(simple[b])))),
        }
        for key, value in want.items():
            if abs(row[key] - value) > 1e-12:
                failures.append(f"seed {seed} ({a}, {b}) {key}: got {row[key]}, want {value}")


for seed in range(12):
    one_graph(seed)
if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("link prediction agrees with networkx on 12 graphs")
