// Starts the sandbox Open API on 127.0.0.1:8012 (where ENV=local points the
// server) and gives the environment that runs the server against it; reads
// the tool names from the golden tools/list answer.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const APP_ID = 'client-test-app';
export const APP_SECRET = 'client-test-secret';

// The names of the tools, in the order of the golden tools/list answer in
// |toolsListFile| (tests/data/tools_list.json).
export function goldenToolNames(toolsListFile) {
  const names = JSON.parse(readFileSync(toolsListFile, 'utf8')).result.tools.map((t) => t.name);
  if (names.length === 0) throw new Error(`${toolsListFile} lists no tools`);
  return names;
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function startSandbox(mockBinary) {
  if (await portOpen(8012)) throw new Error('127.0.0.1:8012 is already in use');
  const mock = spawn(mockBinary, ['--port', '8012', '--app-id', APP_ID, '--app-secret', APP_SECRET],
                     { stdio: ['ignore', 'inherit', 'inherit'] });
  let exited = false;
  mock.once('exit', () => { exited = true; });
  for (let i = 0; i < 100 && !(await portOpen(8012)); i++) {
    if (exited) throw new Error('the sandbox exited at start-up');
    await new Promise((r) => setTimeout(r, 50));
  }
  if (!(await portOpen(8012))) throw new Error('the sandbox did not start listening');
  const sourceDir = mkdtempSync(path.join(os.tmpdir(), 'orvane-client-test-'));
  return {
    env: { ENV: 'local', APP_ID, APP_SECRET, SOURCE_DIR: sourceDir },
    async stop() {
      if (!exited) {
        const done = new Promise((r) => mock.once('exit', r));
        mock.kill('SIGTERM');
        await done;
      }
      rmSync(sourceDir, { recursive: true, force: true });
    },
  };
}

// The envelope in a tool result's one text item; fails unless its code is 0.
export function envelopeOf(result, tool) {
  if (result.isError) throw new Error(`${tool} failed: ${JSON.stringify(result)}`);
  if (result.content.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`${tool}: expected one text item, got ${JSON.stringify(result.content)}`);
  }
  const envelope = JSON.parse(result.content[0].text);
  if (envelope.code !== 0) throw new Error(`${tool}: non-zero code: ${result.content[0].text}`);
  return envelope;
}
