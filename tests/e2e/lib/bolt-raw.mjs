// A raw Bolt client over node:net for wire-level tests: PackStream encoding of the few values
// requests need, chunk framing, and a reader that splits received bytes into messages.
import net from 'node:net';
import tls from 'node:tls';

export const TAG = { HELLO: 0x01, GOODBYE: 0x02, RESET: 0x0f, RUN: 0x10, PULL: 0x3f, DISCARD: 0x2f,
  LOGON: 0x6a, SUCCESS: 0x70, RECORD: 0x71, IGNORED: 0x7e, FAILURE: 0x7f };

export const MAGIC = [0x60, 0x60, 0xb0, 0x17];

function header(out, tiny, small, count) {
  if (count < 16) out.push(tiny | count);
  else if (count < 256) out.push(small, count);
  else if (count < 65536) out.push(small + 1, count >> 8, count & 0xff);
  else out.push(small + 2, (count >>> 24) & 0xff, (count >> 16) & 0xff, (count >> 8) & 0xff, count & 0xff);
}

// Values: null, boolean, integer (Number or BigInt), string, arrays, plain objects, and
// {struct: tag, fields: [...]}.
export function encode(value, out = []) {
  if (value === null || value === undefined) out.push(0xc0);
  else if (value === true) out.push(0xc3);
  else if (value === false) out.push(0xc2);
  else if (typeof value === 'number' || typeof value === 'bigint') {
    const v = BigInt(value);
    if (v >= -16n && v < 128n) out.push(Number(BigInt.asUintN(8, v)));
    else {
      const b = Buffer.alloc(9);
      b[0] = 0xcb;
      b.writeBigInt64BE(v, 1);
      out.push(...b);
    }
  } else if (typeof value === 'string') {
    const bytes = Buffer.from(value, 'utf8');
    header(out, 0x80, 0xd0, bytes.length);
    out.push(...bytes);
  } else if (Array.isArray(value)) {
    header(out, 0x90, 0xd4, value.length);
    for (const v of value) encode(v, out);
  } else if (value.struct !== undefined) {
    out.push(0xb0 | value.fields.length, value.struct);
    for (const v of value.fields) encode(v, out);
  } else {
    const entries = Object.entries(value);
    header(out, 0xa0, 0xd8, entries.length);
    for (const [k, v] of entries) {
      encode(k, out);
      encode(v, out);
    }
  }
  return out;
}

// The encoded message as chunks and the end marker.
export function frame(bytes) {
  const out = [];
  for (let p = 0; p < bytes.length; p += 65535) {
    const n = Math.min(65535, bytes.length - p);
    out.push(n >> 8, n & 0xff);
    for (let i = 0; i < n; i++) out.push(bytes[p + i]);
  }
  out.push(0, 0);
  return Buffer.from(out);
}

export const message = (tag, ...fields) => frame(encode({ struct: tag, fields }));
export const hello = () => message(TAG.HELLO, { user_agent: 'e2e/1.0' });
export const logon = (auth = { scheme: 'none' }) => message(TAG.LOGON, auth);
export const run = (query, params = {}, extra = {}) => message(TAG.RUN, query, params, extra);
export const pull = (n = -1) => message(TAG.PULL, { n });

// A connection that collects everything it receives.
export class RawConnection {
  // `localAddress` picks the client's own address (127.0.0.2 makes a second loopback peer);
  // `secure` (options of tls.connect, such as { ca, servername }) speaks TLS.
  constructor(port, host = '127.0.0.1', localAddress = undefined, secure = undefined) {
    const options = { port, host, ...(localAddress ? { localAddress } : {}) };
    this.socket = secure ? tls.connect({ ...options, ...secure }) : net.connect(options);
    this.socket.setNoDelay(true);
    this.received = Buffer.alloc(0);
    this.reads = [];  // the size of each 'data' event
    this.closed = false;
    this.socket.on('data', (d) => {
      this.received = Buffer.concat([this.received, d]);
      this.reads.push(d.length);
    });
    this.socket.on('close', () => { this.closed = true; });
    this.socket.on('error', () => {});
    this.ready = new Promise((resolve, reject) => {
      this.socket.once(secure ? 'secureConnect' : 'connect', resolve);
      this.socket.once('error', reject);
    });
  }

  write(bytes) {
    return new Promise((resolve) => this.socket.write(bytes, () => resolve()));
  }

  // Resolves when `predicate()` holds, polling; rejects after `ms`.
  async until(predicate, ms = 5000, what = 'condition') {
    const end = Date.now() + ms;
    while (!predicate()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 5));
    }
  }

  async handshake(proposals = [0, 0, 8, 5]) {
    await this.ready;
    const p = [...proposals];
    while (p.length < 16) p.push(0);
    await this.write(Buffer.from([...MAGIC, ...p]));
    await this.until(() => this.received.length >= 4 || this.closed, 5000, 'handshake answer');
    const answer = [...this.received.subarray(0, 4)];
    this.received = this.received.subarray(4);
    return answer;
  }

  // Whole messages received so far (structures decoded to {tag, bytes}).
  messages() {
    const out = [];
    let p = 0;
    let current = [];
    const buf = this.received;
    while (p + 2 <= buf.length) {
      const n = buf.readUInt16BE(p);
      if (n === 0 && current.length === 0) {
        p += 2;  // an empty chunk between messages: the server's keep-alive
        continue;
      }
      if (n === 0) {
        const body = Buffer.concat(current);
        out.push({ tag: body[1], body });
        current = [];
        p += 2;
        continue;
      }
      if (p + 2 + n > buf.length) break;
      current.push(buf.subarray(p + 2, p + 2 + n));
      p += 2 + n;
    }
    return out;
  }

  async waitMessages(count, ms = 5000) {
    await this.until(() => this.messages().length >= count || this.closed, ms, `${count} messages`);
    return this.messages();
  }

  // Waits until the server closes; true when it sent no byte before closing.
  async closedWithoutBytes(ms = 5000) {
    const before = this.received.length;
    await this.until(() => this.closed, ms, 'close');
    return this.received.length === before;
  }

  async login() {
    const answer = await this.handshake();
    await this.write(Buffer.concat([hello(), logon()]));
    const m = await this.waitMessages(2);
    this.received = Buffer.alloc(0);
    this.reads = [];
    return [answer, m.map((x) => x.tag)];
  }

  end() {
    this.socket.destroy();
  }
}
