#!/usr/bin/env bash
# lumivale-cli against a real lumivale-server on loopback, from outside: statements, output forms,
# plans, transactions, failures, log-on, TLS with certificates made here, and connect errors.
set -u
cli="$1"
server="$2"
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp" || exit 1

# Starts a server with the extra options on $LISTEN (default 127.0.0.1:0); its Bolt port lands in
# $port.
start_server() {
  local log="srv$((${#pids[@]})).log"
  NO_COLOR=1 "$server" --data "d${#pids[@]}" --listen "${LISTEN:-127.0.0.1:0}" --http-listen none \
    --grpc-listen none "$@" >"$log" 2>&1 &
  pids+=($!)
  port=""
  for _ in $(seq 1 300); do
    port=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -oP '^\s*Bolt\s+\S*:\K\d+' | head -1)
    [ -n "$port" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || fail "server did not start: $(cat "$log")"
    sleep 0.1
  done
  fail "server printed no Bolt port: $(cat "$log")"
}

run() { "$cli" "$@" >out 2>err; rc=$?; }
expect() {  # status, label, expected standard output; standard error must be empty
  [ "$rc" -eq "$1" ] || fail "$2: status $rc (out: $(cat out) err: $(cat err))"
  [ "$(cat out)" = "$3" ] || fail "$2: stdout was:
$(cat out)"
  [ ! -s err ] || fail "$2: stderr was: $(cat err)"
}
expect_err() {  # status, label, text that standard error starts with
  [ "$rc" -eq "$1" ] || fail "$2: status $rc (err: $(cat err))"
  case "$(cat err)" in "$3"*) ;; *) fail "$2: stderr was: $(cat err)" ;; esac
}

start_server
P=$port
url="bolt://127.0.0.1:$P"

run -b "$url" 'CREATE (:Q {v: 1})'
expect 0 "create" "1 nodes created, 1 properties set, 1 labels added"
# No scheme: the value is the address itself.
run -b "127.0.0.1:$P" --format json 'MATCH (q:Q) RETURN q.v AS v'
expect 0 "json" '{"v":1}'
run -b "$url" --format csv 'UNWIND [1, 2] AS i RETURN i, "x" + i AS s'
expect 0 "csv" 'i,s
1,x1
2,x2'
run -b "$url" 'EXPLAIN MATCH (n) RETURN n'
[ "$rc" -eq 0 ] && grep -q '^Query Plan:$' out && grep -q 'AllNodesScan' out || fail "explain: $(cat out err)"
# Values of every kind come back as in embedded mode.
run -b "$url" --format json 'MATCH (q:Q) RETURN q, [1, 2.5, "a", null, true] AS l, {k: 1} AS m'
expect 0 "structured" '{"l":[1,2.5,"a",null,true],"m":{"k":1},"q":{"_id":0,"_labels":["Q"],"_properties":{"v":"Int(1)"}}}'

# Large results: many answers read over many socket reads, every node converted.
run -b "$url" 'UNWIND range(1, 5000) AS i CREATE (:Many {i: i, name: "n" + i})'
expect 0 "many nodes" "5000 nodes created, 10000 properties set, 5000 labels added"
"$cli" -b "$url" --format csv 'MATCH (m:Many) RETURN m, m.i AS i ORDER BY i' >out 2>err
rc=$?
[ "$rc" -eq 0 ] && [ ! -s err ] && [ "$(wc -l <out)" -eq 5001 ] && [ "$(tail -1 out | cut -d, -f2- | tail -c 5)" = "5000" ] ||
  fail "many nodes read back: $rc $(head -2 out) $(tail -1 out) $(cat err)"
run -b "$url" 'MATCH (m:Many) DELETE m'
expect 0 "many nodes deleted" "5000 nodes deleted"

# Explicit transactions.
run -b "$url" 'BEGIN; CREATE (:T); COMMIT'
expect 0 "commit" "Transaction started.
1 nodes created, 1 labels added
Transaction committed."
run -b "$url" 'BEGIN; CREATE (:T2); ROLLBACK'
expect 0 "rollback" "Transaction started.
1 nodes created, 1 labels added
Transaction rolled back."
run -b "$url" --format csv 'MATCH (t:T) RETURN count(t) AS c'
expect 0 "committed node" 'c
1'
run -b "$url" --format csv 'MATCH (t:T2) RETURN count(t) AS c'
expect 0 "rolled-back node" 'c
0'

# A failing statement stops the run (status 0) with the server's code and message.
run -b "$url" 'RETURN nope'
[ "$rc" -eq 0 ] || fail "failed statement: status $rc"
grep -q '^ERROR: RUN failed: Neo.ClientError.Statement.SyntaxError: .*nope' err || fail "run failed: $(cat err)"
# A database chosen with -d goes with every statement; the server names an unknown one.
run -b "$url" -d nosuch 'RETURN 1'
grep -q "^ERROR: RUN failed: .*nosuch" err || fail "unknown database: $(cat out err)"
run -b "$url" -d lumivale --format csv 'RETURN 1 AS one'
expect 0 "chosen database" 'one
1'
# Piped input: two statements over one connection.
printf 'CREATE (:P);\nMATCH (p:P) RETURN count(p) AS c;\n' | "$cli" -b "$url" --format csv >out 2>err
rc=$?
expect 0 "piped" '1 nodes created, 1 labels added
c
1'

# Connect errors end the program with status 1.
run -b bolt://localhost 'RETURN 1'
expect_err 1 "no port" "Failed to connect to bolt://localhost: I/O error: invalid socket address"
run -b bolt://127.0.0.1:70000 'RETURN 1'
expect_err 1 "bad port" "Failed to connect to bolt://127.0.0.1:70000: I/O error: invalid port value"
# A port that was just free: nothing listens there.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run -b "bolt://127.0.0.1:$closed" 'RETURN 1'
expect_err 1 "closed port" "Failed to connect to bolt://127.0.0.1:$closed: I/O error: "
# TLS to a plain server: the handshake fails.
run -b "bolt+s://127.0.0.1:$P" --tls-insecure 'RETURN 1'
grep -q "Failed to connect to bolt+s://127.0.0.1:$P: protocol error: TLS handshake failed: " err &&
  [ "$rc" -eq 1 ] || fail "TLS to a plain server: $rc $(cat err)"

# Users: the right password, a wrong one, and the password from the environment.
start_server --auth admin:pw
A=$port
run -b "bolt://127.0.0.1:$A" -u admin -p pw --format csv 'RETURN 1 AS one'
expect 0 "log-on" 'one
1'
run -b "bolt://127.0.0.1:$A" -u admin -p bad 'RETURN 1'
expect_err 1 "wrong password" "Failed to connect to bolt://127.0.0.1:$A: LOGON failed: "
[ ! -s out ] || fail "wrong password printed: $(cat out)"
LUMIVALE_PASSWORD=pw "$cli" -b "bolt://127.0.0.1:$A" -u admin --format csv 'RETURN 1 AS one' >out 2>err
rc=$?
expect 0 "password from the environment" 'one
1'
run -b "bolt://127.0.0.1:$A" 'RETURN 1'
expect_err 1 "no credentials" "Failed to connect to bolt://127.0.0.1:$A: LOGON failed: "

# TLS: a test CA, a server certificate for IP 127.0.0.1 and DNS localhost, one for localhost only.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null ||
  fail "CA"
make_cert() {  # name, subjectAltName
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null &&
    printf 'subjectAltName=%s\n' "$2" >"$1.ext" &&
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null || fail "certificate $1"
}
make_cert ip "IP:127.0.0.1,DNS:localhost"
make_cert named "DNS:localhost"
make_cert ip6 "IP:::1"

start_server --tls-cert ip.pem --tls-key ip.key
T=$port
run -b "bolt+s://127.0.0.1:$T" 'RETURN 1'
expect_err 1 "unknown CA" "Failed to connect to bolt+s://127.0.0.1:$T: protocol error: TLS handshake failed: "
run -b "bolt+s://127.0.0.1:$T" --tls-insecure --format csv 'RETURN 1 AS one'
[ "$rc" -eq 0 ] && [ "$(cat out)" = 'one
1' ] || fail "insecure: $rc $(cat out err)"
[ "$(cat err)" = "Warning: TLS certificate verification is disabled (--tls-insecure)" ] ||
  fail "insecure warning: $(cat err)"
run -b "bolt+s://127.0.0.1:$T" --tls-ca ca.pem --format csv 'RETURN 1 AS one'
expect 0 "trusted CA" 'one
1'
# The insecure switch on a plain address changes nothing and warns of nothing.
run -b "$url" --tls-insecure --format csv 'RETURN 1 AS one'
expect 0 "insecure without TLS" 'one
1'
run -b "bolt+s://127.0.0.1:$T" --tls-ca missing.pem 'RETURN 1'
expect_err 1 "missing CA file" "Failed to connect to bolt+s://127.0.0.1:$T: protocol error: TLS config error: "
echo "not a certificate" >junk.pem
run -b "bolt+s://127.0.0.1:$T" --tls-ca junk.pem 'RETURN 1'
expect_err 1 "CA file without certificate" "Failed to connect to bolt+s://127.0.0.1:$T: protocol error: TLS config error: "

start_server --tls-cert named.pem --tls-key named.key
N=$port
run -b "bolt+s://127.0.0.1:$N" --tls-ca ca.pem 'RETURN 1'
expect_err 1 "IP not in certificate" "Failed to connect to bolt+s://127.0.0.1:$N: protocol error: TLS handshake failed: "
run -b "bolt+s://localhost:$N" --tls-ca ca.pem --format csv 'RETURN 1 AS one'
expect 0 "host name in certificate" 'one
1'

# A bracketed IPv6 literal is dialled as is and checked against the certificate's IP entries:
# "localhost" in the certificate does not stand for ::1.
LISTEN="[::1]:0" start_server --tls-cert ip6.pem --tls-key ip6.key
S6=$port
run -b "bolt+s://[::1]:$S6" --tls-ca ca.pem --format csv 'RETURN 1 AS one'
expect 0 "IPv6 literal in certificate" 'one
1'
LISTEN="[::1]:0" start_server --tls-cert named.pem --tls-key named.key
N6=$port
run -b "bolt+s://[::1]:$N6" --tls-ca ca.pem 'RETURN 1'
expect_err 1 "IPv6 literal not in certificate" "Failed to connect to bolt+s://[::1]:$N6: protocol error: TLS handshake failed: "
echo PASS
