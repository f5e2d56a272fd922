// Opens COUNT keep-alive connections to an HTTP MCP endpoint on loopback,
// sends one ping on each and reads its answer, then holds them all open and
// idle for HOLD_SECONDS (at most 50: the server closes connections idle for
// 60 s), and exits. Prints "held N" once all are open and answered, and
// "failed N" for those that were not (refused, closed or not answered within
// 20 s). At most 512 connections are being opened at any moment. Not a test.
// Usage: node hold_connections.mjs URL COUNT HOLD_SECONDS
import net from 'node:net';

const [url, countText, holdText] = process.argv.slice(2);
const { hostname, port, pathname } = new URL(url);
const count = Math.min(Number(countText), 100000);
const holdSeconds = Math.min(Number(holdText), 50);
if (!['127.0.0.1', '[::1]', 'localhost'].includes(hostname) || !(count > 0) || !(holdSeconds > 0)) {
  console.error('usage: node hold_connections.mjs http://127.0.0.1:PORT/mcp COUNT HOLD_SECONDS');
  process.exit(2);
}
const body = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
const request = `POST ${pathname} HTTP/1.1\r\nHost: ${hostname}:${port}\r\n` +
  'Content-Type: application/json\r\nAccept: application/json\r\n' +
  `MCP-Protocol-Version: 2025-06-18\r\nContent-Length: ${body.length}\r\n\r\n${body}`;

const sockets = [];
let failed = 0;

function openOne() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: hostname.replace(/^\[|\]$/g, ''), port: Number(port) });
    let seen = '';
    const fail = () => { socket.destroy(); failed++; resolve(); };
    const timer = setTimeout(fail, 20000);
    socket.once('connect', () => socket.write(request));
    socket.on('data', (chunk) => {
      seen += chunk;
      if (seen.length > 4096) seen = seen.slice(-4096);
      if (/^HTTP\/1\.1 200/.test(seen) && seen.includes('"result"')) {
        clearTimeout(timer);
        socket.removeAllListeners('data');
        socket.on('close', () => {});
        sockets.push(socket);
        resolve();
      }
    });
    socket.once('error', () => { clearTimeout(timer); failed++; resolve(); });
    socket.once('close', () => { if (!sockets.includes(socket)) { clearTimeout(timer); resolve(); } });
  });
}

let next = 0;
async function worker() {
  while (next < count) {
    next++;
    await openOne();
  }
}
await Promise.all(Array.from({ length: Math.min(512, count) }, worker));
const open = sockets.filter((s) => !s.destroyed).length;
console.log(`held ${open}`);
if (failed > 0 || open < count) console.log(`failed ${count - open}`);
await new Promise((r) => setTimeout(r, holdSeconds * 1000));
const still = sockets.filter((s) => !s.destroyed).length;
console.log(`still open after ${holdSeconds} s: ${still}`);
for (const s of sockets) s.destroy();
