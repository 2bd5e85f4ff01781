// The web page in a real browser: Debian's chromium, headless, driven by
// playwright-core (web/package-lock.json), against the door on a WebSocket
// listener.
//
//   node web_browser.mjs DOOR SOURCE_DIR WORK SCREENSHOT [PROTOCOL]
//
// PROTOCOL is the subprotocol the page asks for (its ?protocol=): binary
// (the default), telnet or plain. On telnet the page is served by another
// door and given the caller's door in its ?ws=, as the page is used with a
// host's WebSocket service, whose door allows the page's origin.
// The page shows the opening screen (its rows read back from the terminal:
// the title, the interruption line with its ö, the sample caller's name);
// two lines typed on the keyboard, Backspace among them, are echoed as the
// door's line editor made them, two more pasted come through, and the dog
// answers; EXIT ends the door
// with exit code 0, the page says the call has ended, and line 19 of
// DOOR.SYS is rewritten. The opening is saved as a screenshot.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  HOST, answers, endedByExit, fail, freePort, launch, listening, openingRows, sleep, waitRows,
} from "./lib/browser.mjs";

const [door, source, work, screenshot, protocol = "binary"] = process.argv.slice(2);
if (!screenshot) {
  console.error("usage: web_browser.mjs DOOR SOURCE_DIR WORK SCREENSHOT");
  process.exit(2);
}

// The sample caller's DOOR.SYS on COM1:, 45 minutes left, dated so that a
// rewrite shows.
const home = path.join(work, "home");
fs.mkdirSync(path.join(home, "NODE1"), { recursive: true });
const dropPath = path.join(home, "NODE1", "DOOR.SYS");
const sample = fs.readFileSync(path.join(source, "examples", "bbs", "NODE1", "DOOR.SYS"), "latin1");
const lines = sample.split("\r\n");
lines[0] = "COM1:";
lines[18] = "45";
fs.writeFileSync(dropPath, lines.join("\r\n"), "latin1");
const oldTime = new Date("2000-01-01T00:00:00Z");
fs.utimesSync(dropPath, oldTime, oldTime);

async function startDoor(extraEnv = {}, doorHome = home) {
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const stderr = fs.openSync(path.join(work, "stderr"), "a");
    const child = spawn(door, ["/N1"], {
      env: { ...process.env, VUFFEL_COM1: `listen:${HOST}:${port},ws`, VIRVELIN: "C:\\", VUFFEL_DRIVE_C: doorHome,
             ...extraEnv },
      stdio: ["ignore", "ignore", stderr],
    });
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? 128 : code)));
    let gone = false;
    exited.then(() => { gone = true; });
    for (let i = 0; i < 100 && !gone; i++) {
      if (listening(port)) return { child, port, exited };
      await sleep(50);
    }
    if (!gone) child.kill("SIGKILL");
  }
  fail("the door never listened on a free port");
}

// On telnet the page comes from another server, as a host's WebSocket
// service is used: a second door serves the page (and never gets a caller),
// and the caller's door lets pages of that origin in.
let pageDoor = null;
let pageUrl;
const { child, port, exited } = await (async () => {
  if (protocol !== "telnet") return startDoor();
  const pageHome = path.join(work, "page-home");
  fs.mkdirSync(path.join(pageHome, "NODE1"), { recursive: true });
  fs.writeFileSync(path.join(pageHome, "NODE1", "DOOR.SYS"), lines.join("\r\n"), "latin1");
  pageDoor = await startDoor({}, pageHome);
  return startDoor({ VUFFEL_WS_ORIGINS: `http://${HOST}:${pageDoor.port}` });
})();
let browser;
let code;
try {
  browser = await launch(source);
  const context = browser.context;
  const page = context.pages()[0] || (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  pageUrl = pageDoor
    ? `http://${HOST}:${pageDoor.port}/?ws=ws://${HOST}:${port}/&protocol=telnet`
    : `http://${HOST}:${port}/` + (protocol === "binary" ? "" : `?protocol=${protocol}`);
  await page.goto(pageUrl);

  // An 80 x 25 terminal, and code page 437 through the page's table: box
  // lines, blocks and å ä ö as their glyphs, every byte back from its glyph.
  const [cols, height] = await page.evaluate(() => [window.vuffel.term.cols, window.vuffel.term.rows]);
  if (cols !== 80 || height !== 25) fail(`the terminal is ${cols} x ${height}, not 80 x 25`);
  const glyphs = await page.evaluate(() =>
    window.vuffel.cp437ToText([0xda, 0xc4, 0xbf, 0xb3, 0xc0, 0xd9, 0xc9, 0xcd, 0xbb, 0xb0, 0xb1, 0xb2, 0xdb,
                               0xdc, 0xdf, 0x86, 0x84, 0x94, 0x8f, 0x8e, 0x99]));
  if (glyphs !== "┌─┐│└┘╔═╗░▒▓█▄▀åäöÅÄÖ") fail(`code page 437 shown as ${glyphs}`);
  const roundTrip = await page.evaluate(() => {
    const all = Array.from({ length: 256 }, (_, i) => i);
    const back = window.vuffel.textToCp437(window.vuffel.cp437ToText(all));
    return back.length === 256 && back.every((b, i) => b === i);
  });
  if (!roundTrip) fail("a byte of code page 437 does not come back from its glyph");

  // The opening: title, the interruption with its ö, and the greeting once
  // it is typed (the screen then holds still).
  const rows = await openingRows(page, "the opening and its greeting", 30000);
  const screen = rows.join("\n");
  // Code page 437's å ä ö, shown as the door sends them.
  const want = [
    /^Vuffel 1\.0 /,
    /^Skriv EXIT för att sluta! Observera att Vuffel är i sin egna lilla$/,
    /^lilla värld ibland\. Så går det när man överdoserar Milkinis!/,
    /^för en pratstund:$/,
  ];
  for (const re of want) {
    if (!rows.some((row) => re.test(row))) fail(`no row ${re} on the opening:\n${screen}`);
  }
  if (!/för en pratstund:\n\n[^\n]+!\n/.test(screen)) fail(`no greeting after the interruption:\n${screen}`);
  await page.screenshot({ path: screenshot });
  console.log(`web_browser: the opening:\n${screen}`);

  // Two lines with the keyboard, a slip rubbed out with Backspace.
  await page.keyboard.type("Hej Vuffell", { delay: 20 });
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Enter");
  await page.keyboard.type("vad gör du på ängen?", { delay: 20 });
  await page.keyboard.press("Enter");
  await waitRows(page, (r) => r.includes("Hej Vuffel") && r.includes("vad gör du på ängen?"),
                 "the two lines as typed", 5000);
  const said = answers(source, "Anna");
  const longest = Math.max(...said.map((a) => a.length));
  // The dog types 150 ms a character and rubs its slips out; a silent
  // answer types nothing, so a further turn is typed then.
  let answered = null;
  for (let turn = 0; turn < 3 && !answered; turn++) {
    if (turn > 0) {
      await page.keyboard.type("hallå?", { delay: 20 });
      await page.keyboard.press("Enter");
      await page.keyboard.type("är du där?", { delay: 20 });
      await page.keyboard.press("Enter");
    }
    const deadline = Date.now() + longest * 450 + 5000;
    while (Date.now() < deadline && !answered) {
      const r = await page.evaluate(() => window.vuffel.rows());
      answered = said.find((a) => r.some((row) => row.trimEnd().endsWith(a) && row.trim() === a)) || null;
      if (!answered) await sleep(100);
    }
  }
  if (!answered) fail("no answer of the dog's on the page");
  console.log(`web_browser: the dog answered "${answered}"`);

  // A paste of two lines as a caller pastes: the clipboard and Ctrl+V, which
  // the page leaves to the browser.
  const pasted = ["Jag klistrar in en rad", "och en till, med å ä ö"];
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.evaluate((text) => navigator.clipboard.writeText(text), pasted.join("\n") + "\n");
  await page.keyboard.press("Control+V");
  await waitRows(page, (r) => pasted.every((line) => r.includes(line)), "the pasted lines", 5000);

  // EXIT, typed while the dog answers the pasted turn: the door takes it
  // once the answer is typed.
  await page.keyboard.type("EXIT", { delay: 20 });
  await page.keyboard.press("Enter");
  const answerMs = longest * 450 + 5000;
  code = await endedByExit(page, exited, answerMs);
  if (errors.length) fail(`errors on the page: ${errors.join("; ")}`);
} finally {
  if (browser) await browser.close();
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  if (pageDoor && pageDoor.child.exitCode === null) pageDoor.child.kill("SIGKILL");
}

if (code !== 0) fail(`the door's exit code is ${code}, not 0`);
const after = fs.readFileSync(dropPath, "latin1").split("\r\n");
if (fs.statSync(dropPath).mtime.getTime() === oldTime.getTime()) fail("DOOR.SYS was not rewritten at EXIT");
if (!["44", "45"].includes(after[18])) fail(`line 19 is ${after[18]} after EXIT`);
for (let i = 0; i < lines.length; i++) {
  if (i !== 18 && after[i] !== lines[i]) fail(`line ${i + 1} of DOOR.SYS changed: ${after[i]}`);
}
const stderrText = fs.readFileSync(path.join(work, "stderr"), "latin1");
if (/Sanitizer|runtime error/.test(stderrText)) fail(`sanitizer report: ${stderrText.slice(0, 2000)}`);
console.log(`web_browser: ${protocol}: 1 passed, 0 failed`);
