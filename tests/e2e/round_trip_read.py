#!/usr/bin/env python3
"""Reads one export file with Python's own readers and prints what it holds as one JSON document.

    round_trip_read.py json FILE       nodes and relationships of a JSON-lines export (json module)
    round_trip_read.py csv FILE OUTDIR nodes and relationships of a CSV export (csv module); also
                                       writes OUTDIR/rt_nodes.csv and OUTDIR/rt_rels.csv in the
                                       header form apoc.import.csv reads (:ID, :LABEL, :START_ID,
                                       :END_ID, :TYPE)
    round_trip_read.py graphml FILE    nodes and edges of a GraphML export (networkx.read_graphml)
    round_trip_read.py cypher FILE     the statements of a Cypher script, split at the semicolons
                                       outside quotes and backticks

Nodes are keyed by the text of their property `i`, relationships by the text of their property
`k`; the values are the file's own: JSON values for JSON, texts for CSV and GraphML.
"""
import csv
import json
import os
import sys

import networkx


def key_text(value):
    return str(value) if not isinstance(value, str) else value


def read_json(path):
    nodes, rels, by_id = {}, {}, {}
    with open(path, encoding="utf-8", newline="") as f:
        lines = [json.loads(line) for line in f.read().split("\n") if line]
    for doc in lines:
        if doc["type"] == "node":
            props = doc.get("properties", {})
            by_id[doc["id"]] = key_text(props["i"])
            nodes[key_text(props["i"])] = {"labels": doc.get("labels", []), "props": props}
    for doc in lines:
        if doc["type"] == "relationship":
            props = doc.get("properties", {})
            rels[key_text(props["k"])] = {
                "type": doc["label"],
                "start": by_id[doc["start"]["id"]],
                "end": by_id[doc["end"]["id"]],
                "props": props,
            }
    return {"nodes": nodes, "rels": rels}


def read_csv(path, outdir):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    start = header.index("_start")
    node_columns = header[2:start]
    rel_columns = header[start + 3:]
    width = len(header)
    nodes, rels, by_id = {}, {}, {}
    node_rows, rel_rows = [], []
    for row in rows[1:]:
        if len(row) != width:
            raise SystemExit(f"a CSV row of {len(row)} fields under a header of {width}: {row!r}")
        if row[0] != "":
            props = {name: row[2 + c] for c, name in enumerate(node_columns) if row[2 + c] != ""}
            labels = [label for label in row[1].split(":") if label]
            by_id[row[0]] = props["i"]
            nodes[props["i"]] = {"labels": labels, "props": props}
            node_rows.append([row[0], ";".join(labels)] + row[2:start])
        else:
            props = {name: row[start + 3 + c] for c, name in enumerate(rel_columns)
                     if row[start + 3 + c] != ""}
            rels[props["k"]] = {"type": row[start + 2], "start": by_id[row[start]],
                                "end": by_id[row[start + 1]], "props": props}
            rel_rows.append(row[start:start + 3] + row[start + 3:])
    with open(os.path.join(outdir, "rt_nodes.csv"), "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow([":ID", ":LABEL"] + node_columns)
        writer.writerows(node_rows)
    with open(os.path.join(outdir, "rt_rels.csv"), "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow([":START_ID", ":END_ID", ":TYPE"] + rel_columns)
        writer.writerows(rel_rows)
    return {"nodes": nodes, "rels": rels}


def read_graphml(path):
    graph = networkx.read_graphml(path, force_multigraph=True)
    nodes, rels = {}, {}
    for node_id, data in graph.nodes(data=True):
        props = {k: v for k, v in data.items() if k != "labels"}
        labels = [label for label in data.get("labels", "").split(":") if label]
        nodes[props["i"]] = {"labels": labels, "props": props, "id": node_id}
    key_of = {data["id"]: key for key, data in nodes.items()}
    for source, target, data in graph.edges(data=True):
        props = {k: v for k, v in data.items() if k not in ("label", "id")}
        rels[props["k"]] = {"type": data["label"], "start": key_of[source],
                            "end": key_of[target], "props": props}
    for data in nodes.values():
        del data["id"]
    return {"nodes": nodes, "rels": rels}


def read_cypher(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    statements, current, quote, i = [], [], None, 0
    while i < len(text):
        c = text[i]
        current.append(c)
        if quote is not None:
            if c == "\\" and quote != "`" and i + 1 < len(text):
                current.append(text[i + 1])
                i += 1
            elif c == quote:
                quote = None
        elif c in ("'", '"', "`"):
            quote = c
        elif c == ";":
            statement = "".join(current).strip()
            if statement:
                statements.append(statement[:-1])
            current = []
        i += 1
    if "".join(current).strip():
        raise SystemExit("the script ends inside a statement")
    return {"statements": statements}


def main():
    form, path = sys.argv[1], sys.argv[2]
    if form == "json":
        out = read_json(path)
    elif form == "csv":
        out = read_csv(path, sys.argv[3])
    elif form == "graphml":
        out = read_graphml(path)
    elif form == "cypher":
        out = read_cypher(path)
    else:
        raise SystemExit(f"unknown form {form}")
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
