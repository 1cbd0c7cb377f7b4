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

KEY = "lmv_fuzz0123456789abcdef"  # the fuzz server's API key (fuzz_http.cpp, dict/http.dict)


def http1(method, target, headers=(), body=b""):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1"]
    lines += ["%s: %s" % h for h in headers]
    if body and not any(h[0].lower() in ("content-length", "transfer-encoding") for h in headers):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def h2_frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def hpack_literal(name, value):
    """A header field as a literal without indexing, neither name nor value Huffman-coded."""
    n, v = name.encode(), value.encode()
    assert len(n) < 127 and len(v) < 127
    return b"\x00" + bytes([len(n)]) + n + bytes([len(v)]) + v


def http2(requests):
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(4, 0, 0, b"")
    for i, (method, path, headers, body) in enumerate(requests):
        sid = 2 * i + 1
        block = b"".join(hpack_literal(k, v) for k, v in
                         [(":method", method), (":scheme", "http"), (":path", path),
                          (":authority", "127.0.0.1")] + list(headers))
        out += h2_frame(1, 0x4 | (0 if body else 0x1), sid, block)
        if body:
            out += h2_frame(0, 0x1, sid, body)
    return out + h2_frame(4, 0x1, 0, b"")


def http_seeds():
    auth = [("Authorization", "Bearer " + KEY)]
    json_type = [("Content-Type", "application/json")]
    query = b'{"query": "MATCH (n) RETURN n, labels(n) LIMIT 3", "parameters": {"x": [1, 2.5]}}'
    return {
        "get_root": http1("GET", "/"),
        "no_key": http1("POST", "/api/query", json_type, query),
        "query": http1("POST", "/api/query", auth + json_type, query),
        "query_error": http1("POST", "/api/query", [("X-Api-Key", KEY)] + json_type,
                             b'{"query": "RETURN 1 +", "database": "nope"}'),
        "query_chunked": http1("POST", "/api/query?x=1&y=a%20b+c", auth + json_type +
                               [("Transfer-Encoding", "chunked")],
                               b"5\r\n" + query[:5] + b"\r\n%x\r\n" % (len(query) - 5) + query[5:] +
                               b"\r\n0\r\n\r\n"),
        "expect_continue": http1("POST", "/api/query", auth + json_type +
                                 [("Expect", "100-continue")], query),
        "preflight": http1("OPTIONS", "/api/query",
                           [("Origin", "http://localhost:3000"),
                            ("Access-Control-Request-Method", "POST"),
                            ("Access-Control-Request-Headers", "authorization, content-type")]),
        "pipelined": http1("GET", "/api/databases", auth) + http1("HEAD", "/index.html") +
                     http1("GET", "/api/databases/neo4j/files?async=true", auth) +
                     http1("DELETE", "/api/databases/%E2%82%AC", auth) +
                     http1("GET", "/api/tasks/tsk_0123456789abcdef", auth, b"") +
                     http1("GET", "/missing", [("Connection", "close")]),
        "bad_json": http1("POST", "/api/query", auth + json_type, b'{"query": [1,}'),
        "wrong_type": http1("POST", "/api/query", auth + [("Content-Type", "text/plain")], b"x"),
        "bad_escape": http1("GET", "/api/databases/a%zz?async=%ff", auth),
        "mcp": http1("POST", "/mcp", auth + json_type + [("Accept", "application/json, text/event-stream")],
                     b'{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": '
                     b'{"protocolVersion": "2025-03-26", "capabilities": {}, '
                     b'"clientInfo": {"name": "f", "version": "1"}}}'),
        "http10": b"GET / HTTP/1.0\r\n\r\n",
        "garbage": b"GET /\x00 HTTP/1.1\r\n\r\n",
        "h2_get": http2([("GET", "/", [], b""),
                         ("POST", "/api/query", [("authorization", "Bearer " + KEY),
                                                 ("content-type", "application/json")], query)]),
    }


def h2_headers(sid, fields, end_stream, end_headers=True):
    block = b"".join(hpack_literal(k, v) for k, v in fields)
    return h2_frame(1, (0x4 if end_headers else 0) | (0x1 if end_stream else 0), sid, block)


def http2_session_seeds():
    """Frames after the preface (fuzz_http2_session sends the preface itself): the attacks on
    what a connection holds, made small."""
    settings = h2_frame(4, 0, 0, b"")
    post = lambda path, length, extra=(): [(":method", "POST"), (":scheme", "http"), (":path", path),
                                           (":authority", "127.0.0.1"),
                                           ("content-type", "application/json"),
                                           ("content-length", str(length))] + list(extra)
    auth = [("authorization", "Bearer " + KEY)]
    query = b'{"query": "RETURN 1 AS one"}'
    many_unfinished = settings
    for i in range(40):
        sid = 2 * i + 1
        many_unfinished += h2_headers(sid, post("/api/feedback", 2 << 20), False)
        many_unfinished += h2_frame(0, 0, sid, b"a" * 100)
    # A header field put in the dynamic table once, then referenced again and again.
    indexed = b"\x40" + bytes([3]) + b"x-a" + bytes([100]) + b"v" * 100
    references = settings + h2_frame(1, 0x4 | 0x1, 1, b"".join(
        hpack_literal(k, v) for k, v in [(":method", "GET"), (":scheme", "http"), (":path", "/"),
                                          (":authority", "127.0.0.1")]) + indexed + b"\xbe" * 150)
    continuation = settings + h2_headers(1, [(":method", "GET"), (":scheme", "http"),
                                             (":path", "/"), (":authority", "127.0.0.1")],
                                         True, end_headers=False)
    for _ in range(20):
        continuation += h2_frame(9, 0, 1, hpack_literal("x-b", "w" * 100))
    continuation += h2_frame(9, 0x4, 1, b"")
    return {
        "query": settings + h2_headers(1, post("/api/query", len(query), auth), False) +
                 h2_frame(0, 0x1, 1, query),
        "many_unfinished_bodies": many_unfinished,
        "over_budget_length": settings + h2_headers(1, post("/api/import", 400 << 20, auth), False) +
                              h2_frame(0, 0, 1, b"x" * 1000),
        "over_route_limit": settings + h2_headers(1, post("/api/query", 3 << 20, auth), False),
        "reset_mid_body": settings + h2_headers(1, post("/api/feedback", 5000), False) +
                          h2_frame(0, 0, 1, b"b" * 2000) + h2_frame(3, 0, 1, b"\x00\x00\x00\x08"),
        "window_update": settings + h2_frame(8, 0, 0, b"\x00\x01\x00\x00") +
                         h2_headers(1, post("/api/query", len(query), auth), False) +
                         h2_frame(8, 0, 1, b"\x00\x00\x10\x00") + h2_frame(0, 0x1, 1, query),
        "upload_trailers": settings + h2_headers(1, [(":method", "PUT"), (":scheme", "http"),
                                                     (":path", "/api/files/f.csv"),
                                                     (":authority", "127.0.0.1")] + auth, False) +
                           h2_frame(0, 0, 1, b"a,b\n1,2\n") +
                           h2_headers(1, [("x-checksum", "0")], True),
        "hpack_references": references,
        "continuation_flood": continuation,
    }


def bolt_server_seeds():
    """Server sides of a shell session: the version answer, then the answers in order."""
    ok = lambda m=None: (0x70, [m or {}])
    rec = lambda *v: (0x71, [list(v)])
    fail = lambda code, msg: (0x7F, [{"code": code, "message": msg}])
    node = (0x4E, [7, ["Person"], {"name": "Ann", "age": 30}, "7"])
    stmt = [ok({"fields": ["n", "x"], "t_first": 1}), rec(node, 1), rec(None, 2.5),
            ok({"has_more": False, "type": "r", "db": "neo4j"})]
    tx = [ok(), ok({"fields": ["1"]}), rec(1), ok({"has_more": False}), ok({"bookmark": "b:1"})]
    hello = [ok({"server": "Neo4j/5.20.0", "connection_id": "bolt-1"}), ok()]
    def stream(version, answers):
        return bytes(version) + b"".join(chunked(ps(m)) for m in answers)
    return {
        "v54_session": stream([0, 0, 4, 5], hello + stmt + tx + stmt * 3),
        "v41_session": stream([0, 0, 1, 4], hello[:1] + stmt + tx),
        "v58_failure": stream([0, 0, 8, 5], hello + [fail("Neo.ClientError.Statement.SyntaxError",
                                                           "bad\nquery"), (0x7E, [])] + [ok()] * 4),
        "login_refused": stream([0, 0, 4, 5], hello[:1] + [fail(
            "Neo.ClientError.Security.Unauthorized", "wrong password")]),
        "no_version": bytes([0, 0, 0, 0]),
        "http_answer": b"HTTP/1.1 400 Bad Request\r\n\r\n",
        "huge_chunk": bytes([0, 0, 4, 5]) + b"\xff\xff" + b"\xb1\x70\xa0",
    }


def ws_frame(payload, opcode=1, fin=True, mask=b"\x12\x34\x56\x78"):
    """One client frame; an empty mask sends it unmasked."""
    n = len(payload)
    first = bytes([(0x80 if fin else 0) | opcode])
    bit = 0x80 if mask else 0
    if n < 126:
        length = bytes([bit | n])
    elif n < 65536:
        length = bytes([bit | 126]) + struct.pack(">H", n)
    else:
        length = bytes([bit | 127]) + struct.pack(">Q", n)
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if mask else payload
    return first + length + mask + body


def websocket_seeds():
    """Mode byte 1: text messages cut at 0xFF; mode byte 0: raw frames."""
    query = b'{"type":"query","id":"1","query":"RETURN 1 AS x"}'
    messages = {
        "query": query,
        "two_messages": query + b"\xff" + b'{"type":"query","id":"2","query":"MATCH (n) RETURN n '
                        b'LIMIT 2","parameters":{"a":[1,2],"m":{"k":"v"}}}',
        "write": b'{"type":"query","id":"w","query":"CREATE (n:W {v: $v}) RETURN n","parameters":{"v":1}}',
        "statement_error": b'{"type":"query","id":"e","query":"RETURN 1 +"}',
        "bad_json": b'{"type":',
        "unknown_type": b'{"type":"ping","id":"p"}',
        "deep_params_126": b'{"type":"query","id":"d","query":"RETURN $p AS p","parameters":{"p":' +
                           b"[" * 125 + b"]" * 125 + b"}}",
        "deep_params_200": b'{"type":"query","id":"d","query":"RETURN $p AS p","parameters":{"p":' +
                           b"[" * 200 + b"]" * 200 + b"}}",
    }
    seeds = {name: b"\x01" + data for name, data in messages.items()}
    seeds["raw_text"] = b"\x00" + ws_frame(query)
    seeds["raw_fragmented"] = b"\x00" + ws_frame(query[:10], fin=False) + ws_frame(b"", 9) + \
        ws_frame(query[10:], opcode=0)
    seeds["raw_ping_close"] = b"\x00" + ws_frame(b"hi", 9) + ws_frame(struct.pack(">H", 1000), 8)
    seeds["raw_unmasked"] = b"\x00" + ws_frame(query, mask=b"")
    seeds["raw_binary"] = b"\x00" + ws_frame(b"\x00\x01", 2)
    seeds["raw_huge_length"] = b"\x00\x81\xff" + b"\x7f" * 8 + b"\x00\x00\x00\x00"
    return seeds


def pb_varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def pb_ld(field, body):
    return pb_varint((field << 3) | 2) + pb_varint(len(body)) + body


def pb_padded(v, size):
    """A varint of `v` written in `size` bytes (a valid encoding that no encoder writes)."""
    out = b""
    for _ in range(size - 1):
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def grpc_transport_seeds():
    """HTTP/2 frames after the connection preface, as a client of the gRPC listener sends them."""
    import zlib

    def frame(kind, flags, stream, payload):
        return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

    def literal(name, value, indexing=False):
        def length(n):
            return bytes([n]) if n < 127 else bytes([127]) + bytes(_hpack_rest(n - 127))
        return (b"\x40" if indexing else b"\x00") + length(len(name)) + name + length(len(value)) + value

    def _hpack_rest(n):
        out = []
        while n >= 128:
            out.append((n % 128) + 128)
            n //= 128
        out.append(n)
        return out

    def head(method, extra=b"", indexing=False):
        fields = [(b":method", b"POST"), (b":scheme", b"http"), (b":path", b"/lumivale.v1.LumivaleService/" + method),
                  (b":authority", b"x"), (b"content-type", b"application/grpc"), (b"te", b"trailers")]
        return b"".join(literal(n, v, indexing) for n, v in fields) + extra

    def message(body, flag=0):
        return bytes([flag]) + struct.pack(">I", len(body)) + body

    settings = frame(4, 0, 0, b"")
    query = message(pb_ld(1, b"RETURN 1"))
    gz = literal(b"grpc-encoding", b"gzip")
    seeds = {
        "return_one": settings + frame(1, 4, 1, head(b"ExecuteQuery")) + frame(0, 1, 1, query),
        "prefix_flood": settings + b"".join(
            frame(1, 4, 1 + 2 * i, head(b"ExecuteQuery")) + frame(0, 0, 1 + 2 * i, b"\x00\x08\x00\x00\x00")
            for i in range(20)),
        "hpack_references": settings + frame(1, 5, 1, head(b"ExecuteQuery", literal(b"x-filler", b"f" * 3000, True)
                                                          + bytes([0x80 | 62]) * 2000)),
        "gzip_message": settings + frame(1, 4, 1, head(b"ExecuteQuery", gz))
        + frame(0, 1, 1, message(zlib.compress(pb_ld(1, b"RETURN 1"), wbits=31), 1)),
        "gzip_bomb": settings + frame(1, 4, 1, head(b"ExecuteQuery", gz))
        + frame(0, 1, 1, message(zlib.compress(b"\x00" * (4 << 20), 9, 31), 1)),
        "compressed_flag_plain": settings + frame(1, 4, 1, head(b"ExecuteQuery")) + frame(0, 1, 1, message(b"x", 1)),
        "bad_flag": settings + frame(1, 4, 1, head(b"GetNodeCount")) + frame(0, 1, 1, message(b"", 2)),
        "channel_two_requests": settings + frame(1, 4, 1, head(b"QueryChannel"))
        + frame(0, 0, 1, message(pb_varint(1 << 3) + b"\x01" + pb_ld(2, b"RETURN 1")))
        + frame(0, 1, 1, message(pb_varint(1 << 3) + b"\x02" + pb_ld(2, b"UNWIND range(1, 3) AS x RETURN x"))),
        "split_message": settings + frame(1, 4, 1, head(b"ExecuteQuery")) + frame(0, 0, 1, query[:3])
        + frame(0, 0, 1, query[3:7]) + frame(0, 1, 1, query[7:]),
        "reset_mid_message": settings + frame(1, 4, 1, head(b"ExecuteQuery")) + frame(0, 0, 1, query[:6])
        + frame(3, 0, 1, struct.pack(">I", 8)),
    }
    return seeds


def grpc_seeds():
    """First byte: the method's index among the service's methods; then its request message."""
    def param(name, value):
        return pb_ld(2, pb_ld(1, name) + pb_ld(2, value))

    def nested_list(levels):
        value = b""  # a null Value
        for _ in range(levels):
            value = pb_ld(6, pb_ld(1, value))  # Value.list_value holding one Value
        return value

    # A parameter entry x = 7 whose value's key and length take six bytes each.
    padded_entry = pb_ld(1, b"x") + pb_padded((2 << 3) | 2, 6) + pb_padded(2, 6) + pb_varint(3 << 3) + b"\x07"
    return {
        "execute_query": b"\x00" + pb_ld(1, b"RETURN $x") + param(b"x", pb_varint(3 << 3) + pb_varint(7)),
        "execute_query_values": b"\x00" + pb_ld(1, b"RETURN 1") +
                                param(b"s", pb_ld(5, b"text")) + param(b"l", nested_list(3)) +
                                pb_ld(4, b"neo4j") + pb_ld(5, b"bookmark"),
        "get_node": b"\x02" + pb_varint(1 << 3) + pb_varint(1),
        "wrong_wire_type": b"\x03" + pb_ld(1, b"x"),
        "truncated": b"\x00" + pb_varint((1 << 3) | 2) + pb_varint(50) + b"abc",
        "empty_request": b"\x0d",
        "deep_49": b"\x00" + param(b"p", nested_list(49)),
        "deep_60": b"\x00" + param(b"p", nested_list(60)),
        "group_deep": b"\x00" + pb_varint((15 << 3) | 3) * 120 + pb_varint((15 << 3) | 4) * 120,
        # Keys and lengths in more than five bytes: valid, and protobuf must be shown them short.
        "overlong_key": b"\x0b" + pb_padded((0x3FFFFF3 << 3) | 2, 6) + b"\x00",
        "overlong_lengths": b"\x00" + pb_padded((1 << 3) | 2, 7) + pb_padded(9, 10) + b"RETURN $x" +
                            pb_padded(2 << 3, 6) + pb_padded(len(padded_entry), 8) + padded_entry,
    }


def graphml_seeds():
    return {
        "graph": b'<graphml><graph><node id="a"><data key="labels">:A:B</data><data key="k">1</data>'
                 b'</node><node id="b"/><edge source="a" target="b" label="L"><data key="w">2</data>'
                 b"</edge></graph></graphml>",
        "edge_first": b'<graphml><edge source="a" target="b"/><node id="a"/><node id="b"/></graphml>',
        "entities": b'<graphml><node id="x&amp;y"><data key="k">a &lt; b &#65;</data></node></graphml>',
        "mismatch": b'<graphml><node id="a"></edge></graphml>',
        "deep_1000": b"<graphml>" + b"<a>" * 999 + b"</a>" * 999 + b"</graphml>",
        "deep_1001": b"<graphml>" + b"<a>" * 1000 + b"</a>" * 1000 + b"</graphml>",
    }


def jsonl_seeds():
    return {
        "graph": b'{"type":"node","id":"1","labels":["A"],"properties":{"k":1,"l":[1,2],"m":{"a":true}}}\n'
                 b'{"type":"node","id":"2","properties":{"s":"x"}}\n'
                 b'{"type":"relationship","label":"K","start":{"id":"1"},"end":{"id":"2"},'
                 b'"properties":{"w":1.5}}\n',
        "blank_lines": b'\r\n  \n{"type":"node","id":"a"}\r\n\n',
        "unknown_end": b'{"type":"relationship","start":{"id":"x"},"end":{"id":"y"}}\n',
        "bad_line": b'{"type":"node"}\n{"type":\n',
        "point": b'{"type":"node","id":"p","properties":{"p":{"x":1.0,"y":2.0,"srid":7203}}}\n',
        "deep_126": b'{"type":"node","id":"d","properties":{"k":' + b"[" * 125 + b"1" + b"]" * 125 + b"}}\n",
        "deep_200": b'{"type":"node","id":"d","properties":{"k":' + b"[" * 200 + b"1" + b"]" * 200 + b"}}\n",
    }


def mcp_seeds():
    def call(tool, arguments):
        return (b'{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"' + tool +
                b'","arguments":' + arguments + b"}}")

    return {
        "initialize": b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":'
                      b'"2025-11-25","capabilities":{},"clientInfo":{"name":"f","version":"1"}}}',
        "tools_list": b'{"jsonrpc":"2.0","id":"a","method":"tools/list"}',
        "positional": b'["2.0", 7, "ping"]',
        "notification": b'{"jsonrpc":"2.0","method":"notifications/initialized"}',
        "read_query": call(b"query", b'{"cypher":"MATCH (n) RETURN n LIMIT 2"}'),
        "search_nodes": call(b"search_nodes", b'{"label":"N","property":"a`b","value":"x"}'),
        "schema": call(b"schema", b"{}"),
        "shortest_path": call(b"shortest_path", b'{"from_id":0,"to_id":1,"max_depth":3}'),
        "duplicate_field": b'{"jsonrpc":"2.0","jsonrpc":"2.0","method":"ping"}',
        "wrong_version": b'{"jsonrpc":"1.0","id":null,"method":"ping"}',
        "bad_json": b'{"jsonrpc":"2.0","id":1,',
        "deep_params_126": b'{"jsonrpc":"2.0","id":1,"method":"ping","params":' + b"[" * 126 + b"]" * 126 + b"}",
        "deep_params_200": b'{"jsonrpc":"2.0","id":1,"method":"ping","params":' + b"[" * 200 + b"]" * 200 + b"}",
        "deep_id": b'{"jsonrpc":"2.0","method":"ping","id":' + b"{\"a\":" * 120 + b"1" + b"}" * 120 + b"}",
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

    xmls = {
        "map": b'<?xml version="1.0"?>\n<r a="1" b="x&amp;y"><b>x</b>world<c/><b k="2">y</b></r>',
        "graphml": b'<graphml><graph><node id="n0"><data key="labels">:A:B</data></node>'
                   b'<edge source="n0" target="n0"><data key="label">T</data></edge></graph></graphml>',
        "references": b"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x20AC;&bad;</a>",
        "constructs": b"<!DOCTYPE a><!-- c --><a><![CDATA[raw]]><?pi x?> t </a>",
        "mismatch": b"<a><b></a>",
        "deep": b"<e>" * 200 + b"</e>" * 200,
        "deep_1001": b"<e>" * 1001 + b"</e>" * 1001,
        "duplicate": b'<a k="1" k="2"/>',
    }
    for name, doc in xmls.items():
        write("fuzz_xml", name, doc)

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
    for name, data in bolt_server_seeds().items():
        write("fuzz_cli_bolt", name, data)
    shell_scripts = {
        "plain": b"MATCH (n) RETURN n;\nCREATE (:A {s: 'a;b'});\n",
        "comments": b"// only a comment;\nRETURN 1; // trailing\n/* not a comment here; */ RETURN \"x\";",
        "quotes": b"RETURN 'it''s; fine', \"a \"\"b\"\";\"; RETURN 'open ; to the end",
        "blank": b" \t\n;;\n\xe2\x80\xa8;\n",
        "bad_utf8": b"RETURN '\xff';\xc3",
    }
    for name, data in shell_scripts.items():
        write("fuzz_cli_split", name, data)
    cypher_scripts = {
        "plain": b"CREATE (:A {s: 'a;b'});\nMATCH (a:A) RETURN a;\n",
        "escapes": b"RETURN 'it\\'s; ok', \"\\\"; still\"; RETURN `a;b``c`; RETURN 3",
        "comments": b"/* one; */ RETURN 1; // two;\n/* only */;\n// only\n;RETURN 2 /* open ;",
        "unicode_blank": b"\xe2\x80\xa8RETURN 1\xc2\xa0;\xe3\x80\x80;",
        "unterminated_name": b"RETURN 1; RETURN `open ; name",
    }
    for name, data in cypher_scripts.items():
        write("fuzz_cypher_split", name, data)
    editor_inputs = {
        "history_v2": b"\x00#V2\nMATCH (n) RETURN n;\nRETURN\\n1 AS x;\nRETURN '\\\\';\n",
        "history_literal": b"\x00no mark\nRETURN 'a\\qb';\nends with \\",
        "history_crlf": b"\x00#V2\r\nRETURN 1;\r\n\r\n",
        "keys_plain": b"\x01match (n) return n;\r",
        "keys_sequences": b"\x01\x1b[A\x1b[B\x1b[C\x1b[D\x1bOH\x1bOF\x1b[3~\x1b[1;5C\x1bb\x1bf\x01\x05\x0b\x15\x17\x19\x12\x7f\x08\t\r",
        "keys_lone_escape": b"\x01\x1b\xff\x1b[\xff\x1b[1;\xffx",
        "keys_utf8": b"\x01\xc3\xa9e\xcc\x81\xf0\x9f\x98\x80\xe2\x82\xff\xc3",
    }
    for name, data in editor_inputs.items():
        write("fuzz_cli_editor", name, data)
    for name, data in http_seeds().items():
        write("fuzz_http", name, data)
    for target, seeds in (("fuzz_websocket", websocket_seeds()), ("fuzz_grpc_wire", grpc_seeds()),
                          ("fuzz_http2_session", http2_session_seeds()),
                          ("fuzz_grpc_transport", grpc_transport_seeds()),
                          ("fuzz_graphml", graphml_seeds()), ("fuzz_jsonl", jsonl_seeds()),
                          ("fuzz_mcp", mcp_seeds())):
        for name, data in seeds.items():
            write(target, name, data)
    for name, text in configs.items():
        write("fuzz_config", name, text)
    with open(os.path.join(HERE, "..", "..", "lumivale.example.toml"), "rb") as f:
        write("fuzz_config", "example", f.read())


if __name__ == "__main__":
    sys.exit(main())
