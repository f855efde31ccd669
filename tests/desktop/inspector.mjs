// A small client of WebKit's remote inspector (enabled in the inspected process by WebKit's own
// WEBKIT_INSPECTOR_HTTP_SERVER variable), enough to run script in the window's page from a test.
// Speaks the WebSocket framing itself so that it needs nothing beyond Node's standard library.
import crypto from 'node:crypto';
import net from 'node:net';

function frame(text) {
  const payload = Buffer.from(text);
  const mask = crypto.randomBytes(4);
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x81; header[1] = 0x80 | 126; header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81; header[1] = 0x80 | 127; header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  const masked = Buffer.alloc(payload.length);
  for (let i = 0; i < payload.length; i++) masked[i] = payload[i] ^ mask[i % 4];
  return Buffer.concat([header, mask, masked]);
}

// Parses whole frames off the front of `buffer`; returns [messages, rest].
function unframe(buffer) {
  const messages = [];
  let pending = [];
  while (buffer.length >= 2) {
    const fin = (buffer[0] & 0x80) !== 0;
    const opcode = buffer[0] & 0x0f;
    let length = buffer[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (buffer.length < 4) break;
      length = buffer.readUInt16BE(2); offset = 4;
    } else if (length === 127) {
      if (buffer.length < 10) break;
      length = Number(buffer.readBigUInt64BE(2)); offset = 10;
    }
    if (buffer.length < offset + length) break;
    const payload = buffer.subarray(offset, offset + length);
    buffer = buffer.subarray(offset + length);
    if (opcode === 0x1 || opcode === 0x0) {
      pending.push(payload);
      if (fin) { messages.push(Buffer.concat(pending).toString()); pending = []; }
    }
  }
  return [messages, buffer];
}

// One page of the inspected process: connect(), then evaluate(expression) answers the value of
// the expression (awaiting it when it is a Promise).
export class PageInspector {
  constructor(hostPort) { this.hostPort = hostPort; }

  async connect(timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    let path;
    while (!path) {
      try {
        const listing = await (await fetch(`http://${this.hostPort}/`)).text();
        const match = listing.match(/ws=' \+ window\.location\.host \+ '([^']+WebPage)'/);
        if (match) path = match[1];
      } catch { /* not listening yet */ }
      if (!path) {
        if (Date.now() > deadline) throw new Error('No inspectable page appeared');
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    const [host, port] = this.hostPort.split(':');
    this.socket = net.connect(Number(port), host);
    this.waiters = new Map();
    this.nextId = 1;
    const key = crypto.randomBytes(16).toString('base64');
    await new Promise((resolve, reject) => {
      let buffer = Buffer.alloc(0);
      let upgraded = false;
      this.socket.on('error', reject);
      this.socket.on('data', (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        if (!upgraded) {
          const end = buffer.indexOf('\r\n\r\n');
          if (end < 0) return;
          const head = buffer.subarray(0, end).toString();
          if (!/^HTTP\/1\.1 101/.test(head)) { reject(new Error(`Upgrade refused: ${head}`)); return; }
          upgraded = true;
          buffer = buffer.subarray(end + 4);
        }
        let messages;
        [messages, buffer] = unframe(buffer);
        for (const text of messages) this.onMessage(JSON.parse(text), resolve);
      });
      this.socket.write(`GET ${path} HTTP/1.1\r\nHost: ${this.hostPort}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
  }

  onMessage(message, onTarget) {
    if (message.method === 'Target.targetCreated') {
      this.targetId = message.params.targetInfo.targetId;
      onTarget();
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      const waiter = this.waiters.get(inner.id);
      if (waiter) { this.waiters.delete(inner.id); waiter(inner); }
    }
  }

  send(method, params) {
    const id = this.nextId++;
    const message = JSON.stringify({ id, method, params });
    this.socket.write(frame(JSON.stringify({ id, method: 'Target.sendMessageToTarget',
      params: { targetId: this.targetId, message } })));
    return new Promise((resolve, reject) => {
      this.waiters.set(id, (answer) => answer.error
        ? reject(new Error(`${method}: ${JSON.stringify(answer.error)}`)) : resolve(answer.result));
    });
  }

  async evaluate(expression) {
    let answer = await this.send('Runtime.evaluate', { expression, returnByValue: false });
    if (answer.wasThrown) throw new Error(`${expression}: ${answer.result.description}`);
    if (answer.result.subtype === 'promise' || answer.result.className === 'Promise') {
      answer = await this.send('Runtime.awaitPromise',
        { promiseObjectId: answer.result.objectId, returnByValue: true });
      if (answer.wasThrown) throw new Error(`${expression}: ${JSON.stringify(answer.result)}`);
      return answer.result.value;
    }
    if (answer.result.objectId) {
      const byValue = await this.send('Runtime.callFunctionOn', { objectId: answer.result.objectId,
        functionDeclaration: 'function() { return this; }', returnByValue: true });
      return byValue.result.value;
    }
    return answer.result.value;
  }

  close() { this.socket?.destroy(); }
}
