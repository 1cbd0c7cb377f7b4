#!/usr/bin/env python3
"""The neighbour-set similarity procedures (nodeSimilarity under its three orientations, knn,
cosineSimilarity) on seeded random multigraphs with self-loops, parallel and both-way relationships
and isolated nodes, run through `lumi-inspect run`, checked exactly against networkx: the Jaccard
coefficient of every pair sharing a neighbour (networkx `jaccard_coefficient` on the simple
undirected graph, or on a bipartite graph of out- or in-neighbourhoods for the directed
orientations), the cosine computed from the same sets, each source's best partners, the row order
and the statistics row. The link-prediction procedures on seeded simple graphs: every answered
pair's score against networkx `common_neighbors`, `adamic_adar_index`, `resource_allocation_index`
and `preferential_attachment` (the union size for totalNeighbors) within 1e-12, and the rows
against each node's best partners on both sides, answered from the smaller end. knnProperty on
seeded nodes with numbers, lists, texts and Bools: with topK at least n - 1 every row against a
brute-force ranking in 32-bit floats (equal scores in the order each node's generator drew
them), and with a smaller topK against the sample and rounds emulated step by step, every
row's score recomputed, best first, each partner once.
sameCommunity on its worked example."""
import json
import math
import random
import struct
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


def run_rows(statements, params):
    """Every row printed; a failed statement's {"error": ...} ends them."""
    out = subprocess.run([INSPECT, "run", "--params", json.dumps(params), *statements],
                         capture_output=True, text=True)
    return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]


def run(statements, params):
    rows = run_rows(statements, params)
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


LINK_SCORES = ("commonNeighbors", "totalNeighbors", "preferentialAttachment", "adamicAdar",
               "resourceAllocation")


def link_expected(algorithm, g, k, cutoff):
    """Each node's k best partners at two hops (score, then smaller id), scored as the procedures
    add (ascending common neighbours), kept from the smaller end, sorted."""
    sets = {v: sorted(g[v]) for v in g}

    def score(u, w):
        common = sorted(set(sets[u]) & set(sets[w]))
        if algorithm == "commonNeighbors":
            return float(len(common))
        if algorithm == "totalNeighbors":
            return float(len(sets[u]) + len(sets[w]) - len(common))
        if algorithm == "preferentialAttachment":
            return float(len(sets[u]) * len(sets[w]))
        total = 0.0
        for z in common:
            size = len(sets[z])
            if algorithm == "adamicAdar":
                total += 1.0 / math.log(size) if size > 1 else 0.0
            else:
                total += 1.0 / size if size > 0 else 0.0
        return total

    rows = []
    for u in sorted(g):
        partners = {w for y in sets[u] for w in sets[y] if w != u}
        scored = [(w, score(u, w)) for w in partners]
        scored = [(w, s) for w, s in scored if math.isfinite(s) and s >= cutoff]
        kept = sorted(scored, key=lambda e: (-e[1], e[0]))[:max(k, 1)]
        rows += [(u, w, s) for w, s in kept if w > u]
    return sorted(rows, key=lambda r: (-r[2], r[0], r[1]))


def networkx_score(algorithm, g, u, w):
    if algorithm == "commonNeighbors":
        return float(len(list(nx.common_neighbors(g, u, w))))
    if algorithm == "totalNeighbors":
        return float(len(set(g[u]) | set(g[w])))
    index = {"preferentialAttachment": nx.preferential_attachment,
             "adamicAdar": nx.adamic_adar_index,
             "resourceAllocation": nx.resource_allocation_index}[algorithm]
    return next(iter(index(g, [(u, w)])))[2]


answered = [0]


def link_graph(seed):
    rng = random.Random(1000 + seed)
    n = rng.randrange(10, 90)
    g = nx.gnm_random_graph(n, rng.randrange(0, 3 * n), seed=seed)
    hub = rng.randrange(n)
    g.add_edges_from((hub, v) for v in rng.sample(range(n), n // 5) if v != hub)
    # Stored in either direction: the scores must not see it.
    edges = [(a, b) if rng.random() < 0.5 else (b, a) for a, b in g.edges()]
    runs = [(algorithm, None, None) for algorithm in LINK_SCORES]
    runs += [(algorithm, rng.randrange(-1, 4), rng.choice((0.0, 1.0, 2.0, 0.5)))
             for algorithm in LINK_SCORES]
    statements = [
        "CREATE INDEX FOR (n:N) ON (n.i)",
        f"UNWIND range(0, {n - 1}) AS i CREATE (:N {{i: i}})",
        "UNWIND $edges AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:R]->(b)",
    ]

    def settings_of(k, cutoff):
        parts = ([f"topK: {k}"] if k is not None else []) + \
                ([f"cutoff: {cutoff}"] if cutoff is not None else [])
        return "{" + ", ".join(parts) + "}"

    for algorithm, k, cutoff in runs:
        tag = f"{algorithm} {settings_of(k, cutoff)}"
        statements.append(f"CALL lumivale.{algorithm}.stream({settings_of(k, cutoff)}) YIELD "
                          f"sourceNodeId, targetNodeId, score RETURN \"{tag}\" AS tag, "
                          f"sourceNodeId, targetNodeId, score")
    by = {}
    for row in run(statements, {"edges": [list(e) for e in edges]}):
        by.setdefault(row["tag"], []).append(row)
    for algorithm, k, cutoff in runs:
        tag = f"{algorithm} {settings_of(k, cutoff)}"
        where = f"link seed {seed} ({n} nodes, {len(edges)} rels): {tag}"
        got = [(r["sourceNodeId"], r["targetNodeId"], r["score"]) for r in by.get(tag, [])]
        want = link_expected(algorithm, g, 10 if k is None else k, 1e-42 if cutoff is None else cutoff)
        if got != want:
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            check(False, f"{where}: {len(got)} rows, want {len(want)}; first difference at {first}: "
                         f"got {got[first:first + 3]}, want {want[first:first + 3]}")
        for u, w, s in got:
            theirs = networkx_score(algorithm, g, u, w)
            check(abs(s - theirs) <= 1e-12, f"{where}: ({u}, {w}) scored {s}, networkx {theirs}")
        answered[0] += len(got)


MASK = (1 << 64) - 1


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def knn_features(values, names, n):
    """The feature rows as the procedure builds them, every value rounded to 32 bits."""
    widths = []
    for name in names:
        first = next((values[i][name] for i in range(n) if values[i].get(name) is not None), None)
        widths.append(max(1, len(first)) if isinstance(first, list) else 1)

    def number(v):
        if isinstance(v, bool):
            return 1.0 if v else 0.0
        if isinstance(v, (int, float)):
            return f32(float(v))
        return 0.0

    rows = []
    for i in range(n):
        row = []
        for name, width in zip(names, widths):
            v = values[i].get(name)
            span = [0.0] * width
            if isinstance(v, list):
                for k, e in enumerate(v[:width]):
                    span[k] = number(e)
            elif v is not None:
                span[0] = number(v)
            row += span
        rows.append(row)
    return rows


def knn_similarity(a, b):
    total = 0.0
    for x, y in zip(a, b):
        diff = f32(x - y)
        total = f32(total + f32(diff * diff))
    return f32(1.0 / f32(1.0 + f32(math.sqrt(total))))


def knn_all(features, seed, cutoff):
    """topK >= n - 1: every other node at or above the cutoff, best first, equal scores in the
    order each node's generator drew them (xorshift64*, seeded with seed + position)."""
    n = len(features)
    s = seed & MASK or 1
    rows = []
    for i in range(n):
        x = (s + i) & MASK or 1
        seen, drawn = {i}, []
        while len(drawn) < n - 1:
            x ^= x >> 12
            x ^= (x << 25) & MASK
            x ^= x >> 27
            j = ((x * 0x2545F4914F6CDD1D) & MASK) % n
            if j not in seen:
                seen.add(j)
                drawn.append(j)
        scored = [(j, knn_similarity(features[i], features[j])) for j in drawn]
        scored = [(j, v) for j, v in scored if v >= f32(cutoff)]
        scored.sort(key=lambda e: -e[1])  # stable: draw order among equals
        rows += [(i, j, v) for j, v in scored]
    return rows


def knn_rounds(features, k, seed, cutoff, iterations):
    """The whole search step by step: the seeded sample (a slot the cutoff rejects left empty),
    then rounds over a snapshot, each node visiting the neighbours of its neighbours in ascending
    position and putting one into its last slot only for a strictly greater score."""
    n = len(features)
    c = f32(cutoff)
    s = seed & MASK or 1
    empty = (-1.0, None)
    table = []
    for i in range(n):
        x = (s + i) & MASK or 1
        seen, row = {i}, []
        while len(row) < k:
            x ^= x >> 12
            x ^= (x << 25) & MASK
            x ^= x >> 27
            j = ((x * 0x2545F4914F6CDD1D) & MASK) % n
            if j in seen:
                continue
            seen.add(j)
            v = knn_similarity(features[i], features[j])
            row.append(empty if c > v else (v, j))
        row.sort(key=lambda e: -e[0])
        table.append(row)
    for _ in range(max(iterations, 0)):
        snapshot = [list(r) for r in table]
        changed = False
        for i in range(n):
            candidates = sorted({v for _, t in snapshot[i] if t is not None
                                 for _, v in snapshot[t] if v is not None and v != i})
            row = list(snapshot[i])
            for v in candidates:
                score = knn_similarity(features[i], features[v])
                if c > score or not score > row[-1][0] or any(m == v for _, m in row):
                    continue
                row[-1] = (score, v)
                p = k - 1
                while p > 0 and row[p][0] > row[p - 1][0]:
                    row[p], row[p - 1] = row[p - 1], row[p]
                    p -= 1
                changed = True
            table[i] = row
        if not changed:
            break
    return [(i, m, v) for i in range(n) for v, m in table[i] if m is not None and v >= c]


def knn_graph(seed):
    rng = random.Random(5000 + seed)
    n = rng.randrange(2, 45)
    # A graph with a text under "a" must be refused when "a" is named; the others are compared.
    texts = rng.random() < 0.25
    values = []
    for i in range(n):
        v = {}
        r = rng.random()
        if r < 0.6:
            v["a"] = rng.randrange(-50, 50)
        elif r < 0.8:
            v["a"] = rng.randrange(-5000, 5000) / 7.0
        elif r < 0.9:
            v["a"] = "text" if texts else rng.randrange(-50, 50)
        if rng.random() < 0.8:
            v["b"] = [rng.randrange(0, 9) / 3.0 for _ in range(rng.choice((3, 3, 3, 1, 5)))]
        elif rng.random() < 0.5:
            v["b"] = rng.randrange(0, 4)
        if rng.random() < 0.5:
            v["c"] = rng.random() < 0.5
        values.append(v)
    names = rng.choice((["a", "b", "c"], ["b"], ["a", "a"], ["c", "missing"]))
    runs = [(rng.choice((n - 1, n + 3, -1)), rng.choice((42, 0, 1, -7, 123456789)),
             rng.choice((0.0, 0.3, 0.05)), rng.randrange(0, 6)) for _ in range(2)]
    runs += [(rng.randrange(1, 5), rng.choice((42, 9)), rng.choice((0.0, 0.2)), rng.randrange(0, 6))
             for _ in range(3)]
    statements = ["UNWIND $nodes AS v CREATE (n:N) SET n = v"]
    for number, (k, s, c, it) in enumerate(runs):
        tag = f"knn {number}: {k} {s} {c} {it}"
        statements.append(f"CALL lumivale.knnProperty.stream({{nodeProperties: {json.dumps(names)}, "
                          f"topK: {k}, randomSeed: {s}, similarityCutoff: {c}, maxIterations: {it}}}) "
                          f"YIELD sourceNodeId, targetNodeId, score "
                          f"RETURN \"{tag}\" AS tag, sourceNodeId, targetNodeId, score")
    # A named property that no node holds, or one holding a text, is refused by every run.
    refusal = None
    for name in names:
        holders = [i for i in range(n) if values[i].get(name) is not None]
        text = next((i for i in holders if isinstance(values[i][name], str)), None)
        if text is not None:
            refusal = (f"nodeProperties names '{name}', which holds a String on node {text}; "
                       f"features must be numbers or lists of numbers")
        elif not holders:
            refusal = f"nodeProperties names '{name}', which no node of the projection holds"
        if refusal:
            break
    if refusal:
        rows = run_rows(statements[:2], {"nodes": values})
        want = ("runtime error: algorithm `lumivale.knnProperty.stream` failed: "
                "invalid algorithm config: " + refusal)
        got = [row.get("error") for row in rows]
        check(got == [want], f"knn seed {seed} ({n} nodes, {names}): {got[:2]}, want {want}")
        return
    by = {}
    for row in run(statements, {"nodes": values}):
        by.setdefault(row["tag"], []).append(row)
    features = knn_features(values, names, n)
    for number, (k, s, c, it) in enumerate(runs):
        tag = f"knn {number}: {k} {s} {c} {it}"
        where = f"knn seed {seed} ({n} nodes, {names}): {tag}"
        got = [(r["sourceNodeId"], r["targetNodeId"], r["score"]) for r in by.get(tag, [])]
        if k < 0 or k >= n - 1:
            want = knn_all(features, s, c)
            if got != want:
                first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
                check(False, f"{where}: {len(got)} rows, want {len(want)}; first difference at {first}: "
                             f"got {got[first:first + 3]}, want {want[first:first + 3]}")
            continue
        want = knn_rounds(features, k, s, c, it)
        if got != want:
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            check(False, f"{where}: {len(got)} rows, want {len(want)}; first difference at {first}: "
                         f"got {got[first:first + 3]}, want {want[first:first + 3]}")
        # The search is approximate: each row must still hold true scores, best first, each
        # partner once, at most topK of them, none below the cutoff.
        per = {}
        for u, v, score in got:
            per.setdefault(u, []).append((v, score))
        sources = [u for u, _, _ in got]
        check(sources == sorted(sources), f"{where}: rows not in node order")
        for u, row in per.items():
            check(len(row) <= k and len({v for v, _ in row}) == len(row) and all(v != u for v, _ in row),
                  f"{where}: node {u} row {row}")
            check(all(score == knn_similarity(features[u], features[v]) and score >= f32(c) for v, score in row),
                  f"{where}: node {u} scores {row}")
            check(all(a[1] >= b[1] for a, b in zip(row, row[1:])), f"{where}: node {u} not best first")


for seed in range(14):
    one_graph(seed)
for seed in range(20):
    link_graph(seed)
for seed in range(30):
    knn_graph(seed)

# Same community over 1, 1, 1.0, 2, 2.5 and "x": the integer-valued three pair up, node 3 is
# alone in its community, a fractional float and a text are in none.
rows = run(["UNWIND [1, 1, 1.0, 2, 2.5, 'x'] AS c CREATE (:N {communityId: c})",
            "CALL lumivale.sameCommunity.stream({}) YIELD sourceNodeId, targetNodeId, score "
            "RETURN sourceNodeId, targetNodeId, score"], {})
got = sorted((r["sourceNodeId"], r["targetNodeId"], r["score"]) for r in rows)
check(got == [(0, 1, 1.0), (0, 2, 1.0), (1, 2, 1.0)], f"sameCommunity answered {got}")
check(answered[0] > 1000, f"link prediction answered only {answered[0]} rows in all")
if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("ok")
