// The official TypeScript SDK's Client drives the built server over stdio
// against the sandbox Open API. The SDK validates every message it parses,
// so listing the tools checks each tool definition against the protocol's schema.
// Usage: node sdk_client_test.mjs SERVER_BINARY MOCK_BINARY TOOLS_LIST_JSON
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { startSandbox, envelopeOf, goldenToolNames } from './sandbox.mjs';

const [serverBinary, mockBinary, toolsListFile] = process.argv.slice(2);
const EXPECTED_TOOLS = goldenToolNames(toolsListFile);

async function pollUntilDone(client, tool, args, isDone) {
  for (let i = 0; i < 100; i++) {
    const envelope = envelopeOf(await client.callTool({ name: tool, arguments: args }), tool);
    if (isDone(envelope.data)) return envelope.data;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${tool} never reported completion`);
}

const sandbox = await startSandbox(mockBinary);
const transport = new StdioClientTransport({
  command: serverBinary, args: [], env: sandbox.env, stderr: 'pipe',
});
let serverLog = '';
transport.stderr.on('data', (chunk) => { serverLog += chunk; });
const client = new Client({ name: 'orvane-sdk-client-test', version: '1.0.0' });
try {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'Orvane MCP Server', version: '1.0.0' });
  assert.ok(client.getServerCapabilities().tools, 'tools capability announced');
  await client.ping();
  await client.setLoggingLevel('info');

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), EXPECTED_TOOLS);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.equal(tool.annotations?.destructiveHint, true, tool.name);
  }

  // Account and common tools.
  const token = await client.callTool({ name: 'get_access_token', arguments: {} });
  assert.ok(envelopeOf(token, 'get_access_token').data.access_token);
  envelopeOf(await client.callTool({ name: 'get_user_info', arguments: {} }), 'get_user_info');
  envelopeOf(await client.callTool({ name: 'font_List', arguments: {} }), 'font_List');

  // Audio tasks: create, then poll until the task is finished.
  const audio = envelopeOf(await client.callTool({
    name: 'create_audio_task',
    arguments: { audio_man: 'sandbox-voice', speed: 1, text: { text: '你好，世界' } },
  }), 'create_audio_task');
  const taskId = audio.data.task_id;
  assert.ok(taskId, JSON.stringify(audio));
  await pollUntilDone(client, 'get_audio_task_state', { task_id: taskId },
                      (data) => data.status === 3 || data.progress === 100);

  // Custom voices.
  envelopeOf(await client.callTool({ name: 'list_customised_audio', arguments: { page: 1, size: 10 } }),
             'list_customised_audio');

  // Digital persons.
  const persons = envelopeOf(await client.callTool({ name: 'list_common_dp', arguments: {} }),
                             'list_common_dp');
  envelopeOf(await client.callTool({ name: 'list_customised_person', arguments: { page: 1, size: 10 } }),
             'list_customised_person');

  // Videos: create with a public person, poll until done, find it in the list, delete it.
  const person = persons.data.list?.[0] ?? persons.data.List?.[0];
  assert.ok(person, `no public person in ${JSON.stringify(persons)}`);
  const video = envelopeOf(await client.callTool({
    name: 'create_video',
    arguments: {
      person: { id: person.id, x: 0, y: 480, width: 1080, height: 1920, figure_type: person.figures?.[0]?.type },
      audio: { type: 'tts', tts: { text: ['你好'], speed: 1, audio_man: 'sandbox-voice' } },
      screen_width: 1080,
      screen_height: 1920,
    },
  }), 'create_video');
  const videoId = video.data;
  assert.equal(typeof videoId, 'string');
  await pollUntilDone(client, 'video', { id: videoId }, (data) => data.progress === 100);
  envelopeOf(await client.callTool({ name: 'video_list', arguments: { page: 1, page_size: 10 } }),
             'video_list');
  envelopeOf(await client.callTool({ name: 'delete_video', arguments: { id: videoId } }), 'delete_video');

  // An Open API refusal reaches the client as an error, and the session goes on.
  await assert.rejects(client.callTool({ name: 'video', arguments: { id: videoId } }));
  await client.ping();
  console.log('sdk client test: passed');
} catch (err) {
  console.error(`sdk client test failed: ${err.stack ?? err}\n--- server log ---\n${serverLog}`);
  process.exitCode = 1;
} finally {
  await client.close();
  await sandbox.stop();
}
