#!/usr/bin/env python3
"""The neighbour-set similarity procedures (nodeSimilarity under its three orientations, knn,
cosineSimilarity) on seeded random multigraphs with self-loops, parallel and both-way relationships
and isolated nodes, run through `lumi-inspect run`, checked exactly against networkx: the Jaccard
coefficient of every pair sharing a neighbour (networkx `jaccard_coefficient` on the simple
undirected graph, or on a bipartite graph of out- or in-neighbourhoods for the directed
orientations), the cosine computed from the same sets, each source's best partners, the row order
and the statistics row."""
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
ALGORITHMS = ("nodeSimilarity", "knn", "cosineSimilarity")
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


def random_graph(rng):
    n = rng.randrange(15, 140)
    edges = []
    for _ in range(rng.randrange(0, 3 * n)):
        a = rng.randrange(n)
        b = rng.randrange(n) if rng.random() < 0.7 else min(n - 1, a + rng.randrange(0, 6))
        edges.append((a, b))
    hub = rng.randrange(n)
    edges += [(rng.randrange(n), hub) for _ in range(n // 6)]
    edges += [(a, a) for a in rng.sample(range(n), n // 10)]
    edges += [(b, a) for a, b in rng.sample(edges, len(edges) // 8)]
    labelled = sorted(rng.sample(range(n), rng.randrange(n // 2, n)))
    return n, edges, labelled


def scores(nodes, edges, direction, cosine):
    """{(u, v): score} for every ordered pair u != v of `nodes` sharing a neighbour."""
    kept = set(nodes)
    if direction == "both":
        g = nx.Graph()
        g.add_nodes_from(nodes)
        g.add_edges_from((a, b) for a, b in edges if a != b and a in kept and b in kept)
        sets = {v: set(g[v]) for v in nodes}
        candidates = [(u, v) for u in nodes for v in nodes if u < v and sets[u] & sets[v]]
        jaccard = {(u, v): s for u, v, s in nx.jaccard_coefficient(g, candidates)}
    else:
        # u's side holds ("s", u), joined to ("t", x) for every neighbour x in the direction.
        g = nx.Graph()
        g.add_nodes_from(("s", v) for v in nodes)
        for a, b in edges:
            if a == b or a not in kept or b not in kept:
                continue
            u, x = (a, b) if direction == "out" else (b, a)
            g.add_edge(("s", u), ("t", x))
        sets = {v: {x for _, x in g[("s", v)]} for v in nodes}
        candidates = [(("s", u), ("s", v)) for u in nodes for v in nodes
                      if u < v and sets[u] & sets[v]]
        jaccard = {(u[1], v[1]): s for u, v, s in nx.jaccard_coefficient(g, candidates)}
    out = {}
    for (u, v), s in jaccard.items():
        if cosine:
            s = len(sets[u] & sets[v]) / math.sqrt(len(sets[v]) * len(sets[u]))
        out[(u, v)] = s
        out[(v, u)] = s
    return out


def best(pair_scores, nodes, k, cutoff):
    """Per source the k best partners at or above the cutoff (score, then smaller id)."""
    by_source = {}
    for (u, v), s in pair_scores.items():
        if not cutoff > s:
            by_source.setdefault(u, []).append((v, s))
    return {u: sorted(lst, key=lambda e: (-e[1], e[0]))[:max(k, 1)] for u, lst in by_source.items()}


def expected(algorithm, orientation, nodes, edges, k, cutoff):
    direction = {"NATURAL": "out", "REVERSE": "in"}.get(orientation, "both")
    if algorithm != "nodeSimilarity":
        direction = "both"
    lists = best(scores(nodes, edges, direction, algorithm == "cosineSimilarity"), nodes, k, cutoff)
    rows = [(u, v, s) for u in sorted(lists) for v, s in lists[u]]
    if algorithm == "knn":
        return rows
    if algorithm == "cosineSimilarity":
        rows = [r for r in rows if r[1] > r[0]]
    return sorted(rows, key=lambda r: (-r[2], r[0], r[1]))


def one_graph(seed):
    rng = random.Random(seed)
    n, edges, labelled = random_graph(rng)
    runs = []
    for algorithm in ALGORITHMS:
        orientations = ("NATURAL", "REVERSE", "UNDIRECTED") if algorithm == "nodeSimilarity" else ("NATURAL",)
        for orientation in orientations:
            runs.append((algorithm, orientation, n + 1, None, False))
        runs.append((algorithm, rng.choice(("NATURAL", "REVERSE", "UNDIRECTED")), rng.randrange(-1, 4),
                     rng.choice((0.25, 0.5, 0.0)), rng.random() < 0.5))
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {n - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
        "MATCH (n:N) WHERE n.i IN $labelled SET n:K",
        "MATCH (n) RETURN 'node' AS tag, id(n) AS id, n.i AS i",
    ]
    for algorithm, orientation, k, cutoff, filtered in runs:
        settings = f"{{orientation: '{orientation}', topK: {k}"
        settings += f", similarityCutoff: {cutoff}" if cutoff is not None else ""
        settings += ", nodeLabels: ['K']}" if filtered else "}"
        tag = f"{algorithm} {settings}"
        statements.append(f"CALL lumivale.{algorithm}.stream({settings}) YIELD sourceNodeId, "
                          f"targetNodeId, score RETURN \"{tag}\" AS tag, sourceNodeId, targetNodeId, score")
        statements.append(f"CALL lumivale.{algorithm}.stats({settings}) YIELD pairCount, meanSimilarity "
                          f"RETURN \"stats {tag}\" AS tag, pairCount, meanSimilarity")
    by = {}
    for row in run(statements, {"edges": [list(e) for e in edges], "labelled": labelled}):
        by.setdefault(row["tag"], []).append(row)
    check(all(r["id"] == r["i"] for r in by["node"]), f"seed {seed}: node ids follow creation order")
    for algorithm, orientation, k, cutoff, filtered in runs:
        nodes = labelled if filtered else list(range(n))
        settings = f"{{orientation: '{orientation}', topK: {k}"
        settings += f", similarityCutoff: {cutoff}" if cutoff is not None else ""
        settings += ", nodeLabels: ['K']}" if filtered else "}"
        tag = f"{algorithm} {settings}"
        default_cutoff = 0.0 if algorithm == "knn" else 1e-42
        want = expected(algorithm, orientation, nodes, edges, k,
                        default_cutoff if cutoff is None else cutoff)
        got = [(r["sourceNodeId"], r["targetNodeId"], r["score"]) for r in by.get(tag, [])]
        where = f"seed {seed} ({n} nodes, {len(edges)} rels): {tag}"
        if got != want:
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            check(False, f"{where}: {len(got)} rows, want {len(want)}; first difference at {first}: "
                         f"got {got[first:first + 3]}, want {want[first:first + 3]}")
        stats = by.get(f"stats {tag}", [{}])[0]
        mean = sum(s for _, _, s in want) / len(want) if want else None
        check(stats == {"tag": f"stats {tag}", "pairCount": len(want), "meanSimilarity": mean},
              f"{where}: statistics {stats}, want {len(want)} pairs, mean {mean}")


for seed in range(14):
    one_graph(seed)
if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("ok")
