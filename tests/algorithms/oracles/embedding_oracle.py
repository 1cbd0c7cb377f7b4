#!/usr/bin/env python3
"""FastRP, GraphSAGE and HashGNN on seeded random multigraphs with self-loops, parallel and both-way
relationships, partly missing weights and isolated nodes, run through `lumi-inspect run` and
checked bit for bit against a replay of their steps in Python, every 32-bit operation rounded as
the engine rounds it: the generators, the degrees (counts, or sums of weights), the propagation
over the visits the projection reports (the stored lists, or the label filter's, REVERSE's and
UNDIRECTED's), the row normalisation, the layer means and the MinHash picks."""
import json
import math
import random
import struct
import subprocess
import sys

INSPECT = sys.argv[1]
M64 = (1 << 64) - 1
MUL = 0x2545F4914F6CDD1D
GOLDEN = 0x9E3779B97F4A7C15
SQRT3 = struct.unpack("f", struct.pack("f", 1.7320508))[0]
failures = []


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def step(x):
    x ^= x >> 12
    x ^= (x << 25) & M64
    x ^= x >> 27
    return x


class Gen:
    def __init__(self, seed):
        self.s = seed if seed != 0 else 1

    def next(self):
        self.s = step(self.s)
        return (self.s * MUL) & M64


def run(statements):
    out = subprocess.run([INSPECT, "run", *statements], capture_output=True, text=True, check=True)
    rows = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    for row in rows:
        if "error" in row:
            raise SystemExit(f"statement failed: {row['error']}")
    return rows


def random_graph(rng):
    n = rng.randrange(8, 40)
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(rng.randrange(0, 3 * n))]
    edges += [(a, a) for a in rng.sample(range(n), n // 8)]
    edges += [(b, a) for a, b in rng.sample(edges, len(edges) // 6)]
    edges += rng.sample(edges, len(edges) // 8)
    rng.shuffle(edges)
    weights = [None if rng.random() < 0.3 else round(rng.uniform(0.1, 3.0), 3) for _ in edges]
    labelled = set(rng.sample(range(n), rng.randrange(1, n + 1)))
    features = [rng.choice([rng.randrange(-3, 4), round(rng.uniform(-2, 2), 2), True, False, None])
                for _ in range(n)]
    return n, edges, weights, labelled, features


def statements(n, edges, weights, labelled, features):
    nodes = []
    for i in range(n):
        props = f"i: {i}" + ("" if features[i] is None else f", f: {json.dumps(features[i])}")
        nodes.append(f"CREATE (:N{':L' if i in labelled else ''} {{{props}}})")
    rels = [f"MATCH (a {{i: {a}}}), (b {{i: {b}}}) CREATE (a)-[:T{'' if w is None else ' {w: %r}' % w}]->(b)"
            for (a, b), w in zip(edges, weights)]
    return nodes + rels


def visits(n, edges, weights, members, orientation, weighted):
    """Per node: its out-visits then its in-visits as (neighbour, weight)."""
    out = {v: [] for v in range(n)}
    inn = {v: [] for v in range(n)}
    for (a, b), w in zip(edges, weights):
        wt = (1.0 if w is None else float(w)) if weighted else 1.0
        if a in members and b in members:
            out[a].append((b, wt))
            inn[b].append((a, wt))
    result = {}
    for v in members:
        if orientation == "NATURAL":
            result[v] = out[v] + inn[v]
        elif orientation == "REVERSE":
            result[v] = inn[v] + out[v]
        else:
            both = out[v] + [(u, w) for u, w in inn[v] if u != v]
            result[v] = both + both
    return result


def unit(row):
    ss = 0.0
    for x in row:
        ss = f32(ss + f32(x * x))
    if ss == 0.0:
        return row
    scale = f32(1.0 / f32(math.sqrt(ss)))
    return [f32(x * scale) for x in row]


def fastrp(n, nodes, nb, weighted, weights_list, strength, d, seed):
    g = Gen(seed)
    e0 = {v: [0.0] * d for v in range(n)}
    for v in nodes:
        for i in range(d):
            if g.next() < 0x5555555555555400:
                e0[v][i] = -SQRT3 if g.next() < 0x7FFFFFFFFFFFFFFF else SQRT3
    deg = {v: 0.0 for v in range(n)}
    for v in nodes:
        deg[v] = sum(w for _, w in nb[v])
    p = {v: (f32(deg[v] ** strength) if deg[v] > 0 else 0.0) for v in range(n)}
    q = {v: (f32(deg[v] ** (strength - 1)) if deg[v] > 0 else 0.0) for v in range(n)}
    w0 = f32(weights_list[0])
    r = {v: ([f32(x * w0) for x in e0[v]] if weights_list[0] != 0 else [0.0] * d) for v in nodes}
    prev = e0
    for k in range(1, len(weights_list)):
        cur = {v: [0.0] * d for v in range(n)}
        for v in nodes:
            if p[v] == 0:
                continue
            row = [0.0] * d
            for u, w in nb[v]:
                if q[u] == 0:
                    continue
                fac = f32(q[u] * f32(f32(w) * p[v])) if weighted else f32(q[u] * p[v])
                row = [f32(row[i] + f32(fac * prev[u][i])) for i in range(d)]
            ss = 0.0
            for x in row:
                ss = f32(ss + f32(x * x))
            if ss > 0:
                scale = f32(1.0 / f32(math.sqrt(ss)))
                row = [f32(x * scale) for x in row]
            cur[v] = row
        wk = f32(weights_list[k])
        if wk != 0:
            for v in nodes:
                r[v] = [f32(r[v][i] + f32(wk * cur[v][i])) for i in range(d)]
        prev = cur
    return r


def graphsage(n, nodes, nb, features, d, layers, seed):
    cur = {v: [0.0] * d for v in range(n)}
    for v in nodes:
        if features is None:
            g = Gen((seed + v) & M64)
            row = []
            for _ in range(d):
                x = g.next() % 6
                row.append(SQRT3 if x == 0 else -SQRT3 if x == 1 else 0.0)
            cur[v] = row
        else:
            value = features[v]
            x = 0.0 if value is None else (1.0 if value is True else 0.0 if value is False else f32(value))
            cur[v] = unit([x] + [0.0] * (d - 1))
    for _ in range(layers):
        nxt = {v: [0.0] * d for v in range(n)}
        for v in nodes:
            row = list(cur[v])
            terms = 1
            for u, _ in nb[v]:
                row = [f32(row[i] + cur[u][i]) for i in range(d)]
                terms += 1
            scale = f32(1.0 / terms)
            nxt[v] = unit([f32(x * scale) for x in row])
        cur = nxt
    return cur


def hashgnn(n, nodes, nb, d, density, iterations, influence, seed):
    cur = {v: [0] * d for v in range(n)}
    for v in nodes:
        st = ((seed + v) * GOLDEN) & M64
        for _ in range(density):
            st = (step(st) * MUL) & M64
            cur[v][st % d] = 1
    p = min(max(influence, 0.0), 1.0)
    threshold = M64 if p * 2.0 ** 64 >= 2.0 ** 64 else int(p * 2.0 ** 64)
    for it in range(iterations):
        seed_r = ((it + seed) * 0xC2B2AE3D27D4EB4F) & M64
        nxt = {v: [0] * d for v in range(n)}
        for u in nodes:
            cand = [j for j in range(d) if cur[u][j]]
            g = Gen((u + seed_r) & M64)
            for v, _ in nb[u]:
                if v == u:
                    continue
                for j in range(d):
                    if cur[v][j] and g.next() < threshold:
                        cand.append(j)
            for k in range(density):
                h_seed = (seed_r + k * GOLDEN) & M64
                sel, best = 0, M64
                for c in cand:
                    h = (step((h_seed + c) & M64) * MUL) & M64
                    if h < best:
                        sel, best = c, h
                nxt[u][sel] = 1
        cur = nxt
    return {v: [float(b) for b in cur[v]] for v in range(n)}


def compare(what, got, want):
    for v, row in want.items():
        if got.get(v) != row:
            failures.append(f"{what}: node {v}: got {got.get(v)}, expected {row}")
            return
    if set(got) != set(want):
        failures.append(f"{what}: nodes {sorted(got)} instead of {sorted(want)}")


rng = random.Random(20261220)
for case in range(12):
    n, edges, weights, labelled, features = random_graph(rng)
    orientation = rng.choice(["NATURAL", "REVERSE", "UNDIRECTED"])
    filtered = rng.random() < 0.4
    weighted = rng.random() < 0.5
    members = labelled if filtered else set(range(n))
    nodes = sorted(members)
    settings = [f"orientation: '{orientation}'"]
    if filtered:
        settings.append("nodeLabels: ['L']")
    base = list(settings)
    if weighted:
        settings.append("relationshipWeightProperty: 'w'")
    nb = visits(n, edges, weights, members, orientation, weighted)
    nb_plain = visits(n, edges, weights, members, orientation, False)
    weights_list = [rng.choice([0, 1, 0.5, 2]) for _ in range(rng.randrange(1, 4))]
    strength = rng.choice([0.0, -0.5, 0.25])
    d = rng.randrange(1, 9)
    seed = rng.randrange(1, 1 << 62)
    graph = statements(n, edges, weights, labelled, features)
    text = ", ".join(map(str, weights_list))
    calls = [
        ("fastRP", "{%s, embeddingDimension: %d, randomSeed: %d, iterationWeights: '%s', normalizationStrength: %r}"
         % (", ".join(settings), d, seed, text, strength),
         fastrp(n, nodes, nb, weighted, weights_list, strength, d, seed)),
        ("graphSage", "{%s, embeddingDimension: %d, numLayers: 2, randomSeed: %d}" % (", ".join(base), d, seed),
         graphsage(n, nodes, nb_plain, None, d, 2, seed)),
        ("graphSage", "{%s, embeddingDimension: %d, numLayers: 1, featureProperties: ['f']}" % (", ".join(base), d),
         graphsage(n, nodes, nb_plain, features, d, 1, seed)),
        ("hashGnn", "{%s, embeddingDimension: %d, embeddingDensity: 2, iterations: 2, neighborInfluence: 0.6, "
         "randomSeed: %d}" % (", ".join(base), d + 4, seed),
         hashgnn(n, nodes, nb_plain, d + 4, 2, 2, 0.6, seed)),
    ]
    queries = [f"CALL lumivale.{name}.stream({config}) YIELD nodeId, embedding RETURN nodeId, embedding"
               for name, config, _ in calls]
    for (name, config, want), query in zip(calls, queries):
        rows = run(graph + [query])[-len(nodes):] if nodes else []
        got = {row["nodeId"]: row["embedding"] for row in rows if "nodeId" in row}
        compare(f"case {case} {name} {config}", got, {v: want[v] for v in nodes})

if failures:
    print("\n".join(failures[:10]))
    sys.exit(1)
print("ok")
