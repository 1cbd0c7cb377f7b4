#!/usr/bin/env python3
"""The community procedures (wcc, scc, kCore, triangleCount) on seeded random multigraphs with
self-loops, parallel relationships and isolated nodes, run through `lumi-inspect run`, checked
against networkx and igraph under the three orientations and a label filter: components mapped to
their smallest node id, coreness counted with multiplicity (doubled under UNDIRECTED), triangles
and clustering coefficients of the simple undirected graph underneath (to the last bit), and the
statistics row of each."""
import json
import random
import subprocess
import sys
from collections import Counter

try:
    import networkx as nx
except ImportError:
    sys.exit("python3-networkx is required (scripts/install-deps.sh)")
try:
    import igraph
except ImportError:
    sys.exit("python3-igraph is required (scripts/install-deps.sh)")

INSPECT = sys.argv[1]
ORIENTATIONS = ("NATURAL", "REVERSE", "UNDIRECTED")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(statements, params):
    out = subprocess.run([INSPECT, "run", "--params", json.dumps(params), *statements],
                         capture_output=True, text=True, check=True)
    rows = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    for row in rows:
        if "error" in row:
            raise SystemExit(f"statement failed: {row['error']}")
    return rows


def random_graph(rng, simple):
    """(node count, relationships, ids labelled :K). A simple graph has no self-loop and at most
    one relationship between two nodes in either direction."""
    n = rng.randrange(20, 260)
    edges = []
    seen = set()
    for _ in range(rng.randrange(0, 3 * n)):
        a = rng.randrange(n)
        # Clustered ends, so components of many sizes appear.
        b = min(n - 1, max(0, a + rng.randrange(-12, 13))) if rng.random() < 0.8 else rng.randrange(n)
        if simple:
            if a == b or (min(a, b), max(a, b)) in seen:
                continue
            seen.add((min(a, b), max(a, b)))
        edges.append((a, b))
    if not simple:
        for _ in range(n // 10):
            a = rng.randrange(n)
            edges.append((a, a))
        for a, b in rng.sample(edges, min(len(edges), n // 8)):
            edges.append((a, b) if rng.random() < 0.5 else (b, a))
    labelled = sorted(rng.sample(range(n), rng.randrange(n // 2, n)))
    return n, edges, labelled


def smallest_ids(components):
    out = {}
    for comp in components:
        low = min(comp)
        for v in comp:
            out[v] = low
    return out


def coreness(nodes, edges, simple):
    """Coreness with every relationship end counted, self-relationships not at all."""
    if simple:
        g = nx.Graph()
        g.add_nodes_from(nodes)
        g.add_edges_from(edges)
        return nx.core_number(g)
    index = {v: k for k, v in enumerate(nodes)}
    g = igraph.Graph(n=len(nodes), edges=[(index[a], index[b]) for a, b in edges if a != b])
    return {nodes[k]: c for k, c in enumerate(g.coreness(mode="all"))}


def expected(algorithm, orientation, nodes, edges, simple):
    if algorithm == "wcc":
        g = nx.MultiDiGraph()
        g.add_nodes_from(nodes)
        g.add_edges_from(edges)
        return smallest_ids(nx.weakly_connected_components(g))
    if algorithm == "scc":
        g = nx.MultiDiGraph()
        g.add_nodes_from(nodes)
        if orientation == "UNDIRECTED":
            g.add_edges_from(edges + [(b, a) for a, b in edges])
        elif orientation == "REVERSE":
            g.add_edges_from((b, a) for a, b in edges)
        else:
            g.add_edges_from(edges)
        return smallest_ids(nx.strongly_connected_components(g))
    core = coreness(nodes, edges, simple)
    factor = 2 if orientation == "UNDIRECTED" else 1
    return {v: factor * c for v, c in core.items()}


def one_graph(seed):
    rng = random.Random(seed)
    simple = seed % 2 == 0
    n, edges, labelled = random_graph(rng, simple)
    runs = []
    for algorithm in ("wcc", "scc", "kCore"):
        for orientation in ORIENTATIONS:
            runs.append((algorithm, orientation, False))
        runs.append((algorithm, ORIENTATIONS[rng.randrange(3)], True))
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {n - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
        "MATCH (n:N) WHERE n.i IN $labelled SET n:K",
        "MATCH (n) RETURN 'node' AS tag, id(n) AS id, n.i AS i",
    ]
    for algorithm, orientation, filtered in runs:
        settings = f"{{orientation: '{orientation}'" + (", nodeLabels: ['K']}" if filtered else "}")
        tag = f"{algorithm} {orientation} {filtered}"
        statements.append(f"CALL lumivale.{algorithm}.stream({settings}) YIELD nodeId, communityId "
                          f"RETURN '{tag}' AS tag, nodeId, communityId")
        statements.append(f"CALL lumivale.{algorithm}.stats({settings}) YIELD communityCount, "
                          "largestCommunitySize, smallestCommunitySize, nodeCount "
                          f"RETURN 'stats {tag}' AS tag, communityCount, largestCommunitySize, "
                          "smallestCommunitySize, nodeCount")
    triangle_runs = [(orientation, False) for orientation in ORIENTATIONS]
    triangle_runs.append((ORIENTATIONS[rng.randrange(3)], True))
    for orientation, filtered in triangle_runs:
        settings = f"{{orientation: '{orientation}'" + (", nodeLabels: ['K']}" if filtered else "}")
        tag = f"triangles {orientation} {filtered}"
        statements.append(f"CALL lumivale.triangleCount.stream({settings}) YIELD nodeId, "
                          "triangleCount, localClusteringCoefficient "
                          f"RETURN '{tag}' AS tag, nodeId, triangleCount, localClusteringCoefficient")
        statements.append(f"CALL lumivale.triangleCount.stats({settings}) YIELD fieldCount, nodeCount "
                          f"RETURN 'stats {tag}' AS tag, fieldCount, nodeCount")
    by = {}
    for row in run(statements, {"edges": [list(e) for e in edges], "labelled": labelled}):
        by.setdefault(row["tag"], []).append(row)
    check(all(r["id"] == r["i"] for r in by["node"]), f"seed {seed}: node ids follow creation order")
    for algorithm, orientation, filtered in runs:
        nodes = labelled if filtered else list(range(n))
        kept = set(nodes)
        sub = [(a, b) for a, b in edges if a in kept and b in kept]
        want = expected(algorithm, orientation, nodes, sub, simple)
        tag = f"{algorithm} {orientation} {filtered}"
        got = by.get(tag, [])
        where = f"seed {seed} ({'simple' if simple else 'multigraph'}, {n} nodes, {len(edges)} rels): {tag}"
        check([r["nodeId"] for r in got] == sorted(want), f"{where}: one row per node, ascending id")
        wrong = [(r["nodeId"], r["communityId"], want.get(r["nodeId"])) for r in got
                 if want.get(r["nodeId"]) != r["communityId"]]
        check(not wrong, f"{where}: (node, got, want) {wrong[:5]}")
        sizes = Counter(want.values())
        stats = by.get(f"stats {tag}", [{}])[0]
        check(stats == {"tag": f"stats {tag}", "communityCount": len(sizes),
                        "largestCommunitySize": max(sizes.values(), default=None),
                        "smallestCommunitySize": min(sizes.values(), default=None),
                        "nodeCount": len(want)}, f"{where}: statistics {stats}")

    for orientation, filtered in triangle_runs:
        nodes = labelled if filtered else list(range(n))
        kept = set(nodes)
        g = nx.Graph()
        g.add_nodes_from(nodes)
        g.add_edges_from((a, b) for a, b in edges if a in kept and b in kept and a != b)
        want_t = nx.triangles(g)
        want_c = nx.clustering(g)
        tag = f"triangles {orientation} {filtered}"
        got = by.get(tag, [])
        where = f"seed {seed} ({'simple' if simple else 'multigraph'}, {n} nodes, {len(edges)} rels): {tag}"
        check([r["nodeId"] for r in got] == sorted(nodes), f"{where}: one row per node, ascending id")
        wrong = [(r["nodeId"], r["triangleCount"], want_t.get(r["nodeId"]),
                  r["localClusteringCoefficient"], want_c.get(r["nodeId"])) for r in got
                 if r["triangleCount"] != float(want_t.get(r["nodeId"], -1))
                 or r["localClusteringCoefficient"] != want_c.get(r["nodeId"])]
        check(not wrong, f"{where}: (node, got t, want t, got lcc, want lcc) {wrong[:5]}")
        stats = by.get(f"stats {tag}", [{}])[0]
        check(stats == {"tag": f"stats {tag}", "fieldCount": 2, "nodeCount": n},
              f"{where}: statistics {stats}")


for seed in range(20):
    one_graph(seed)
for f in failures[:30]:
    print("FAIL:", f)
print(f"{20 - len({f.split(':')[0] for f in failures})} passed, "
      f"{len({f.split(':')[0] for f in failures})} failed")
sys.exit(1 if failures else 0)
