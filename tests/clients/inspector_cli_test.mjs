// The MCP Inspector CLI, as a user would run it, against the built server and
// the sandbox Open API. Its launcher drops a "--" separator, so its entry
// script is run with node directly: server command first, options after it.
// Usage: node inspector_cli_test.mjs SERVER_BINARY MOCK_BINARY TOOLS_LIST_JSON
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { promisify } from 'node:util';
import { startSandbox, envelopeOf, goldenToolNames } from './sandbox.mjs';

const [serverBinary, mockBinary, toolsListFile] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const cliEntry = path.join(
  path.dirname(require.resolve('@modelcontextprotocol/inspector-cli/package.json')), 'build', 'index.js');

async function inspect(env, ...options) {
  // The CLI finds its own package.json relative to the working folder.
  const { stdout } = await promisify(execFile)(process.execPath, [cliEntry, serverBinary, ...options], {
    cwd: path.dirname(cliEntry),
    env: { ...process.env, ...env }, timeout: 60000,
  });
  return JSON.parse(stdout);
}

const sandbox = await startSandbox(mockBinary);
try {
  const listed = await inspect(sandbox.env, '--method', 'tools/list');
  assert.deepEqual(listed.tools.map((t) => t.name), goldenToolNames(toolsListFile));
  assert.ok(listed.tools.some((t) => t.name === 'font_List'));

  // Arguments are read as JSON: '"x"' is a string, 1 a number, {...} an object.
  const created = await inspect(sandbox.env, '--method', 'tools/call', '--tool-name', 'create_audio_task',
                                '--tool-arg', 'audio_man="sandbox-voice"', 'speed=1', 'text={"text":"你好"}');
  const taskId = envelopeOf(created, 'create_audio_task').data.task_id;
  assert.equal(typeof taskId, 'string');
  const state = await inspect(sandbox.env, '--method', 'tools/call', '--tool-name', 'get_audio_task_state',
                              '--tool-arg', `task_id=${JSON.stringify(taskId)}`);
  assert.equal(envelopeOf(state, 'get_audio_task_state').data.id, taskId);

  const persons = await inspect(sandbox.env, '--method', 'tools/call', '--tool-name', 'list_common_dp');
  assert.ok(Array.isArray(envelopeOf(persons, 'list_common_dp').data.list));

  const level = await inspect(sandbox.env, '--method', 'logging/setLevel', '--log-level', 'debug');
  assert.deepEqual(level, {});
  console.log('inspector cli test: passed');
} catch (err) {
  console.error(`inspector cli test failed: ${err.stack ?? err}\n${err.stderr ?? ''}`);
  process.exitCode = 1;
} finally {
  await sandbox.stop();
}
