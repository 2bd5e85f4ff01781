// The page behind a TLS proxy (see web_tls.sh).
//
//   node web_tls.mjs DOOR SOURCE_DIR WORK
//
// socat is the proxy: TLS on one port of the test's loopback address (a
// certificate made for the test), plain TCP to the door's WebSocket
// listener behind it, a connection for each of the browser's. The door
// allows the proxy's https origin (VUFFEL_WS_ORIGINS), as a sysop sets it.
// Chromium opens https://HOST:PROXY/: the page connects with wss: to the
// proxy, the caller gets the opening, EXIT ends the door with exit code 0
// and the page says the call has ended.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  HOST, endedByExit, fail, freePort, launch, listening, openingRows, sampleHome, waitFor,
} from "./lib/browser.mjs";

const [door, source, work] = process.argv.slice(2);
if (!work) {
  console.error("usage: web_tls.mjs DOOR SOURCE_DIR WORK");
  process.exit(2);
}
const home = path.join(work, "home");
sampleHome(source, home);

const key = path.join(work, "key.pem"), cert = path.join(work, "cert.pem"), pem = path.join(work, "proxy.pem");
const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout", key,
  "-out", cert, "-subj", `/CN=${HOST}`, "-addext", `subjectAltName=IP:${HOST}`], { encoding: "utf8" });
if (made.status !== 0) fail(`openssl could not make the certificate: ${made.stderr}`);
fs.writeFileSync(pem, fs.readFileSync(cert, "utf8") + fs.readFileSync(key, "utf8"));

const doorPort = await freePort();
const proxyPort = await freePort();
const origin = `https://${HOST}:${proxyPort}`;
const stderrPath = path.join(work, "stderr");
const child = spawn(door, ["/N1"], {
  env: { ...process.env, VUFFEL_COM1: `listen:${HOST}:${doorPort},ws`, VIRVELIN: "C:\\", VUFFEL_DRIVE_C: home,
         VUFFEL_WS_ORIGINS: origin },
  stdio: ["ignore", "ignore", fs.openSync(stderrPath, "a")],
});
const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? 128 : code)));
const proxy = spawn("socat", [`OPENSSL-LISTEN:${proxyPort},bind=${HOST},reuseaddr,fork,cert=${pem},verify=0`,
                              `TCP:${HOST}:${doorPort}`],
                    { stdio: ["ignore", "ignore", fs.openSync(path.join(work, "socat.err"), "a")] });
let browser;
let code = null;
try {
  await waitFor(() => (listening(doorPort) && listening(proxyPort)) || child.exitCode !== null ||
                      proxy.exitCode !== null, "the door's and the proxy's listeners", 5000);
  if (child.exitCode !== null) fail(`the door ended with ${child.exitCode} before it listened`);
  if (proxy.exitCode !== null) fail(`socat ended with ${proxy.exitCode}: ${fs.readFileSync(path.join(work, "socat.err"), "utf8")}`);
  browser = await launch(source, undefined, { ignoreHTTPSErrors: true });
  const page = browser.context.pages()[0] || (await browser.context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${origin}/`);
  await openingRows(page, "the opening through the proxy", 30000);
  const status = await page.evaluate(() => window.vuffel.status());
  if (status !== `Connected to wss://${HOST}:${proxyPort}/`) fail(`the page on https says "${status}", not wss:`);
  console.log(`web_tls: ${status}`);
  await page.keyboard.type("EXIT", { delay: 20 });
  await page.keyboard.press("Enter");
  code = await endedByExit(page, exited, 5000);
  if (errors.length) fail(`errors on the page: ${errors.join("; ")}`);
} finally {
  if (browser) await browser.close();
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  proxy.kill("SIGTERM");
}
if (code !== 0) fail(`the door's exit code is ${code}, not 0`);
const stderrText = fs.readFileSync(stderrPath, "latin1");
if (/Sanitizer|runtime error/.test(stderrText)) fail(`sanitizer report: ${stderrText.slice(0, 2000)}`);
console.log("web_tls: 1 passed, 0 failed");
