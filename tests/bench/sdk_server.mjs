// The comparison server of the HTTP benchmarks (scripts/bench-http.sh): the
// official TypeScript SDK's McpServer over its Streamable HTTP transport in
// the stateless JSON mode (no session id, JSON answers), with one tool,
// get_user_info, that forwards as orvane-mcp-server does: GET
// /open/v1/user_info on the Open API with the access_token header, the token
// fetched once at start, the reply body as the one text item. A new server
// and transport per request, as the SDK's stateless examples do. Not a test.
// Usage: node sdk_server.mjs UPSTREAM_URL (e.g. http://127.0.0.1:8012)
// Prints "listening on http://127.0.0.1:PORT/mcp" once it listens (a free
// port); serves until SIGTERM or SIGINT.
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The SDK pinned for the client tests.
const clients = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'clients', 'package.json');
const require = createRequire(clients);
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');

const upstream = process.argv[2];
if (!upstream) {
  console.error('usage: node sdk_server.mjs UPSTREAM_URL');
  process.exit(2);
}
const MAX_BODY = 16 << 20;

const tokenReply = await fetch(`${upstream}/open/v1/access_token`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ app_id: 'bench', app_secret: 'bench' }),
});
const token = (await tokenReply.json()).data?.access_token;
if (!token) throw new Error('no token from the upstream');

function makeServer() {
  const server = new McpServer({ name: 'sdk-bench-server', version: '1.0.0' });
  server.registerTool('get_user_info', { description: '获取用户信息' }, async () => {
    const reply = await fetch(`${upstream}/open/v1/user_info`, { headers: { access_token: token } });
    const text = await reply.text();
    let code = -1;
    try { code = JSON.parse(text).code; } catch { /* not an envelope */ }
    return { content: [{ type: 'text', text }], isError: code !== 0 };
  });
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) { reject(new Error('body too large')); req.destroy(); return; }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const front = http.createServer(async (req, res) => {
  if (req.url !== '/mcp' || req.method !== 'POST') {
    res.writeHead(req.url === '/mcp' ? 405 : 404).end();
    return;
  }
  try {
    const body = JSON.parse(await readBody(req));
    const server = makeServer();
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: undefined, enableJsonResponse: true,
    });
    res.on('close', () => { transport.close(); server.close(); });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  } catch (err) {
    if (!res.headersSent) res.writeHead(400, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32700, message: String(err) } }));
  }
});
front.keepAliveTimeout = 65000;
front.headersTimeout = 70000;
front.listen(0, '127.0.0.1', () => {
  console.log(`listening on http://127.0.0.1:${front.address().port}/mcp`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
