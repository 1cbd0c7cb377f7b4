#!/usr/bin/env python3
"""Writes the hand-made seed files of tests/fuzz/corpus/: PackStream values and Bolt message
streams (encoded here from the public PackStream and Bolt formats), JSON documents, CSV texts and
configuration files. The Cypher seeds are TCK queries; the .lmvb seeds come from
`lumi-inspect sample` and the redo-log seeds from fuzz_rlog itself (see README.md)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def ps(v):
    """The smallest PackStream encoding of a Python value; tuples (tag, fields) are structures."""
    if v is None:
        return b"\xC0"
    if v is True:
        return b"\xC3"
    if v is False:
        return b"\xC2"
    if isinstance(v, int):
        if -16 <= v < 128:
            return struct.pack(">b", v)
        for marker, fmt, lo, hi in ((0xC8, ">b", -128, 127), (0xC9, ">h", -2**15, 2**15 - 1),
                                    (0xCA, ">i", -2**31, 2**31 - 1), (0xCB, ">q", -2**63, 2**63 - 1)):
            if lo <= v <= hi:
                return bytes([marker]) + struct.pack(fmt, v)
        raise ValueError(v)
    if isinstance(v, float):
        return b"\xC1" + struct.pack(">d", v)
    if isinstance(v, bytes):
        return header(len(v), None, 0xCC) + v
    if isinstance(v, str):
        b = v.encode()
        return header(len(b), 0x80, 0xD0) + b
    if isinstance(v, list):
        return header(len(v), 0x90, 0xD4) + b"".join(ps(x) for x in v)
    if isinstance(v, dict):
        return header(len(v), 0xA0, 0xD8) + b"".join(ps(k) + ps(x) for k, x in v.items())
    if isinstance(v, tuple):
        tag, fields = v
        return bytes([0xB0 + len(fields), tag]) + b"".join(ps(x) for x in fields)
    raise TypeError(v)


def header(n, tiny, base):
    if tiny is not None and n < 16:
        return bytes([tiny + n])
    if n < 256:
        return bytes([base, n])
    if n < 65536:
        return bytes([base + 1]) + struct.pack(">H", n)
    return bytes([base + 2]) + struct.pack(">I", n)


def chunked(message):
    out = b""
    for i in range(0, len(message), 65535):
        part = message[i:i + 65535]
        out += struct.pack(">H", len(part)) + part
    return out + b"\x00\x00"


HELLO = (0x01, [{"user_agent": "fuzz/1.0", "bolt_agent": {"product": "fuzz/1.0"}}])
LOGON = (0x6A, [{"scheme": "none"}])
LOGON_BASIC = (0x6A, [{"scheme": "basic", "principal": "neo", "credentials": "secret"}])
LOGOFF = (0x6B, [])
GOODBYE = (0x02, [])
RESET = (0x0F, [])
COMMIT = (0x12, [])
ROLLBACK = (0x13, [])


def run(q, params=None, extra=None):
    return (0x10, [q, params or {}, extra or {}])


def pull(n=-1, qid=None):
    extra = {"n": n}
    if qid is not None:
        extra["qid"] = qid
    return (0x3F, [extra])


def discard(n=-1):
    return (0x2F, [{"n": n}])


def begin(extra=None):
    return (0x11, [extra or {}])


SESSIONS = {
    "run_pull": [HELLO, LOGON, run("RETURN 1 AS x"), pull(), GOODBYE],
    "pipelined": [HELLO, LOGON, run("UNWIND range(1, 5) AS x RETURN x"), pull(2), pull(2),
                  discard(), GOODBYE],
    "explicit_commit": [HELLO, LOGON, begin(), run("CREATE (n:X {v: $v}) RETURN n", {"v": 7}),
                        pull(), COMMIT, run("MATCH (n:X) RETURN n.v"), pull()],
    "explicit_rollback": [HELLO, LOGON, begin({"mode": "w", "tx_timeout": 1000}),
                          run("MATCH (n:N) SET n.v = 0"), pull(), ROLLBACK],
    "left_open": [HELLO, LOGON, begin(), run("MATCH (n:N) DETACH DELETE n"), pull()],
    "autocommit_write": [HELLO, LOGON, run("CREATE (a:Y)-[:R]->(b:Y) RETURN id(a)"), pull()],
    "failure_reset": [HELLO, LOGON, run("RETURN 1 +"), pull(), run("RETURN 2"), RESET,
                      run("RETURN 3"), pull()],
    "read_mode": [HELLO, LOGON, begin({"mode": "r"}), run("CREATE (:Z)"), pull(), RESET],
    "graph_values": [HELLO, LOGON, run("MATCH p = (a:N)-[r]->(b) RETURN a, r, p, date(), "
                                       "point({x: 1, y: 2}), duration('P1D') LIMIT 2"), pull()],
    "route_telemetry": [HELLO, LOGON, (0x66, [{"address": "localhost:7687"}, [], None]),
                        (0x54, [1]), LOGOFF, LOGON, GOODBYE],
    "basic_auth": [HELLO, LOGON_BASIC, run("RETURN 1"), pull()],
    "notifications": [(0x01, [{"user_agent": "fuzz", "notifications_minimum_severity": "OFF",
                                "notifications_disabled_categories": ["HINT"]}]), LOGON,
                      run("EXPLAIN MATCH (a), (b) RETURN a, b"), pull()],
    "unexpected": [run("RETURN 1"), HELLO, HELLO, pull(), COMMIT],
}

VALUES = {
    "ints": [0, -16, 127, -17, 128, -129, 32767, -32769, 2**31, -2**31 - 1, 2**63 - 1, -2**63],
    "floats": [0.0, -0.0, 1.5, float("inf"), float("nan"), 1e308],
    "strings": ["", "a", "x" * 15, "y" * 16, "é€😀", "z" * 300],
    "bytes": b"\x00\x01\xff",
    "map": {"a": 1, "b": [True, False, None], "c": {"d": "e"}},
    "node": (0x4E, [1, ["N"], {"v": 1}, "1"]),
    "relationship": (0x52, [1, 2, 3, "T", {}, "1", "2", "3"]),
    "date_time": [(0x44, [19000]), (0x49, [1, 2, 60]), (0x69, [1, 2, "Europe/Paris"]),
                  (0x45, [1, 2, 3, 4]), (0x58, [7203, 1.0, 2.0])],
    "nested": [[[[[[1]]]]]],
}


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    for name, messages in SESSIONS.items():
        stream = b"".join(chunked(ps(m)) for m in messages)
        write("fuzz_bolt_session", name, bytes([8]) + stream)  # version 5.8
        write("fuzz_bolt_session", name + "_v50", bytes([0]) + stream)
        for i, m in enumerate(messages):
            write("fuzz_packstream", "%s_%d" % (name, i), ps(m))
    for name, v in VALUES.items():
        write("fuzz_packstream", "value_" + name, ps(v))
    write("fuzz_packstream", "value_long_list", ps(list(range(300))))
    write("fuzz_packstream", "value_forged_count", b"\xD6\xFF\xFF\xFF\xFF\x01")  # 2^32-1 items
    write("fuzz_packstream", "value_64_deep", b"\x91" * 63 + b"\x01")
    write("fuzz_packstream", "value_65_deep", b"\x91" * 65 + b"\x01")

    json_docs = {
        "object": b'{"a": 1, "b": [true, false, null], "c": {"d": "e\\u00e9\\ud83d\\ude00"}}',
        "numbers": b"[0, -0, 1.5, -2e10, 1e308, 18446744073709551615, -9223372036854775808]",
        "deep_127": b"[" * 127 + b"]" * 127,
        "deep_128": b"[" * 128 + b"]" * 128,
        "strings": b'["", "\\"\\\\\\/\\b\\f\\n\\r\\t", "\\u0000"]',
        "bad": b'{"a": [1, 2,]}',
        "lines": b'{\n  "a":\n  tru\n}',
    }
    for name, doc in json_docs.items():
        write("fuzz_json", name, doc)

    csvs = {
        "plain": b"a,b,c\n1,2,3\n",
        "quoted": b'"a ""quoted"" field","line\nbreak",x\r\n"",,\r\n',
        "bom_ragged": b"\xef\xbb\xbfh1,h2\n1\n1,2,3,4\n\n\n",
        "bad_utf8": b"ok\n\xff\xfe\n",
        "open_quote": b'a,"never closed\n',
        "trailing": b"a,b,\n",
    }
    for i, (name, text) in enumerate(csvs.items()):
        write("fuzz_csv", name, bytes([i]) + text)

    configs = {
        "small": b'listen = "127.0.0.1:7690"\nmemory_limit = "4GB"\nquery_timeout = 30000\n'
                 b'durability = "wal"\nallowed_ips = ["127.0.0.1", "10.0.0.0/8", "::1"]\n',
        "types": b'allow_drop_database = true\nlog_level = "info,lumivale_server=debug"\n'
                 b'http_listen = "none"\napi_key = "lmv_0123"\n[other]\nx = 1\n',
        "bad_type": b"query_timeout = -1\n",
        "bad_syntax": b'listen = "unterminated\n',
        "unknown_words": b'durability = "sometimes"\nmemory_limit = " 512 mb "\n',
    }
    for name, text in configs.items():
        write("fuzz_config", name, text)
    with open(os.path.join(HERE, "..", "..", "lumivale.example.toml"), "rb") as f:
        write("fuzz_config", "example", f.read())


if __name__ == "__main__":
    sys.exit(main())
