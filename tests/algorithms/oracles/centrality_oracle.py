#!/usr/bin/env python3
"""The centrality procedures (pageRank, eigenvector, hits, degree) on seeded random multigraphs,
run through `lumi-inspect run`, checked against networkx: PageRank on graphs with dangling nodes,
self-loops and parallel relationships (also under a label filter and reversed); eigenvector
centrality and HITS on strongly connected graphs with self-loops, after scaling to unit length;
in, out and total degree by orientation, exact (a self-loop counted once when undirected);
closeness (both forms) and harmonic closeness on the reversed graph, which networkx measures by
distances towards a node; betweenness on the simple relationships :S, directed and undirected
(networkx halves the undirected sums, we count each pair from both ends)."""
import json
import math
import random
import subprocess
import sys
import warnings
from collections import Counter

try:
    import networkx as nx
except ImportError:
    sys.exit("python3-networkx is required (scripts/install-deps.sh)")

# networkx 2.8 announces a change of its adjacency type on every HITS call.
warnings.simplefilter("ignore", FutureWarning)
INSPECT = sys.argv[1]
GRAPHS = 20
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


def random_graph(rng, connected):
    """(node count, relationships, ids labelled :K). A connected graph has a ring through every
    node and a self-loop, so it is strongly connected and aperiodic."""
    n = rng.randrange(15, 160)
    edges = []
    if connected:
        order = list(range(n))
        rng.shuffle(order)
        edges += [(order[i], order[(i + 1) % n]) for i in range(n)]
        edges.append((order[0], order[0]))
    for _ in range(rng.randrange(n, 4 * n)):
        a = rng.randrange(n)
        # Some nodes only receive (dangling, unless the ring leaves them).
        b = rng.randrange(n)
        if a >= n - n // 5 and not connected:
            a, b = b, a
        edges.append((a, b))
    for _ in range(n // 8):
        a = rng.randrange(n)
        edges.append((a, a))
    edges += rng.sample(edges, min(len(edges), n // 6))  # parallel relationships
    labelled = sorted(rng.sample(range(n), rng.randrange(n // 2, n)))
    return n, edges, labelled


def weighted_digraph(nodes, edges):
    """Parallel relationships as one edge weighing their number."""
    g = nx.DiGraph()
    g.add_nodes_from(nodes)
    for (a, b), count in Counter(edges).items():
        g.add_edge(a, b, weight=float(count))
    return g


def unit(scores):
    norm = math.sqrt(sum(v * v for v in scores.values()))
    return {k: v / norm for k, v in scores.items()}


def compare(where, got, want, within):
    check(sorted(got) == sorted(want), f"{where}: nodes {sorted(got)[:8]} vs {sorted(want)[:8]}")
    wrong = [(k, got[k], want[k]) for k in want if k in got and abs(got[k] - want[k]) > within]
    check(not wrong, f"{where}: (node, got, want) {wrong[:4]}")


def one_graph(seed):
    rng = random.Random(seed)
    connected = seed % 2 == 1
    n, edges, labelled = random_graph(rng, connected)
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {n - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
        "MATCH (n:N) WHERE n.i IN $labelled SET n:K",
        "UNWIND $simple AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:S]->(b)",
        "UNWIND $pairs AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:U]->(b)",
        "MATCH (n) RETURN 'node' AS tag, id(n) AS id, n.i AS i",
    ]
    calls = {
        "pr": "pageRank.stream({maxIterations: 200, tolerance: 1e-15})",
        "pr reversed": "pageRank.stream({maxIterations: 200, tolerance: 1e-15, orientation: 'REVERSE'})",
        "pr labelled": "pageRank.stream({maxIterations: 200, tolerance: 1e-15, nodeLabels: ['K']})",
        "deg NATURAL": "degree.stream({orientation: 'NATURAL'})",
        "deg REVERSE": "degree.stream({orientation: 'REVERSE'})",
        "deg UNDIRECTED": "degree.stream({orientation: 'UNDIRECTED'})",
        "closeness": "closeness.stream({relationshipTypes: ['R']})",
        "closeness wf": "closeness.stream({relationshipTypes: ['R'], useWassermanFaust: true})",
        "harmonic": "harmonicCloseness.stream({relationshipTypes: ['R']})",
        "betweenness": "betweenness.stream({relationshipTypes: ['S']})",
        "betweenness undirected":
            "betweenness.stream({relationshipTypes: ['U'], orientation: 'UNDIRECTED'})",
    }
    # The other calls read the multigraph :R alone.
    calls = {tag: call if "relationshipTypes" in call else call.replace("({", "({relationshipTypes: ['R'], ", 1)
             for tag, call in calls.items()}
    if connected:
        calls["ev"] = "eigenvector.stream({relationshipTypes: ['R'], maxIterations: 5000, tolerance: 1e-13})"
    for tag, call in calls.items():
        statements.append(f"CALL lumivale.{call} YIELD nodeId, score "
                          f"RETURN '{tag}' AS tag, nodeId, score")
    if connected:
        statements.append("CALL lumivale.hits.stream({relationshipTypes: ['R'], "
                          "maxIterations: 5000, tolerance: 1e-13}) "
                          "YIELD nodeId, auth, hub RETURN 'hits' AS tag, nodeId, auth, hub")
    by = {}
    simple = sorted({(a, b) for a, b in edges if a != b})
    pairs = sorted({(min(a, b), max(a, b)) for a, b in simple})
    params = {"edges": [list(e) for e in edges], "labelled": labelled,
              "simple": [list(e) for e in simple], "pairs": [list(e) for e in pairs]}
    for row in run(statements, params):
        by.setdefault(row["tag"], []).append(row)
    check(all(r["id"] == r["i"] for r in by["node"]), f"seed {seed}: node ids follow creation order")
    where = f"seed {seed} ({n} nodes, {len(edges)} rels)"

    def scores(tag, column="score"):
        rows = by.get(tag, [])
        check([r["nodeId"] for r in rows] == sorted(r["nodeId"] for r in rows),
              f"{where} {tag}: ascending ids")
        return {r["nodeId"]: r[column] for r in rows}

    nodes = list(range(n))
    kept = set(labelled)
    for tag, sub_nodes, sub_edges in (
            ("pr", nodes, edges),
            ("pr reversed", nodes, [(b, a) for a, b in edges]),
            ("pr labelled", labelled, [(a, b) for a, b in edges if a in kept and b in kept])):
        g = nx.MultiDiGraph()
        g.add_nodes_from(sub_nodes)
        g.add_edges_from(sub_edges)
        want = nx.pagerank(g, alpha=0.85, max_iter=10000, tol=1e-14, weight=None)
        compare(f"{where} {tag}", scores(tag), want, 1e-9)

    multi = nx.MultiDiGraph()
    multi.add_nodes_from(nodes)
    multi.add_edges_from(edges)
    loops = Counter(a for a, b in edges if a == b)
    compare(f"{where} degree NATURAL", scores("deg NATURAL"),
            {v: float(d) for v, d in multi.out_degree()}, 0)
    compare(f"{where} degree REVERSE", scores("deg REVERSE"),
            {v: float(d) for v, d in multi.in_degree()}, 0)
    compare(f"{where} degree UNDIRECTED", scores("deg UNDIRECTED"),
            {v: float(multi.in_degree(v) + multi.out_degree(v) - loops[v]) for v in nodes}, 0)

    reversed_graph = nx.DiGraph()
    reversed_graph.add_nodes_from(nodes)
    reversed_graph.add_edges_from((b, a) for a, b in edges)
    compare(f"{where} closeness", scores("closeness"),
            nx.closeness_centrality(reversed_graph, wf_improved=False), 1e-12)
    compare(f"{where} closeness wf", scores("closeness wf"),
            nx.closeness_centrality(reversed_graph, wf_improved=True), 1e-12)
    compare(f"{where} harmonic", scores("harmonic"),
            {v: h / (n - 1) for v, h in nx.harmonic_centrality(reversed_graph).items()}, 1e-12)
    digraph = nx.DiGraph()
    digraph.add_nodes_from(nodes)
    digraph.add_edges_from(simple)

    def relative(got, want):
        scale = max([1.0] + [abs(v) for v in want.values()])
        return {k: v / scale for k, v in got.items()}, {k: v / scale for k, v in want.items()}

    compare(f"{where} betweenness",
            *relative(scores("betweenness"), nx.betweenness_centrality(digraph, normalized=False)),
            1e-9)
    undirected = nx.Graph()
    undirected.add_nodes_from(nodes)
    undirected.add_edges_from(pairs)
    halved = nx.betweenness_centrality(undirected, normalized=False)
    compare(f"{where} betweenness undirected",
            *relative(scores("betweenness undirected"), {k: 2 * v for k, v in halved.items()}), 1e-9)

    if connected:
        g = weighted_digraph(nodes, edges)
        want = unit(nx.eigenvector_centrality(g, max_iter=100000, tol=1e-14, weight="weight"))
        compare(f"{where} eigenvector", unit(scores("ev")), want, 1e-6)
        hubs, authorities = nx.hits(g, max_iter=100000, tol=1e-14)
        compare(f"{where} hits auth", unit(scores("hits", "auth")), unit(authorities), 1e-6)
        compare(f"{where} hits hub", unit(scores("hits", "hub")), unit(hubs), 1e-6)


for seed in range(GRAPHS):
    one_graph(seed)
for f in failures[:30]:
    print("FAIL:", f)
failed = len({f.split(" (")[0] for f in failures})
print(f"{GRAPHS - failed} passed, {failed} failed")
sys.exit(1 if failures else 0)
