// The official TypeScript SDK's Client with its Streamable HTTP transport,
// against the built server's HTTP mode (--http 127.0.0.1:0) and the sandbox
// Open API, with a bearer key as a deployment would have it. Prints what the
// client sees for one tools/list and one call.
// Usage: node sdk_http_client_test.mjs SERVER_BINARY MOCK_BINARY TOOLS_LIST_JSON
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startSandbox, envelopeOf } from './sandbox.mjs';
import { startHttpServer } from './http_server.mjs';

const [serverBinary, mockBinary, toolsListFile] = process.argv.slice(2);
const KEY = 'sdk-http-client-test-key';
// The golden tools/list of stdio; over HTTP get_access_token is left out.
const golden = JSON.parse(readFileSync(toolsListFile, 'utf8')).result.tools
  .filter((t) => t.name !== 'get_access_token');
assert.equal(golden.length, 17, 'the golden file holds 17 tools besides get_access_token');

function connect(url, headers) {
  const client = new Client({ name: 'orvane-sdk-http-client-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  return { client, transport, done: client.connect(transport) };
}

const sandbox = await startSandbox(mockBinary);
const keysFile = path.join(sandbox.env.SOURCE_DIR, 'keys');
writeFileSync(keysFile, `# the test's key\n${KEY}\n`, { mode: 0o600 });
let server;
let client;
try {
  server = await startHttpServer(serverBinary, { ...sandbox.env, MCP_API_KEYS_FILE: keysFile });

  // Without the key the server refuses the client at initialize.
  const refused = connect(server.url, {});
  await assert.rejects(refused.done, /401|Unauthorized/i);
  await refused.client.close();

  const keyed = connect(server.url, { Authorization: `Bearer ${KEY}` });
  ({ client } = keyed);
  const { transport } = keyed;
  await keyed.done;
  assert.deepEqual(client.getServerVersion(), { name: 'Orvane MCP Server', version: '1.0.0' });
  // Stateless: no session, and tools alone (no stream for notifications).
  assert.equal(transport.sessionId, undefined);
  assert.deepEqual(Object.keys(client.getServerCapabilities()), ['tools']);
  await client.ping();

  const listed = await client.listTools();
  console.log(`tools/list as the SDK client sees it:\n${JSON.stringify(listed, null, 2)}`);
  const { tools } = listed;
  assert.deepEqual(tools.map((t) => t.name), golden.map((t) => t.name));
  for (const [i, tool] of tools.entries()) {
    assert.deepEqual(tool.inputSchema, golden[i].inputSchema, `${tool.name}: inputSchema`);
    assert.equal(tool.description, golden[i].description, `${tool.name}: description`);
    assert.ok(typeof tool.title === 'string' && tool.title.length > 0, `${tool.name}: title`);
    assert.equal(tool.annotations?.openWorldHint, true, `${tool.name}: openWorldHint`);
    const effect = tool.name.startsWith('delete_') ? 'destructiveHint'
      : tool.name.startsWith('create_') ? 'create' : 'readOnlyHint';
    if (effect === 'create') assert.equal(tool.annotations.destructiveHint, false, tool.name);
    else assert.equal(tool.annotations[effect], true, `${tool.name}: ${effect}`);
  }

  const call = await client.callTool({ name: 'get_user_info', arguments: {} });
  console.log(`tools/call get_user_info as the SDK client sees it:\n${JSON.stringify(call, null, 2)}`);
  assert.notEqual(call.isError, true);
  envelopeOf(call, 'get_user_info');

  // A piece of work made and read back through two calls.
  const audio = envelopeOf(await client.callTool({
    name: 'create_audio_task',
    arguments: { audio_man: 'sandbox-voice', speed: 1, text: { text: '你好，世界' } },
  }), 'create_audio_task');
  assert.equal(typeof audio.data.task_id, 'string');
  const state = envelopeOf(await client.callTool({
    name: 'get_audio_task_state', arguments: { task_id: audio.data.task_id },
  }), 'get_audio_task_state');
  assert.equal(state.data.id, audio.data.task_id);

  // An Open API refusal is a tool result with isError, not a protocol error;
  // get_access_token is an unknown tool over HTTP.
  const refusal = await client.callTool({ name: 'video', arguments: { id: 'no-such-video' } });
  assert.equal(refusal.isError, true, JSON.stringify(refusal));
  await assert.rejects(client.callTool({ name: 'get_access_token', arguments: {} }), /-32602|not found/);
  await client.ping();
  console.log('sdk http client test: passed');
} catch (err) {
  console.error(`sdk http client test failed: ${err.stack ?? err}\n--- server log ---\n${server?.log() ?? ''}`);
  process.exitCode = 1;
} finally {
  await client?.close();
  await server?.stopExpectingSuccess();
  await sandbox.stop();
}
