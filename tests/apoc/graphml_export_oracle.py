#!/usr/bin/env python3
"""The GraphML export read by independent XML readers, through `lumi-inspect run`: a graph whose
texts hold every character XML 1.0 allows but that needs care (tab, LF, CR, CR LF, markup
characters, quotes, DEL, a character outside the BMP, U+FFFD) is read by networkx
(`read_graphml`), minidom and xmllint, and every node and edge comes back with its exact texts;
a query export in which one node stands in every row lists each node and edge element once; a
text holding a character XML 1.0 forbids (a C0 control, U+FFFE, U+FFFF) makes the export fail with
an error naming the node and property instead of writing a file the readers reject."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.dom.minidom

try:
    import networkx as nx
except ImportError:
    sys.exit("python3-networkx is required (scripts/install-deps.sh)")

INSPECT = sys.argv[1]
EXPORT = "CALL apoc.export.graphml.{}({}) YIELD data RETURN data"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(statements, params):
    """The records of the statements, or the error text of the first that failed."""
    out = subprocess.run([INSPECT, "run", "--params", json.dumps(params), *statements],
                         capture_output=True, text=True)
    rows = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    for row in rows:
        if "error" in row:
            return row["error"]
    if out.returncode != 0:
        raise SystemExit(f"lumi-inspect failed: {out.stderr}")
    return rows


def read_everywhere(document, what):
    """The document as networkx reads it, after minidom and xmllint accepted it."""
    path = os.path.join(tempfile.mkdtemp(prefix="lumivale-graphml-oracle-"), "g.graphml")
    try:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(document)
        xml.dom.minidom.parse(path)
        if shutil.which("xmllint"):
            lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
            check(lint.returncode == 0, f"{what}: xmllint rejects the file: {lint.stderr}")
        return nx.read_graphml(path)
    finally:
        shutil.rmtree(os.path.dirname(path))


# Texts a reader must give back exactly.
KEPT = {
    "tab": "a\tb",
    "lf": "line\nfeed",
    "cr": "carriage\rreturn",
    "crlf": "two\r\nlines\r\n",
    "markup": "<tag attr=\"v\">&amp; 'q'</tag>",
    "del": "del\x7f",
    "astral": "smile \U0001F600 and \uFFFD",
    "spaces": "  padded  ",
}

params = {"props": KEPT, "type_prop": KEPT["crlf"] + KEPT["markup"]}
rows = run(["CREATE (a:Text)-[:LINK {w: $type_prop}]->(b:Text {name: 'b'}) SET a = $props",
            EXPORT.format("all", "null, {stream: true}")], params)
if isinstance(rows, str):
    failures.append(f"kept texts: export failed: {rows}")
else:
    graph = read_everywhere(rows[0]["data"], "kept texts")
    texts = [data for _, data in graph.nodes(data=True) if "tab" in data]
    check(len(texts) == 1, f"kept texts: one node with the texts, got {len(texts)}")
    for key, value in KEPT.items():
        got = texts[0].get(key) if texts else None
        check(got == value, f"kept texts: {key}: {got!r} != {value!r}")
    edges = list(graph.edges(data=True))
    check(len(edges) == 1 and edges[0][2].get("w") == params["type_prop"],
          f"kept texts: the edge's text: {edges}")

# One hub in every row of the query: each node and edge element once.
rows = run(["CREATE (h:Hub {name: 'h'}) WITH h UNWIND range(1, 5) AS i "
            "CREATE (h)-[:R {i: i}]->(:Leaf {name: toString(i)})",
            EXPORT.format("query", "'MATCH (a)-[r:R]->(b) RETURN a, r, b', null, {stream: true}")],
           {})
if isinstance(rows, str):
    failures.append(f"query export: failed: {rows}")
else:
    document = rows[0]["data"]
    graph = read_everywhere(document, "query export")
    dom = xml.dom.minidom.parseString(document.encode("utf-8"))
    check(len(dom.getElementsByTagName("node")) == 6,
          f"query export: node elements {len(dom.getElementsByTagName('node'))} != 6")
    check(len(dom.getElementsByTagName("edge")) == 5,
          f"query export: edge elements {len(dom.getElementsByTagName('edge'))} != 5")
    check(graph.number_of_nodes() == 6 and graph.number_of_edges() == 5,
          f"query export: networkx reads {graph.number_of_nodes()} nodes, "
          f"{graph.number_of_edges()} edges")

# Characters XML 1.0 cannot carry, even as references: the export fails and names the place.
for name, text in [("bell", "ring\x07"), ("nul", "a\x00b"), ("escape", "\x1b[0m"),
                   ("unit separator", "a\x1fb"), ("U+FFFE", "x\ufffe"), ("U+FFFF", "\uffff")]:
    code = next(c for c in text if ord(c) < 0x20 and c not in "\t\n\r" or
                ord(c) in (0xFFFE, 0xFFFF))
    rows = run(["CREATE (:Keep {ok: 'fine'})", "CREATE (:Bad {s: $s})",
                EXPORT.format("all", "null, {stream: true}")], {"s": text})
    expected = (f"runtime error: apoc.export.graphml: node 1 property `s` holds "
                f"U+{ord(code):04X}, which XML 1.0 cannot carry")
    check(rows == expected, f"forbidden {name}: {rows!r} != {expected!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("graphml export oracle: all cases agree")
