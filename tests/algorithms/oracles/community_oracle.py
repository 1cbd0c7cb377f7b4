#!/usr/bin/env python3
"""The community procedures (wcc, scc, kCore, triangleCount, louvain, leiden, and the scores
modularity and conductance of a stored assignment) on seeded random multigraphs with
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


def multi_level_graph(seed):
    rng = random.Random(1000 + seed)
    n, edges, _ = random_graph(rng, True)
    weights = [rng.choice((0.5, 1.0, 2.0, 3.5)) for _ in edges]
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {n - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R {w: e[2]}]->(b)",
    ]
    runs = [(algorithm, weighted) for algorithm in ("louvain", "leiden") for weighted in (False, True)]
    for algorithm, weighted in runs:
        settings = "{relationshipWeightProperty: 'w'}" if weighted else "{}"
        tag = f"{algorithm} {weighted}"
        statements.append(f"CALL lumivale.{algorithm}.stream({settings}) YIELD nodeId, communityId "
                          f"RETURN '{tag}' AS tag, nodeId, communityId")
        if algorithm == "louvain":
            statements.append(f"CALL lumivale.louvain.stats({settings}) YIELD modularity, ranLevels, "
                              f"communityCount RETURN 'stats {tag}' AS tag, modularity, ranLevels, "
                              "communityCount")
    by = {}
    rows = run(statements, {"edges": [[a, b, w] for (a, b), w in zip(edges, weights)]})
    for row in rows:
        by.setdefault(row["tag"], []).append(row)
    for algorithm, weighted in runs:
        g = nx.Graph()
        g.add_nodes_from(range(n))
        for (a, b), w in zip(edges, weights):
            g.add_edge(a, b, w=w if weighted else 1.0)
        tag = f"{algorithm} {weighted}"
        where = f"levels seed {seed} ({n} nodes, {len(edges)} rels): {tag}"
        got = by.get(tag, [])
        check([r["nodeId"] for r in got] == list(range(n)), f"{where}: one row per node")
        groups = {}
        for r in got:
            groups.setdefault(r["communityId"], set()).add(r["nodeId"])
        check(all(min(members) == c for c, members in groups.items()),
              f"{where}: a community is named by its smallest id")
        parts = list(groups.values())
        if not parts or g.number_of_edges() == 0:
            continue
        singletons = [{v} for v in range(n)]
        check(nx.community.modularity(g, parts, weight="w")
              >= nx.community.modularity(g, singletons, weight="w") - 1e-12,
              f"{where}: below the singletons")
        if algorithm == "louvain":
            stats = by.get(f"stats {tag}", [{}])[0]
            want = nx.community.modularity(g, parts, weight="w")
            check(abs(stats.get("modularity", 9) - want) <= 1e-12,
                  f"{where}: modularity {stats.get('modularity')} want {want}")
            check(stats.get("communityCount") == len(parts), f"{where}: {stats}")
        else:
            bad = [sorted(p)[:5] for p in parts if not nx.is_connected(g.subgraph(p))]
            check(not bad, f"{where}: disconnected communities {bad[:3]}")


def ring_of_cliques(seed):
    rng = random.Random(2000 + seed)
    size, count = rng.randrange(4, 8), rng.randrange(3, 9)
    g = nx.ring_of_cliques(count, size)
    # Shuffled ids, so the cliques are not runs of consecutive nodes.
    order = list(range(g.number_of_nodes()))
    rng.shuffle(order)
    g = nx.relabel_nodes(g, {v: order[v] for v in g.nodes})
    edges = [(a, b) if rng.random() < 0.5 else (b, a) for a, b in g.edges]
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {g.number_of_nodes() - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
    ] + [f"CALL lumivale.{a}.stream({{}}) YIELD nodeId, communityId RETURN '{a}' AS tag, nodeId, "
         "communityId" for a in ("louvain", "leiden")]
    by = {}
    for row in run(statements, {"edges": [list(e) for e in edges]}):
        by.setdefault(row["tag"], []).append(row)
    want = {frozenset(p) for p in nx.community.louvain_communities(g, seed=seed)}
    cliques = {frozenset(c) for c in nx.find_cliques(g) if len(c) == size}
    check(want == cliques, f"ring seed {seed}: networkx splits into the cliques")
    for algorithm in ("louvain", "leiden"):
        groups = {}
        for r in by.get(algorithm, []):
            groups.setdefault(r["communityId"], set()).add(r["nodeId"])
        got = {frozenset(p) for p in groups.values()}
        check(got == want, f"ring seed {seed} ({count} cliques of {size}): {algorithm} "
                           f"{sorted(sorted(p) for p in got)[:4]}")


def planted_partitions(communities, size, p_in, p_out, seed):
    """Louvain and Leiden find at least the modularity networkx's Louvain finds (within 0.01) on a
    graph of planted communities, at resolution 1 (the fault this guards against: a gain that
    behaved as resolution 2 split three planted communities into dozens)."""
    g = nx.planted_partition_graph(communities, size, p_in, p_out, seed=4000 + seed)
    rng = random.Random(4000 + seed)
    order = list(range(g.number_of_nodes()))
    rng.shuffle(order)
    g = nx.relabel_nodes(g, {v: order[v] for v in g.nodes})
    edges = [(a, b) if rng.random() < 0.5 else (b, a) for a, b in g.edges]
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {g.number_of_nodes() - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
    ] + [f"CALL lumivale.{a}.stream({{}}) YIELD nodeId, communityId RETURN '{a}' AS tag, nodeId, "
         "communityId" for a in ("louvain", "leiden")] + [
        "CALL lumivale.louvain.stream({concurrency: 1}) YIELD nodeId, communityId "
        "RETURN 'one worker' AS tag, nodeId, communityId"]
    by = {}
    for row in run(statements, {"edges": [list(e) for e in edges]}):
        by.setdefault(row["tag"], []).append(row)
    check([(r["nodeId"], r["communityId"]) for r in by.get("one worker", [])]
          == [(r["nodeId"], r["communityId"]) for r in by.get("louvain", [])],
          f"planted {communities}x{size} seed {seed}: one worker gives another partition")
    # networkx's Louvain varies with its seed by about as much as the margin: its median of five.
    runs = sorted(nx.community.modularity(g, nx.community.louvain_communities(g, seed=k))
                  for k in range(5))
    oracle = runs[2]
    for algorithm in ("louvain", "leiden"):
        groups = {}
        for r in by.get(algorithm, []):
            groups.setdefault(r["communityId"], set()).add(r["nodeId"])
        got = nx.community.modularity(g, list(groups.values())) if groups else -1
        check(got >= oracle - 0.01,
              f"planted {communities}x{size} seed {seed}: {algorithm} modularity {got:.4f} "
              f"({len(groups)} communities), networkx's Louvain {oracle:.4f} (median of {runs})")


def stored_assignment_scores(seed):
    """modularity and conductance of a random partition held in a node property, against networkx
    on the simple undirected graph underneath: NATURAL and UNDIRECTED give the same scores there."""
    rng = random.Random(3000 + seed)
    n, edges, _ = random_graph(rng, True)
    parts = rng.randrange(1, 8)
    community = [rng.randrange(parts) for _ in range(n)]
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        "UNWIND range(0, size($c) - 1) AS i CREATE (:N {i: i, c: $c[i]})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
    ]
    for orientation in ("NATURAL", "UNDIRECTED"):
        settings = f"{{communityProperty: 'c', orientation: '{orientation}'}}"
        statements.append(f"CALL lumivale.modularity.stats({settings}) YIELD modularity, communityCount "
                          f"RETURN 'modularity {orientation}' AS tag, modularity, communityCount")
        statements.append(f"CALL lumivale.conductance.stats({settings}) YIELD communityCount, "
                          "minConductance, maxConductance, meanConductance "
                          f"RETURN 'conductance {orientation}' AS tag, communityCount, minConductance, "
                          "maxConductance, meanConductance")
    by = {row["tag"]: row for row in run(statements, {"c": community, "edges": [list(e) for e in edges]})}
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(edges)
    groups = {}
    for v, c in enumerate(community):
        groups.setdefault(c, set()).add(v)
    where = f"scores seed {seed} ({n} nodes, {len(edges)} rels, {len(groups)} communities)"
    want_q = nx.community.modularity(g, list(groups.values())) if edges else 0.0
    scores = []
    for members in groups.values():
        volume = nx.volume(g, members)
        if volume == 0 or min(volume, 2 * len(edges) - volume) <= 0:
            continue
        scores.append(nx.conductance(g, members))
    want_c = (min(scores), max(scores), sum(scores) / len(scores)) if scores else (0.0, 0.0, 0.0)
    for orientation in ("NATURAL", "UNDIRECTED"):
        q = by.get(f"modularity {orientation}", {})
        check(abs(q.get("modularity", 9) - want_q) <= 1e-12 and q.get("communityCount") == len(groups),
              f"{where}: {orientation} modularity {q} want {want_q}")
        c = by.get(f"conductance {orientation}", {})
        got_c = (c.get("minConductance", 9), c.get("maxConductance", 9), c.get("meanConductance", 9))
        check(all(abs(a - b) <= 1e-12 for a, b in zip(got_c, want_c))
              and c.get("communityCount") == len(groups),
              f"{where}: {orientation} conductance {c} want {want_c}")


for seed in range(3):
    planted_partitions(3, 100, 0.06, 0.004, seed)
    planted_partitions(10, 50, 0.12, 0.002, seed)
    planted_partitions(100, 10, 0.5, 0.001, seed)
for seed in range(20):
    one_graph(seed)
    stored_assignment_scores(seed)
    multi_level_graph(seed)
    ring_of_cliques(seed)
for f in failures[:30]:
    print("FAIL:", f)
print(f"{20 - len({f.split(':')[0] for f in failures})} passed, "
      f"{len({f.split(':')[0] for f in failures})} failed")
sys.exit(1 if failures else 0)
