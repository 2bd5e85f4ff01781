// The page's PC font in a real browser (see web_font.sh).
//
//   node web_font.mjs DOOR SOURCE_DIR WORK SCREENSHOT CELLS_JSON
//
// The door serves its page on a WebSocket listener; the page is given a
// line nobody answers (?ws= a port nothing listens on), so that its
// terminal shows only what the test writes into it: a box of double and
// single lines, blocks, shades and the Swedish letters, and code page 437's
// characters 32 to 255 side by side. The cell must be 8 x 16 pixels and
// the page's font the PC's; the screenshot and where each character stands
// (CELLS_JSON) are left for web_font.py, which compares every cell with the
// font's bitmap.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { HOST, fail, freePort, launch, listening, sampleHome, sleep, waitFor } from "./lib/browser.mjs";

const [door, source, work, screenshot, cellsJson] = process.argv.slice(2);
if (!cellsJson) {
  console.error("usage: web_font.mjs DOOR SOURCE_DIR WORK SCREENSHOT CELLS_JSON");
  process.exit(2);
}

const home = path.join(work, "home");
sampleHome(source, home);

// What the terminal shows, as code page 437 bytes row by row (col 0 on).
const box = [
  [0xc9, ...Array(16).fill(0xcd), 0xbb],
  [0xba, 0x20, ...Buffer.from(" Vuffel ", "latin1"), 0x86, 0x20, 0x84, 0x20, 0x94, 0x20, 0x20, 0xba],
  [0xc7, ...Array(16).fill(0xc4), 0xb6],
  [0xba, 0x20, 0x8f, 0x20, 0x8e, 0x20, 0x99, 0x20, 0xb0, 0xb0, 0xb1, 0xb1, 0xb2, 0xb2, 0xdb, 0xdc, 0xdf, 0xba],
  [0xba, 0xda, 0xc4, 0xc2, 0xc4, 0xbf, 0x20, 0xdd, 0xde, 0x20, 0xfe, 0x20, 0xf9, 0x20, 0xb3, 0xc5, 0xb3, 0xba],
  [0xc8, ...Array(16).fill(0xcd), 0xbc],
];
const grid = [];
for (let row = 0; row < 7; row++) grid.push(Array.from({ length: 32 }, (_, i) => 32 + row * 32 + i));
const shown = [...box, [], [0xdb, 0xdb, 0xdb, 0xdb, 0xc4, 0xc4, 0xc4, 0xc4, 0xcd, 0xcd, 0xcd, 0xcd], [], ...grid];

const port = await freePort();
const deadPort = await freePort();
const child = spawn(door, ["/N1"], {
  env: { ...process.env, VUFFEL_COM1: `listen:${HOST}:${port},ws`, VIRVELIN: "C:\\", VUFFEL_DRIVE_C: home },
  stdio: ["ignore", "ignore", fs.openSync(path.join(work, "stderr"), "a")],
});
let browser;
try {
  await waitFor(() => listening(port) || child.exitCode !== null, "the door's listener", 5000);
  if (child.exitCode !== null) fail(`the door ended with ${child.exitCode} before it listened`);
  browser = await launch(source, { width: 800, height: 560 });
  const page = browser.context.pages()[0] || (await browser.context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`http://${HOST}:${port}/?ws=ws://${HOST}:${deadPort}/`);
  await page.waitForFunction(() => window.vuffel && window.vuffel.shown(), null, { timeout: 5000 })
    .catch(() => fail("the page's terminal was not shown within 5 s"));
  if (!(await page.evaluate(() => window.vuffel.pcFont()))) fail("the page's font is not the PC's (Vuffel PC)");
  await page.waitForFunction(() => window.vuffel.ended(), null, { timeout: 5000 })
    .catch(() => fail("the page never gave up the line nobody answers"));

  // Each row at its place, the cursor hidden, in the PC's light grey.
  await page.evaluate((rowsOfBytes) => new Promise((resolve) => {
    let text = "\x1b[?25l\x1b[2J";
    rowsOfBytes.forEach((bytes, y) => { text += `\x1b[${y + 1};1H` + window.vuffel.cp437ToText(bytes); });
    window.vuffel.term.write(text, resolve);
  }), shown);
  await sleep(300);  // the renderer draws on the next frames
  const geometry = await page.evaluate(() => {
    const screen = document.querySelector("#terminal .xterm-screen").getBoundingClientRect();
    return { x: screen.x, y: screen.y, width: screen.width, height: screen.height };
  });
  if (geometry.width !== 640 || geometry.height !== 400)
    fail(`the terminal is ${geometry.width} x ${geometry.height} pixels, not 640 x 400 (80 x 25 cells of 8 x 16)`);
  if (!Number.isInteger(geometry.x) || !Number.isInteger(geometry.y))
    fail(`the terminal stands at ${geometry.x}, ${geometry.y}, between pixels`);
  await page.screenshot({ path: screenshot });
  const cells = [];
  shown.forEach((bytes, y) => bytes.forEach((b, x) => cells.push([y, x, b])));
  fs.writeFileSync(cellsJson, JSON.stringify({ x: geometry.x, y: geometry.y, cells }));
  if (errors.length) fail(`errors on the page: ${errors.join("; ")}`);
} finally {
  if (browser) await browser.close();
  child.kill("SIGKILL");
}
const stderrText = fs.readFileSync(path.join(work, "stderr"), "latin1");
if (/Sanitizer|runtime error/.test(stderrText)) fail(`sanitizer report: ${stderrText.slice(0, 2000)}`);
