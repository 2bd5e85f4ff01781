// The door as a web service in a real browser (see service_browser.sh).
//
//   node service_browser.mjs DOOR SOURCE_DIR WORK
//
// systemd-socket-activate --inetd --accept listens on the test's loopback
// address and starts a door for each connection, as examples/systemd/ does:
//   vuffel --com1=stdio,ws --caller=NAME --no-screen --log=WORK/calls.log
// Chromium opens the page: the opening; a line typed, then a reload mid-call,
// gives a new call's opening on a clean screen while the first call's door
// ends; EXIT ends the second call and the page says so. Every door (the
// page's files, each call) ends with exit code 0, the log has both calls,
// and no file but the log is written.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { HOST, answers, fail, freePort, launch, listening, openingRows, sleep, waitFor, waitRows } from "./lib/browser.mjs";

const [door, source, work] = process.argv.slice(2);
if (!work) {
  console.error("usage: service_browser.mjs DOOR SOURCE_DIR WORK");
  process.exit(2);
}
const NAME = "Anna Berg";
// The dog types a character in 150 ms, a slip and its rub-out take 450 ms.
const answerMs = Math.max(...answers(source, NAME).map((a) => a.length)) * 450 + 5000;
const home = path.join(work, "home");
fs.mkdirSync(home, { recursive: true });
const log = path.join(work, "calls.log");
const said = path.join(work, "activate.err");

// systemd-socket-activate's word on its doors: {pid: exit code or null}.
function doors() {
  const text = fs.existsSync(said) ? fs.readFileSync(said, "latin1") : "";
  const out = new Map();
  for (const m of text.matchAll(/^Spawned .* as PID ([0-9]+)\.$/gm)) out.set(m[1], null);
  for (const m of text.matchAll(/^Child ([0-9]+) died with code ([0-9]+)$/gm)) out.set(m[1], Number(m[2]));
  return out;
}
const running = () => [...doors()].filter(([, code]) => code === null).map(([pid]) => pid);
const callLog = () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter((l) => l) : []);

async function startService() {
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child = spawn("systemd-socket-activate",
      ["--inetd", "--accept", `--listen=${HOST}:${port}`,
       door, "--com1=stdio,ws", `--caller=${NAME}`, "--no-screen", `--log=${log}`],
      { cwd: home, stdio: ["ignore", "ignore", fs.openSync(said, "a")] });
    let gone = false;
    child.on("exit", () => { gone = true; });
    for (let i = 0; i < 100 && !gone; i++) {
      if (listening(port)) return { child, port };
      await sleep(50);
    }
    if (!gone) child.kill("SIGKILL");
  }
  fail("systemd-socket-activate never listened on a free port");
}

const { child, port } = await startService();
let browser;
try {
  browser = await launch(source);
  const page = browser.context.pages()[0] || (await browser.context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`http://${HOST}:${port}/`);
  await openingRows(page, "the first call's opening", 30000);
  if (callLog().filter((l) => / start name="Anna Berg" /.test(l)).length !== 1)
    fail(`the first call is not in the log:\n${callLog().join("\n")}`);
  const firstCall = running();
  if (firstCall.length !== 1) fail(`${firstCall.length} doors run during the first call: ${firstCall}`);

  // A line typed in the first call, then the reload.
  await page.keyboard.type("Hej Vuffel", { delay: 20 });
  await page.keyboard.press("Enter");
  await waitRows(page, (r) => r.includes("Hej Vuffel"), "the first call's line", 5000);
  await page.reload();
  const second = await openingRows(page, "the second call's opening", 30000);
  if (second.includes("Hej Vuffel")) fail(`the reloaded page shows the first call's line:\n${second.join("\n")}`);
  if (!/^Vuffel 1\.0 /.test(second[0])) fail(`the second call's opening does not begin the screen:\n${second.join("\n")}`);
  if (await page.evaluate(() => window.vuffel.ended())) fail("the page says the second call ended");
  if (callLog().filter((l) => / start name="Anna Berg" /.test(l)).length !== 2)
    fail(`the second call is not in the log:\n${callLog().join("\n")}`);
  // The first call's door ends as on a lost carrier (once the dog has
  // answered the line, which it may be typing).
  await waitFor(() => doors().get(firstCall[0]) !== null, "the first call's door ending", answerMs, 100);
  if (doors().get(firstCall[0]) !== 0) fail(`the first call's door ended with ${doors().get(firstCall[0])}`);

  await page.keyboard.type("EXIT", { delay: 20 });
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.vuffel.status() === "The call has ended.", null, { timeout: 5000 })
    .catch(async () => fail(`the page does not say the call has ended: ${await page.evaluate(() => window.vuffel.status())}`));
  await waitFor(() => running().length === 0, "every door ending after EXIT", 2000);
  const codes = [...doors().values()];
  if (!codes.every((c) => c === 0)) fail(`the doors' exit codes: ${codes}`);
  const ends = callLog().map((l) => / end (\S+)/.exec(l)).filter((m) => m).map((m) => m[1]).sort();
  if (ends.join(",") !== "carrier-lost,exit") fail(`the calls' ends in the log: ${ends}\n${callLog().join("\n")}`);
  if (callLog().length !== 4) fail(`the log has more than the two calls:\n${callLog().join("\n")}`);
  const written = fs.readdirSync(home);
  if (written.length) fail(`files written in the doors' folder: ${written}`);
  if (errors.length) fail(`errors on the page: ${errors.join("; ")}`);
  console.log(`service_browser: ${codes.length} doors for the page's files and two calls, all ended with 0`);
} catch (e) {
  console.error(`--- systemd-socket-activate and the doors said:\n${fs.readFileSync(said, "latin1").slice(-3000)}`);
  throw e;
} finally {
  if (browser) await browser.close();
  for (const pid of running()) {
    try { process.kill(Number(pid), "SIGKILL"); } catch {}
  }
  child.kill("SIGTERM");
}
const stderrText = fs.readFileSync(said, "latin1");
if (/Sanitizer|runtime error/.test(stderrText)) fail(`sanitizer report: ${stderrText.slice(0, 2000)}`);
console.log("service_browser: 1 passed, 0 failed");
