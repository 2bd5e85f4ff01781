// What the browser tests share: Debian's chromium, headless, driven by
// playwright-core from web/node_modules; free ports on the test's own
// loopback address; the page's rows read back from its terminal.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

// The test's own loopback address (own_loopback.sh), or 127.0.0.1 by hand.
export const HOST = process.env.E2E_LOOPBACK || "127.0.0.1";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function fail(message) {
  throw new Error(message);
}

export function freePort(host = HOST) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, host, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Something listens on host:port, read from /proc so that looking does not
// take the one call a door waits for.
export function listening(port, host = HOST) {
  const want = host.split(".").map(Number).reverse()
    .map((b) => b.toString(16).padStart(2, "0")).join("").toUpperCase() + ":" +
    port.toString(16).padStart(4, "0").toUpperCase();
  for (const line of fs.readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[1] === want && f[3] === "0A") return true;
  }
  return false;
}

// Waits up to `ms` for `check` (maybe async) to give something truthy.
export async function waitFor(check, what, ms, step = 50) {
  const deadline = Date.now() + ms;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() >= deadline) fail(`${what}: not within ${ms} ms`);
    await sleep(step);
  }
}

function whichChromium() {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, "chromium");
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  fail("no chromium on PATH (Debian's package chromium)");
}

// A headless Chromium on a profile of its own; close() ends it and removes
// the profile. `options` go to its context (ignoreHTTPSErrors for a test's
// own certificate).
export async function launch(source, viewport = { width: 900, height: 560 }, options = {}) {
  const require = createRequire(path.resolve(source, "web", "package.json"));
  const { chromium } = require("playwright-core");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vuffel-chromium."));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: whichChromium(),
      headless: true,
      viewport,
      deviceScaleFactor: 1,
      ...options,
      args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The page's 25 rows as text, right ends trimmed (a rubbed-out character
// leaves a space the row's text keeps).
export async function rows(page) {
  return (await page.evaluate(() => (window.vuffel ? window.vuffel.rows() : []))).map((r) => r.trimEnd());
}

export async function waitRows(page, predicate, what, ms) {
  const deadline = Date.now() + ms;
  let now = [];
  while (Date.now() < deadline) {
    now = await rows(page);
    if (predicate(now)) return now;
    await sleep(50);
  }
  fail(`${what}: not on the page within ${ms} ms; its rows:\n${now.join("\n")}`);
}

// The rows once they have held still for half a second.
export async function stillRows(page) {
  let last = "";
  for (let still = 0; still < 10;) {
    await sleep(50);
    const now = (await rows(page)).join("\n");
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return last.split("\n");
}

// The opening screen once its greeting is typed (a row ending in "!" after
// the interruption and a blank row) and the screen holds still.
export async function openingRows(page, what, ms) {
  await waitRows(page, (r) => /för en pratstund:\n\n[^\n]+!\n/.test(r.join("\n") + "\n"), what, ms);
  return stillRows(page);
}

// The sample caller's DOOR.SYS (examples/bbs) in HOME/NODE1, on COM1 for
// the door that serves the page.
export function sampleHome(source, home) {
  fs.mkdirSync(path.join(home, "NODE1"), { recursive: true });
  const lines = fs.readFileSync(path.join(source, "examples", "bbs", "NODE1", "DOOR.SYS"), "latin1").split("\r\n");
  lines[0] = "COM1:";
  fs.writeFileSync(path.join(home, "NODE1", "DOOR.SYS"), lines.join("\r\n"), "latin1");
}

// After the caller's EXIT: the door's exit code (`exited` gives it) within
// `ms`, and the page saying that the call has ended.
export async function endedByExit(page, exited, ms) {
  const code = await Promise.race([exited, sleep(ms).then(() => null)]);
  if (code === null) fail(`the door did not end within ${ms} ms of EXIT`);
  await page.waitForFunction(() => window.vuffel.status() === "The call has ended.", null, { timeout: 2000 })
    .catch(() => fail("the page does not say the call has ended"));
  return code;
}

// The dog's answers (tests/e2e/data/answers.txt) with the caller's name in.
export function answers(source, name) {
  const text = fs.readFileSync(path.join(source, "tests", "e2e", "data", "answers.txt"), "utf8");
  const out = [];
  for (const line of text.split("\n")) {
    const m = /^([0-9]+) "(.*)"$/.exec(line);
    if (m && m[2].trim() !== "") out.push(m[2].replace("{name}", name).trimEnd());
  }
  return out;
}
