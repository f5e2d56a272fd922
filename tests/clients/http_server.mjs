// Starts the built server in its HTTP mode (--http) and gives the URL it
// serves, read from its start line "listening on http://HOST:PORT/mcp".
import { spawn } from 'node:child_process';
import net from 'node:net';

// A port that was free on 127.0.0.1 a moment ago, for a setting that must
// name the port before the server starts (MCP_ALLOWED_ORIGINS).
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Runs |serverBinary| --http |address| with |env| added to this process's
// environment; resolves once the start line names the URL, within 10 s.
// stop() sends SIGTERM and resolves with the exit status (the process is
// killed if it has not ended 35 s later: the drain takes up to 30 s);
// stopExpectingSuccess() fails the test unless that status is 0.
export async function startHttpServer(serverBinary, env, address = '127.0.0.1:0') {
  const child = spawn(serverBinary, ['--http', address], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line within 10 s:\n${log}`)), 10000);
    child.stderr.on('data', (chunk) => {
      if (log.length < 1 << 20) log += chunk;
      const found = /listening on (https?:\/\/\S+\/mcp)/.exec(log);
      if (found) { clearTimeout(timer); resolve(found[1]); }
    });
    exited.then((status) => { clearTimeout(timer); reject(new Error(`the server exited (${status}):\n${log}`)); });
  });
  return {
    url,
    log: () => log,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 35000);
      const status = await exited;
      clearTimeout(timer);
      return status;
    },
    // stop(), and a failure of the test when the server did not exit 0.
    async stopExpectingSuccess() {
      const status = await this.stop();
      if (status !== 0) {
        console.error(`the server exited with ${status} after SIGTERM`);
        process.exitCode = 1;
      }
    },
  };
}
