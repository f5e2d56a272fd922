// Checks an unpacked MCP Bundle the way a desktop client on Linux uses it:
// reads its manifest.json, resolves the server's command, arguments and
// environment for this platform with a user's settings filled in (by the
// pinned @anthropic-ai/mcpb package's own substitution), starts the server,
// sends initialize and expects the answer, then expects exit status 0 at the
// end of its input. Also checks that the Windows override names an x64 .exe
// inside the bundle.
//   node client-check.mjs UNPACKED_BUNDLE_DIR
// Exit status 0 when every check holds; each failure is printed.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { getMcpConfigForManifest, replaceVariables } from "@anthropic-ai/mcpb";

const kInitialize =
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",' +
  '"capabilities":{},"clientInfo":{"name":"bundle-check","version":"1"}}}';
const kInitialized =
  '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",' +
  '"capabilities":{"logging":{},"resources":{"subscribe":true,"listChanged":true},' +
  '"tools":{}},"serverInfo":{"name":"Orvane MCP Server","version":"1.0.0"}}}';
const kTimeoutMs = 10000;

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  return ok;
}

// Whether |file| starts with a PE header for x86-64 (machine 0x8664).
function isX64Exe(file) {
  const head = Buffer.alloc(4096);
  const fd = openSync(file, "r");
  const n = readSync(fd, head, 0, head.length, 0);
  if (n < 64 || head.toString("latin1", 0, 2) !== "MZ") return false;
  const pe = head.readUInt32LE(60);
  return pe + 6 <= n && head.toString("latin1", pe, pe + 4) === "PE\0\0" &&
         head.readUInt16LE(pe + 4) === 0x8664;
}

// Runs |config| as the client would: only the resolved environment, the
// protocol over pipes. Resolves with what the server answered and how it ended.
function runServer(config) {
  return new Promise((resolve) => {
    const child = spawn(config.command, config.args ?? [], {
      env: config.env ?? {},
      stdio: ["pipe", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    let firstLine = null;
    const timer = setTimeout(() => child.kill("SIGKILL"), kTimeoutMs);
    child.on("error", (e) => {
      clearTimeout(timer);
      resolve({ firstLine, code: null, err: String(e) });
    });
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const nl = out.indexOf("\n");
      if (firstLine === null && nl >= 0) {
        firstLine = out.slice(0, nl);
        child.stdin.end();  // the end of input: the server must end cleanly
      }
    });
    child.stderr.on("data", (chunk) => (err += chunk));
    child.on("close", (code) => {
      clearTimeout(timer);
      resolve({ firstLine, code, err });
    });
    child.stdin.write(kInitialize + "\n");
  });
}

const dir = path.resolve(process.argv[2] ?? "");
const manifest = JSON.parse(readFileSync(path.join(dir, "manifest.json"), "utf8"));

// A user's folders and settings: test credentials, ENV=local so nothing
// leaves the machine, the token cache folder left at its default. A client
// resolves the system folders that a default names before using it.
const home = mkdtempSync(path.join(tmpdir(), "orvane-bundle-home-"));
const systemDirs = {
  HOME: home,
  DESKTOP: path.join(home, "Desktop"),
  DOCUMENTS: path.join(home, "Documents"),
  DOWNLOADS: path.join(home, "Downloads"),
};
const userConfig = {};
for (const [key, option] of Object.entries(manifest.user_config ?? {})) {
  if (option.default !== undefined) userConfig[key] = replaceVariables(option.default, systemDirs);
}
Object.assign(userConfig, {
  APP_ID: "bundle-check-app",
  APP_SECRET: "bundle-check-secret",
  ENV: "local",
});

try {
  const config = await getMcpConfigForManifest({
    manifest,
    extensionPath: dir,
    systemDirs,
    userConfig,
    pathSeparator: path.sep,
  });
  if (check(config !== undefined, "no server configuration for these settings")) {
    const resolved = JSON.stringify(config);
    check(!resolved.includes("${"), `a variable is left unresolved: ${resolved}`);
    check(config.command === path.join(dir, manifest.server.entry_point),
          `the Linux command ${config.command} is not the entry point`);
    const env = config.env ?? {};
    check(env.APP_ID === "bundle-check-app" && env.APP_SECRET === "bundle-check-secret" &&
              env.ENV === "local",
          `the settings do not reach the environment: ${JSON.stringify(env)}`);
    check(env.SOURCE_DIR === home, `SOURCE_DIR is ${env.SOURCE_DIR}, not the default ${home}`);
    if (check(existsSync(config.command), `no ${config.command} in the bundle`)) {
      check((statSync(config.command).mode & 0o111) !== 0, `${config.command} is not executable`);
      const run = await runServer(config);
      check(run.firstLine === kInitialized, `initialize answered ${run.firstLine}\n${run.err}`);
      check(run.code === 0, `the server ended with ${run.code}\n${run.err}`);
      check(run.err.includes("start orvane mcp server !\n"), `no start line:\n${run.err}`);
      check(!run.err.includes("bundle-check-secret"), "the secret reached the log");
    }
  }

  const win32 = manifest.server.mcp_config.platform_overrides?.win32?.command;
  if (check(typeof win32 === "string", "no Windows command in the manifest")) {
    const exe = replaceVariables(win32, { __dirname: dir });
    check(existsSync(exe) && isX64Exe(exe), `the Windows command ${exe} is no x64 .exe in the bundle`);
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}

for (const f of failures) console.error(`client-check: ${f}`);
if (failures.length === 0) console.error("client-check: the unpacked bundle starts and answers initialize");
process.exit(failures.length === 0 ? 0 : 1);
