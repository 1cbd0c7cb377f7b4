#!/usr/bin/env python3
"""The path and DAG procedures on seeded random graphs, run through `lumi-inspect run`, checked
against networkx: Dijkstra, A*, delta-stepping and all-pairs distances, Yen's first k costs, Bellman-Ford distances and
negative cycles, BFS and DFS reachability and hop counts, every topological order against the
relationships, the longest path length of a DAG, the minimum and maximum spanning forests' totals
(Kruskal, undirected), and Steiner trees that join every terminal of a component within twice
networkx's tree (its 2.8 offers Kou's method only, itself at least the optimum). Every returned path must also be a real walk
whose costs add up."""
import json
import math
import random
import subprocess
import sys

import networkx as nx

INSPECT = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run_raw(statements):
    """The rows of the statements, an error row ending them."""
    out = subprocess.run([INSPECT, "run", *statements], capture_output=True, text=True)
    return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]


def run(statements):
    rows = run_raw(statements)
    for row in rows:
        if "error" in row:
            raise SystemExit(f"statement failed: {row['error']}")
    return rows


def load(nodes, edges):
    """Statements that create the graph: nodes :N {i}, relationships :R {w}, in the given order."""
    created = [f"UNWIND range(0, {nodes - 1}) AS i CREATE (:N {{i: i}})"]
    if edges:
        listed = ",".join(f"[{a},{b},{w!r}]" for a, b, w in edges)
        created.append(f"UNWIND [{listed}] AS e MATCH (a:N {{i: e[0]}}), (b:N {{i: e[1]}}) "
                       "CREATE (a)-[:R {w: e[2]}]->(b)")
    return created


def random_graph(rng, nodes, per_node, dag):
    edges = []
    for _ in range(nodes * per_node):
        a, b = rng.randrange(nodes), rng.randrange(nodes)
        if dag:
            if a == b:
                continue
            a, b = min(a, b), max(a, b)
        edges.append((a, b, float(rng.randrange(1, 20)) / 2))
    return edges


def calls(graph, statements):
    """Runs `statements` (each a CALL ... RETURN) on the graph; the rows of each, tagged."""
    nodes, edges = graph
    tagged = []
    for tag, text in statements:
        tagged.append(f"WITH {json.dumps(tag)} AS tag {text}")
    rows = run(load(nodes, edges) +
               ["MATCH (a)-[r]->(b) RETURN 'edge' AS tag, id(r) AS r, id(a) AS a, id(b) AS b, r.w AS w",
                "MATCH (n) RETURN 'node' AS tag, id(n) AS id, n.i AS i"] + tagged)
    by = {}
    for row in rows:
        by.setdefault(row["tag"], []).append(row)
    return by


def walk_ok(path, rel, weighted):
    nodes, rels, costs = path["nodeIds"], path["edgeIds"], path["costs"]
    if len(rels) + 1 != len(nodes) or len(costs) != len(nodes) or costs[0] != 0.0:
        return False
    total = 0.0
    for k, r in enumerate(rels):
        a, b, w = rel[r]
        if a != nodes[k] or b != nodes[k + 1]:
            return False
        total += w if weighted else 1.0
        if not math.isclose(costs[k + 1], total, rel_tol=1e-9, abs_tol=1e-9):
            return False
    return math.isclose(path["totalCost"], total, rel_tol=1e-9, abs_tol=1e-9)


PATH = "sourceNodeId, targetNodeId, totalCost, nodeIds, edgeIds, costs"


def shortest_paths(seed):
    rng = random.Random(seed)
    n = 150
    edges = random_graph(rng, n, 3, False)
    sources = rng.sample(range(n), 4)
    statements = []
    for s in sources:
        statements.append((f"bellmanFord {s}", f"CALL lumivale.bellmanFord.stream({{sourceNodeId: {s}, "
                           f"relationshipWeightProperty: 'w'}}) YIELD {PATH} RETURN tag, {PATH}"))
        for delta in (0, 0.5, 3, 100):
            statements.append((f"delta {delta} {s}", f"CALL lumivale.deltaStepping.stream({{sourceNodeId: {s}, "
                               f"delta: {delta}, relationshipWeightProperty: 'w'}}) YIELD {PATH} "
                               f"RETURN tag, {PATH}"))
        statements.append((f"dijkstra {s}", f"CALL lumivale.dijkstra.stream({{sourceNodeId: {s}, "
                           f"relationshipWeightProperty: 'w'}}) YIELD {PATH} RETURN tag, {PATH}"))
        statements.append((f"bfs {s}", f"CALL lumivale.bfs.stream({{sourceNodeId: {s}}}) YIELD {PATH} "
                           f"RETURN tag, {PATH}"))
        statements.append((f"bfs2 {s}", f"CALL lumivale.bfs.stream({{sourceNodeId: {s}, maxDepth: 2}}) "
                           f"YIELD {PATH} RETURN tag, {PATH}"))
        statements.append((f"dfs {s}", f"CALL lumivale.dfs.stream({{sourceNodeId: {s}}}) YIELD {PATH} "
                           f"RETURN tag, {PATH}"))
    pairs = [(s, t) for s in sources for t in rng.sample(range(n), 3)]
    for s, t in pairs:
        statements.append((f"yens {s} {t}", f"CALL lumivale.yens.stream({{sourceNodeId: {s}, targetNodeId: {t}, "
                           f"k: 6, relationshipWeightProperty: 'w'}}) YIELD {PATH} RETURN tag, {PATH}"))
        for landmarks in ("false", "true"):
            statements.append((f"astar {landmarks} {s} {t}", f"CALL lumivale.aStar.stream({{sourceNodeId: {s}, "
                               f"targetNodeId: {t}, useLandmarks: {landmarks}, relationshipWeightProperty: 'w'}}) "
                               f"YIELD {PATH} RETURN tag, {PATH}"))
    statements.append(("all", f"CALL lumivale.allShortestPaths.stream({{topK: 0, "
                       f"relationshipWeightProperty: 'w'}}) YIELD {PATH} RETURN tag, {PATH}"))
    statements.append(("all3", "CALL lumivale.allShortestPaths.stream({topK: 3}) YIELD sourceNodeId, "
                       "targetNodeId, totalCost RETURN tag, sourceNodeId, targetNodeId, totalCost"))
    by = calls((n, edges), statements)
    ident = {row["i"]: row["id"] for row in by["node"]}
    check(all(ident[i] == i for i in range(n)), f"seed {seed}: node ids follow creation order")
    rel = {row["r"]: (row["a"], row["b"], row["w"]) for row in by["edge"]}
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        g.add_edge(a, b, w=w)
    for s in sources:
        want = nx.single_source_dijkstra_path_length(g, s, weight="w")
        got = {r["targetNodeId"]: r for r in by.get(f"dijkstra {s}", [])}
        check(set(got) == set(want) - {s}, f"seed {seed}: dijkstra {s} reaches what networkx reaches")
        for t, r in got.items():
            check(math.isclose(r["totalCost"], want[t]), f"seed {seed}: dijkstra {s}->{t} cost")
            check(walk_ok(r, rel, True), f"seed {seed}: dijkstra {s}->{t} is a walk")
        check(list(got) == sorted(got), f"seed {seed}: dijkstra rows by ascending target id")
        lengths, _ = nx.single_source_dijkstra(g, s, weight="w")
        for name in ["bellmanFord"] + [f"delta {d}" for d in (0, 0.5, 3, 100)]:
            got = {r["targetNodeId"]: r for r in by.get(f"{name} {s}", [])}
            check(set(got) == set(lengths) - {s}, f"seed {seed}: {name} {s} reaches what networkx reaches")
            for t, r in got.items():
                check(math.isclose(r["totalCost"], lengths[t]), f"seed {seed}: {name} {s}->{t} cost")
                check(walk_ok(r, rel, True), f"seed {seed}: {name} {s}->{t} is a walk")
            check(list(got) == sorted(got), f"seed {seed}: {name} rows by ascending target id")
        hops = nx.single_source_shortest_path_length(g, s)
        got = by.get(f"bfs {s}", [])
        check({r["targetNodeId"]: r["totalCost"] for r in got} == {t: float(d) for t, d in hops.items() if t != s},
              f"seed {seed}: bfs {s} hop counts")
        check([r["totalCost"] for r in got] == sorted(r["totalCost"] for r in got),
              f"seed {seed}: bfs {s} rows level by level")
        check(all(walk_ok(r, rel, False) for r in got), f"seed {seed}: bfs {s} paths are walks")
        capped = nx.single_source_shortest_path_length(g, s, cutoff=2)
        check({r["targetNodeId"] for r in by.get(f"bfs2 {s}", [])} == set(capped) - {s},
              f"seed {seed}: bfs {s} maxDepth 2")
        got = by.get(f"dfs {s}", [])
        check({r["targetNodeId"] for r in got} == nx.descendants(g, s), f"seed {seed}: dfs {s} reachability")
        check(len(got) == len({r["targetNodeId"] for r in got}), f"seed {seed}: dfs {s} one row per node")
        check(all(walk_ok(r, rel, False) for r in got), f"seed {seed}: dfs {s} paths are walks")
        # Pre-order: every path's parent prefix was listed before it.
        seen = {s}
        for r in got:
            check(r["nodeIds"][-2] in seen, f"seed {seed}: dfs {s} pre-order at {r['targetNodeId']}")
            seen.add(r["targetNodeId"])
    for s, t in pairs:
        try:
            want = nx.astar_path_length(g, s, t, heuristic=lambda u, v: 0, weight="w")
        except nx.NetworkXNoPath:
            want = None
        for landmarks in ("false", "true"):
            got = by.get(f"astar {landmarks} {s} {t}", [])
            if want is None:
                check(got == [], f"seed {seed}: aStar {landmarks} {s}->{t} finds no path")
                continue
            check(len(got) == 1 and math.isclose(got[0]["totalCost"], want) and walk_ok(got[0], rel, True),
                  f"seed {seed}: aStar {landmarks} {s}->{t} costs {want}")
    simple = nx.DiGraph()
    simple.add_nodes_from(range(n))
    for a, b, w in edges:
        if not simple.has_edge(a, b) or simple[a][b]["w"] > w:
            simple.add_edge(a, b, w=w)
    for s, t in pairs:
        got = by.get(f"yens {s} {t}", [])
        if s == t:
            check(len(got) == 1 and got[0]["nodeIds"] == [s], f"seed {seed}: yens {s}->{s}")
            continue
        want = []
        if nx.has_path(simple, s, t):
            for p in nx.shortest_simple_paths(simple, s, t, weight="w"):
                want.append(nx.path_weight(simple, p, weight="w"))
                if len(want) == 6:
                    break
        check(len(got) == len(want) and all(math.isclose(r["totalCost"], c) for r, c in zip(got, want)),
              f"seed {seed}: yens {s}->{t} costs {[r['totalCost'] for r in got]} against {want}")
        check(all(walk_ok(r, rel, True) and len(set(r["nodeIds"])) == len(r["nodeIds"]) for r in got),
              f"seed {seed}: yens {s}->{t} paths are loopless walks")
        check(len({tuple(r["nodeIds"]) for r in got}) == len(got), f"seed {seed}: yens {s}->{t} distinct")
    check(any(len(by.get(f"yens {s} {t}", [])) == 6 for s, t in pairs), f"seed {seed}: some pair has 6 paths")
    every = dict(nx.all_pairs_dijkstra_path_length(g, weight="w"))
    got = by.get("all", [])
    check(len(got) == sum(len(d) - 1 for d in every.values()), f"seed {seed}: all-pairs path count")
    for r in got:
        s, t = r["sourceNodeId"], r["targetNodeId"]
        check(s != t and math.isclose(r["totalCost"], every[s][t]), f"seed {seed}: all-pairs {s}->{t}")
        check(walk_ok(r, rel, True), f"seed {seed}: all-pairs {s}->{t} is a walk")
    keys = [(r["sourceNodeId"], r["totalCost"], r["targetNodeId"]) for r in got]
    check(keys == sorted(keys), f"seed {seed}: all-pairs by source, then cost, then id")
    hops = dict(nx.all_pairs_shortest_path_length(g))
    per = {}
    for r in by.get("all3", []):
        per.setdefault(r["sourceNodeId"], []).append((r["totalCost"], r["targetNodeId"]))
    for s, d in hops.items():
        want = sorted((float(h), t) for t, h in d.items() if t != s)[:3]
        check(per.get(s, []) == want, f"seed {seed}: all-pairs topK 3 of {s}")


def negative_weights(seed):
    """Bellman-Ford where weights may be negative: networkx's distances where the source reaches no
    negative cycle, the negative-cycle failure where it does."""
    rng = random.Random(seed)
    n = 40
    edges = [(rng.randrange(n), rng.randrange(n), float(rng.randrange(-2, 12))) for _ in range(n * 2)]
    # The cheapest of parallel relationships decides both distances and cycles.
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        if not g.has_edge(a, b) or g[a][b]["w"] > w:
            g.add_edge(a, b, w=w)
    outcomes = set()
    for s in rng.sample(range(n), 8):
        rows = run_raw(load(n, edges) + [
            "MATCH (a)-[r]->(b) RETURN 'edge' AS tag, id(r) AS r, id(a) AS a, id(b) AS b, r.w AS w",
            f"CALL lumivale.bellmanFord.stream({{sourceNodeId: {s}, relationshipWeightProperty: 'w'}}) "
            f"YIELD {PATH} RETURN 'bf' AS tag, {PATH}"])
        rel = {r["r"]: (r["a"], r["b"], r["w"]) for r in rows if r.get("tag") == "edge"}
        reach = g.subgraph(nx.descendants(g, s) | {s}).copy()
        if nx.negative_edge_cycle(reach, weight="w"):
            outcomes.add("cycle")
            error = rows[-1].get("error", "")
            check("failed: negative cycle reachable from source (node " in error and
                  error.endswith(f" relaxed {n} times)"), f"seed {seed}: bellmanFord {s} cycle: {error}")
            continue
        outcomes.add("paths")
        want = nx.single_source_bellman_ford_path_length(g, s, weight="w")
        got = {r["targetNodeId"]: r for r in rows if r.get("tag") == "bf"}
        check(set(got) == set(want) - {s}, f"seed {seed}: bellmanFord {s} reaches what networkx reaches")
        for t, r in got.items():
            check(math.isclose(r["totalCost"], want[t]), f"seed {seed}: bellmanFord {s}->{t} cost")
            check(math.isclose(r["totalCost"], nx.bellman_ford_path_length(g, s, t, weight="w")),
                  f"seed {seed}: bellmanFord {s}->{t} path length")
            check(walk_ok(r, rel, True), f"seed {seed}: bellmanFord {s}->{t} is a walk")
    return outcomes


def dags(seed):
    rng = random.Random(seed)
    n = 200
    edges = random_graph(rng, n, 3, True)
    by = calls((n, edges), [
        ("topo", "CALL lumivale.topologicalSort.stream({}) YIELD nodeId, score RETURN tag, nodeId, score"),
        ("long", "CALL lumivale.longestPath.stream({relationshipWeightProperty: 'w'}) YIELD nodeId, score "
                 "RETURN tag, nodeId, score"),
        ("hops", "CALL lumivale.longestPath.stream({}) YIELD nodeId, score RETURN tag, nodeId, score"),
    ])
    position = {r["nodeId"]: r["score"] for r in by.get("topo", [])}
    check(sorted(position.values()) == [float(k) for k in range(n)], f"seed {seed}: positions 0..n-1")
    check(all(position[a] < position[b] for a, b, _ in edges), f"seed {seed}: order respects every relationship")
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        if not g.has_edge(a, b) or g[a][b]["w"] < w:
            g.add_edge(a, b, w=w)
    longest = {r["nodeId"]: r["score"] for r in by.get("long", [])}
    check(math.isclose(max(longest.values()), nx.dag_longest_path_length(g, weight="w")),
          f"seed {seed}: longest weighted path length")
    hops = {r["nodeId"]: r["score"] for r in by.get("hops", [])}
    check(max(hops.values()) == float(nx.dag_longest_path_length(g, weight=None)),
          f"seed {seed}: longest unweighted path length")
    # Per node: the longest path ending there, from the predecessors in topological order.
    best = {}
    for v in nx.topological_sort(g):
        best[v] = max([best[u] + g[u][v]["w"] for u in g.predecessors(v)], default=0.0)
    check(all(math.isclose(longest[v], best[v]) for v in range(n)), f"seed {seed}: longest per node")


def trees(seed):
    rng = random.Random(seed)
    n = 120
    edges = random_graph(rng, n, 2, False)
    terminals = sorted(rng.sample(range(n), 8))
    targets = ", ".join(str(t) for t in terminals[1:])
    steiner = (f"CALL lumivale.steinerTree.stream({{sourceNodeId: {terminals[0]}, targetNodeIds: [{targets}], "
               "relationshipWeightProperty: 'w', orientation: 'UNDIRECTED'}) YIELD kind, id "
               "RETURN tag, kind, id")
    by = calls((n, edges), [
        ("min", "CALL lumivale.spanningTree.stream({relationshipWeightProperty: 'w'}) YIELD kind, id "
                "RETURN tag, kind, id"),
        ("max", "CALL lumivale.spanningTree.stream({relationshipWeightProperty: 'w', objective: 'max'}) "
                "YIELD kind, id RETURN tag, kind, id"),
        ("steiner", steiner),
    ])
    check(all(r["id"] == r["i"] for r in by["node"]), f"seed {seed}: node ids follow creation order")
    rel = {r["r"]: (r["a"], r["b"], r["w"]) for r in by["edge"]}
    g = nx.MultiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        g.add_edge(a, b, w=w)

    def chosen(tag):
        return [rel[r["id"]] for r in by.get(tag, []) if r["kind"] == "edge"]

    for tag, algorithm in (("min", nx.minimum_spanning_tree), ("max", nx.maximum_spanning_tree)):
        want = sum(w for _, _, w in algorithm(g, weight="w", algorithm="kruskal").edges(data="w"))
        got = chosen(tag)
        check(math.isclose(sum(w for _, _, w in got), want), f"seed {seed}: {tag} spanning forest total")
        forest = nx.Graph()
        forest.add_edges_from((a, b) for a, b, _ in got)
        check(nx.is_forest(forest), f"seed {seed}: {tag} spanning forest has no cycle")
    tree = nx.Graph()
    tree.add_nodes_from(terminals)
    got = chosen("steiner")
    tree.add_edges_from((a, b) for a, b, _ in got)
    simple = nx.Graph()
    simple.add_nodes_from(range(n))
    for a, b, w in edges:
        if a != b and (not simple.has_edge(a, b) or simple[a][b]["w"] > w):
            simple.add_edge(a, b, w=w)
    for component in nx.connected_components(simple):
        inside = [t for t in terminals if t in component]
        if len(inside) < 2:
            continue
        check(all(nx.has_path(tree, inside[0], t) for t in inside), f"seed {seed}: Steiner tree joins {inside}")
        want = nx.algorithms.approximation.steiner_tree(simple.subgraph(component), inside, weight="w")
        total = sum(w for a, b, w in got if a in component)
        check(total <= 2 * want.size(weight="w") + 1e-9, f"seed {seed}: Steiner total within twice the tree")


for seed in (1, 2, 3):
    shortest_paths(seed)
for seed in (4, 5):
    dags(seed)
for seed in (10, 11, 12):
    trees(seed)
seen = set()
for seed in (6, 7, 8, 9):
    seen |= negative_weights(seed)
check(seen == {"cycle", "paths"}, f"the negative-weight graphs showed both outcomes: {seen}")
for f in failures[:30]:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
