// The Vuffel door's web terminal: an 80 x 25 xterm.js terminal on a
// WebSocket line. The line carries code page 437 bytes (subprotocols
// "binary" and "telnet") or their UTF-8 ("plain"); the page maps them to
// Unicode for the terminal and the caller's keys back to code page 437.
//
// URL parameters:
//   ws=ws://host:port/path   the line (default: the server of this page)
//   protocol=binary|telnet|plain|none   the subprotocol to ask for
//                                       (default binary; none asks for none
//                                       and takes binary frames)
(function () {
  "use strict";

  // Code page 437's upper half in Unicode; the lower half is ASCII, and
  // its control bytes stay control bytes, since the door sends ANSI.
  const CP437_HIGH =
    "\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5" +
    "\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192" +
    "\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb" +
    "\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510" +
    "\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567" +
    "\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580" +
    "\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229" +
    "\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0";
  const TO_CP437 = new Map();
  for (let i = 0; i < 128; i++) TO_CP437.set(String.fromCharCode(i), i);
  for (let i = 0; i < 128; i++) TO_CP437.set(CP437_HIGH[i], 128 + i);

  function cp437ToText(bytes) {
    let s = "";
    for (const b of bytes) s += b < 128 ? String.fromCharCode(b) : CP437_HIGH[b - 128];
    return s;
  }

  // The caller's keys as code page 437; characters it lacks are left out.
  function textToCp437(text) {
    const out = [];
    for (const ch of text) {
      const b = TO_CP437.get(ch);
      if (b !== undefined) out.push(b);
    }
    return out;
  }

  // The PC's sixteen colours, as the door's screen shows them.
  const theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
  };

  const params = new URLSearchParams(window.location.search);
  const protocol = params.get("protocol") || "binary";
  const url = params.get("ws") ||
    (window.location.protocol === "https:" ? "wss://" : "ws://") + window.location.host + "/";
  const statusLine = document.getElementById("status");

  // The PC's text screen: 80 x 25 cells of 8 x 16 pixels, a blinking
  // underline for the cursor.
  const term = new Terminal({
    cols: 80, rows: 25, theme: theme, scrollback: 0, cursorBlink: true, cursorStyle: "underline",
    convertEol: false, drawBoldTextInBrightColors: true,
    fontFamily: '"Vuffel PC", "DejaVu Sans Mono", "Liberation Mono", monospace', fontSize: 16,
    lineHeight: 1, letterSpacing: 0,
  });
  // Ctrl+V (and Ctrl+Shift+V) is the browser's paste, not a ^V for the
  // door: the terminal leaves the key alone and the paste comes as a paste.
  term.attachCustomKeyEventHandler(function (e) {
    return !(e.ctrlKey && !e.altKey && (e.key === "v" || e.key === "V"));
  });
  // The PC's font is in the page (an @font-face of index.html), 8 x 16 pixels
  // at 16 px. The terminal measures its cell when it opens, so it opens once
  // the font is loaded; what comes before that waits in the terminal.
  let shown = false;
  function openTerminal() {
    term.open(document.getElementById("terminal"));
    term.focus();
    shown = true;
  }
  if (document.fonts && document.fonts.load) {
    document.fonts.load('16px "Vuffel PC"').then(openTerminal, openTerminal);
  } else {
    openTerminal();
  }

  // Telnet inside the frames, as a telnet client speaks it: the door's
  // offers of echo and go-ahead suppression taken, everything else refused,
  // and a data byte 255 doubled.
  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const telnet = { state: "data", verb: 0 };
  function telnetIn(bytes, reply) {
    const data = [];
    for (const b of bytes) {
      switch (telnet.state) {
        case "data":
          if (b === IAC) telnet.state = "iac"; else data.push(b);
          break;
        case "iac":
          if (b === IAC) { data.push(b); telnet.state = "data"; }
          else if (b >= WILL && b <= DONT) { telnet.verb = b; telnet.state = "option"; }
          else if (b === SB) telnet.state = "sb";
          else telnet.state = "data";
          break;
        case "option": {
          const wanted = b === 1 || b === 3;  // echo, suppress go-ahead
          if (telnet.verb === WILL) reply.push(IAC, wanted ? DO : DONT, b);
          else if (telnet.verb === DO) reply.push(IAC, b === 3 ? WILL : WONT, b);
          telnet.state = "data";
          break;
        }
        case "sb":
          if (b === IAC) telnet.state = "sbiac";
          break;
        case "sbiac":
          telnet.state = b === SE ? "data" : "sb";
          break;
      }
    }
    return data;
  }
  const telnetAnswered = new Set();

  const ws = new WebSocket(url, protocol === "none" ? [] : [protocol]);
  ws.binaryType = "arraybuffer";
  let ended = false;

  function sendBytes(bytes) {
    if (ws.readyState !== WebSocket.OPEN || bytes.length === 0) return;
    if (protocol === "plain") {
      ws.send(cp437ToText(bytes));
      return;
    }
    let out = bytes;
    if (protocol === "telnet") {
      out = [];
      for (const b of bytes) { out.push(b); if (b === IAC) out.push(IAC); }
    }
    ws.send(new Uint8Array(out));
  }

  let opened = false;
  ws.onopen = function () {
    opened = true;
    statusLine.textContent = "Connected to " + url;
  };
  ws.onmessage = function (event) {
    if (typeof event.data === "string") {
      term.write(event.data);
      return;
    }
    let bytes = new Uint8Array(event.data);
    if (protocol === "telnet") {
      const reply = [];
      bytes = telnetIn(bytes, reply);
      // Each option is answered once, so that two sides never loop.
      const answer = [];
      for (let i = 0; i < reply.length; i += 3) {
        const key = reply[i + 1] + ":" + reply[i + 2];
        if (!telnetAnswered.has(key)) { telnetAnswered.add(key); answer.push(reply[i], reply[i + 1], reply[i + 2]); }
      }
      if (answer.length > 0 && ws.readyState === WebSocket.OPEN) ws.send(new Uint8Array(answer));
    }
    term.write(cp437ToText(bytes));
  };
  ws.onclose = function () {
    ended = true;
    statusLine.textContent = opened ? "The call has ended." : "Could not connect to " + url;
    statusLine.className = "ended";
    term.options.cursorBlink = false;
  };

  // Keys and pastes. Backspace goes as BS, which the door's line editor
  // takes (the terminal would send DEL); a paste goes in pieces well under
  // the line's largest frame.
  const PIECE = 1024;
  term.onData(function (text) {
    const bytes = textToCp437(text.replace(/\x7f/g, "\b"));
    for (let i = 0; i < bytes.length; i += PIECE) sendBytes(bytes.slice(i, i + PIECE));
  });

  // For tests and the curious: the terminal's rows as text, and the status.
  window.vuffel = {
    term: term,
    rows: function () {
      const buffer = term.buffer.active, rows = [];
      for (let y = 0; y < term.rows; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        rows.push(line ? line.translateToString(true) : "");
      }
      return rows;
    },
    status: function () { return statusLine.textContent; },
    cp437ToText: cp437ToText,
    textToCp437: textToCp437,
    ended: function () { return ended; },
    // The terminal is on the page, drawn with the PC's font when that loaded.
    shown: function () { return shown; },
    pcFont: function () {
      if (!document.fonts) return false;
      for (const face of document.fonts) {
        if (face.family.replace(/"/g, "") === "Vuffel PC" && face.status === "loaded") return true;
      }
      return false;
    },
  };
})();
