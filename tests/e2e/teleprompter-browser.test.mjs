// The main page in browser mode (no desktop bridge) in headless Chromium: script and
// notes pickers, read-outs, slide strip, Next/Prev, auto-scroll and the PDF upload
// against a scripted stand-in of the phone-remote server.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { serveFrontend, startChromium } from "./lib/browser.mjs";
import { waitFor, sleep } from "./lib/desktop.mjs";

// 1×1 PNG
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

test("prompt stage in browser mode", { timeout: 120000 }, async (t) => {
  const uploads = [];
  // "big.pdf" converts until the test lets it go, reporting its progress meanwhile;
  // "notes.pdf" is refused the way the server refuses a file that is not a PDF.
  const big = { progress: { converting: true, fileName: "big.pdf", converted: 0, pageCount: 0 } };
  const server = await serveFrontend(async (req, res, body) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/r/tok/import") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ ...big.progress, error: "" }));
      return true;
    }
    if (/^\/r\/tok\/import\/slide\/\d+\.png$/.test(url.pathname)) {
      res.writeHead(200, { "Content-Type": "image/png" });
      res.end(PNG);
      return true;
    }
    if (req.method === "POST" && url.pathname === "/r/tok/deck") {
      uploads.push({
        type: req.headers["content-type"],
        name: req.headers["x-file-name"],
        size: body.length,
      });
      if (req.headers["x-file-name"] === "notes.pdf") {
        res.writeHead(500, { "Content-Type": "text/plain; charset=utf-8" });
        res.end("Syntax Error: Couldn't read xref table");
        return true;
      }
      if (req.headers["x-file-name"] === "big.pdf") {
        await new Promise((resolve) => (big.release = resolve));
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ ok: true, slideCount: 3, message: "PDF converted" }));
        return true;
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(
        JSON.stringify({ ok: true, slideCount: 3, message: "PDF converted to 3 slide images" }),
      );
      return true;
    }
    if (/^\/r\/tok\/slide\/\d+\.png$/.test(url.pathname)) {
      res.writeHead(200, { "Content-Type": "image/png" });
      res.end(PNG);
      return true;
    }
    return false;
  });
  const browser = await startChromium();
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-stage-test-"));
  t.after(async () => {
    await browser.stop();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });
  const file = (name, text) => {
    const p = path.join(dir, name);
    writeFileSync(p, text);
    return p;
  };
  const { page } = browser;
  const text = (selector) =>
    page.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
  const texts = (selector) =>
    page.evaluate(
      `[...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent)`,
    );
  const click = (selector) =>
    page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
  const until = (expr, what) => waitFor(() => page.evaluate(expr), { what });

  await browser.goto(`${server.url}/index.html`);
  assert.equal(await text("#bridge-status"), "Browser mode");
  assert.equal(
    await text("#script-status"),
    "Load script and optional notes as separate plain text files. Separate slides with blank lines.",
  );
  assert.equal(await text("#page-meter"), "Page 1 / 1");

  // Script and notes through their pickers.
  await browser.chooseFiles("#script-file", [
    file("talk.txt", "SLIDE 1: Intro\nHello\n\nWorld\nCue: smile\nSLIDE 2 - Close\nBye"),
  ]);
  await until(
    `document.querySelector('#script-status').textContent === 'talk.txt loaded with 2 script slides.'`,
    "script",
  );
  await browser.chooseFiles("#notes-file", [file("notes.txt", "Notes: breathe\n\nNotes: wave")]);
  await until(
    `document.querySelector('#script-status').textContent === 'notes.txt loaded with 2 notes slides.'`,
    "notes",
  );

  assert.equal(await text("#page-meter"), "Page 1 / 2");
  assert.equal(await text("#word-meter"), "2 words");
  assert.equal(await text("#page-count"), "2 slides");
  assert.deepEqual(await texts(".tp-strip__title"), ["Intro", "Close"]);
  assert.deepEqual(await texts(".tp-strip__number"), ["01", "02"]);
  assert.deepEqual(await texts(".tp-strip__time"), ["~0:10", "~0:10"]);
  assert.equal(await text("#cue-title"), "Intro");
  assert.equal(await text("#cue-text"), "smile");
  assert.equal(await text("#slide-time"), "This slide ~0:10");
  assert.equal(await text("#deck-time"), "Total ~0:20 \u2022 Remaining ~0:20");
  assert.deepEqual(
    [
      await text("#rail-slide-time"),
      await text("#rail-deck-time"),
      await text("#rail-remaining-time"),
    ],
    ["~0:10", "~0:20", "~0:20"],
  );
  assert.equal(await text("#prompt-text"), "Hello\n\nWorld");
  // The script box shows the script as written, so an edit keeps its slides, titles
  // and cues.
  assert.equal(
    await page.evaluate("document.getElementById('script-text').value"),
    "SLIDE 1: Intro\nCue: smile\nHello\n\nWorld\n\nSLIDE 2: Close\nBye",
  );
  await page.evaluate(`(() => {
    const box = document.getElementById("script-text");
    box.value = box.value.replace("World", "Wide World");
    box.dispatchEvent(new Event("input"));
  })()`);
  await until(
    `document.getElementById("prompt-text").textContent === "Hello\\n\\nWide World"`,
    "edit",
  );
  assert.equal(await text("#page-meter"), "Page 1 / 2");
  assert.equal(await text("#cue-title"), "Intro");
  assert.equal(await text("#cue-text"), "smile");

  // Next and Prev move the page (target "LumiVane PDF": nothing external).
  await click("#next-slide");
  await until(`document.querySelector('#page-meter').textContent === 'Page 2 / 2'`, "next");
  assert.equal(await text("#deck-time"), "Total ~0:20 \u2022 Remaining ~0:10");
  await click("#next-slide");
  await sleep(100);
  assert.equal(await text("#page-meter"), "Page 2 / 2");
  await click("#prev-slide");
  await until(`document.querySelector('#page-meter').textContent === 'Page 1 / 2'`, "prev");
  await click(".tp-strip__item[data-page='1']");
  await until(`document.querySelector('#page-meter').textContent === 'Page 2 / 2'`, "strip");
  await click("#prev-slide");

  // Notes view shows the notes text unscrolled.
  await click("#view-notes");
  assert.equal(await text("#prompt-text"), "Intro\n\nCue: smile\n\nbreathe");
  await click("#view-prompt");

  // Auto-scroll: pages whose text fits hold for max(2.2 s, their time), then advance;
  // the last page stops auto-scroll.
  await browser.chooseFiles("#script-file", [
    file("short.txt", "Title: A\n\nTitle: B\n\nTitle: C"),
  ]);
  await until(
    `document.querySelector('#script-status').textContent === 'short.txt loaded with 3 script slides.'`,
    "short",
  );
  // Times are taken inside the page, so a slow round trip to the browser cannot skew them.
  await page.evaluate(
    `window.__autoStarted = performance.now(); document.querySelector('#auto-scroll').click()`,
  );
  assert.equal(await text("#auto-scroll"), "Pause Scroll");
  await sleep(1500);
  const [meter, heldFor] = await page.evaluate(
    `[document.querySelector('#page-meter').textContent, performance.now() - window.__autoStarted]`,
  );
  if (heldFor < 2100) assert.equal(meter, "Page 1 / 3", "still holding the first page");
  const advancedAfter = await until(
    `document.querySelector('#page-meter').textContent === 'Page 2 / 3'
    && performance.now() - window.__autoStarted`,
    "auto advance",
  );
  assert.ok(advancedAfter >= 2100, `advanced after ${advancedAfter} ms`);
  await until(
    `document.querySelector('#page-meter').textContent === 'Page 3 / 3'`,
    "second advance",
  );
  await until(
    `document.querySelector('#auto-scroll').textContent === 'Auto Scroll'`,
    "stop on last page",
  );
  await sleep(300);
  assert.equal(await text("#page-meter"), "Page 3 / 3");

  // Deck: a non-PDF changes only the status (naming this system's presentation
  // programs, not the Mac's); a PDF goes to the server's /deck route.
  await page.evaluate(
    `window.__lumivaneApp.state.remoteServerUrl = ${JSON.stringify(`${server.url}/r/tok/`)}`,
  );
  await browser.chooseFiles("#deck-file", [file("photo.png", "png")]);
  await until(
    `document.querySelector('#deck-status').textContent === 'Load a PDF exported from LibreOffice Impress or PowerPoint.'`,
    "non-pdf",
  );
  assert.equal(uploads.length, 0);
  assert.equal(await text("#deck-name"), "No PDF loaded");

  await browser.chooseFiles("#deck-file", [file("Q3 deck.pdf", "%PDF-1.4 test")]);
  await until(
    `document.querySelector('#deck-status').textContent ===
    'Q3 deck.pdf converted to 3 slide images for LumiVane and phone/DeX.'`,
    "upload",
  );
  assert.deepEqual(uploads, [{ type: "application/pdf", name: "Q3%20deck.pdf", size: 13 }]);
  assert.equal(await text("#deck-name"), "Q3 deck.pdf");
  assert.equal(await text("#page-meter"), "Page 3 / 3");
  assert.equal(
    await page.evaluate("document.getElementById('deck-image').getAttribute('src')"),
    `${server.url}/r/tok/slide/3.png?v=3`,
  );
  assert.equal(await page.evaluate("document.querySelectorAll('.tp-strip__thumb').length"), 3);
  assert.equal(
    await page.evaluate("document.getElementById('deck-preview').classList.contains('has-deck')"),
    true,
  );

  // A file that does not convert leaves the loaded deck in place and says so, as an error.
  const src = () => page.evaluate("document.getElementById('deck-image').getAttribute('src')");
  const shownBefore = await src();
  await browser.chooseFiles("#deck-file", [file("notes.pdf", "just some notes")]);
  await until(
    `document.querySelector('#deck-status').classList.contains('is-error')`,
    "refused upload",
  );
  assert.equal(
    await text("#deck-status"),
    "PDF conversion failed: Error: Syntax Error: Couldn't read xref table\n" +
      "notes.pdf was not loaded. Q3 deck.pdf is still loaded.",
  );
  assert.equal(
    await page.evaluate("getComputedStyle(document.querySelector('#deck-status')).color"),
    "rgb(179, 38, 30)",
  );
  await sleep(1200);
  assert.equal(await text("#deck-name"), "Q3 deck.pdf");
  assert.equal(await src(), shownBefore);
  assert.equal(await text("#page-meter"), "Page 3 / 3");

  // A deck that takes a while: its progress and its first page show before it is done.
  await page.evaluate("window.__lumivaneApp.state.pageIndex = 0; window.__lumivaneApp.render()");
  await browser.chooseFiles("#deck-file", [file("big.pdf", "%PDF-1.4 big")]);
  big.progress = { converting: true, fileName: "big.pdf", converted: 1, pageCount: 3 };
  await until(
    `document.querySelector('#deck-status').textContent === 'big.pdf loaded. Converting slide 2 of 3...'`,
    "progress",
  );
  assert.equal(
    await page.evaluate("document.querySelector('#deck-status').classList.contains('is-error')"),
    false,
  );
  assert.equal(await src(), `${server.url}/r/tok/import/slide/1.png`);
  assert.equal(await text("#deck-name"), "big.pdf");
  big.release();
  await until(
    `document.querySelector('#deck-status').textContent ===
    'big.pdf converted to 3 slide images for LumiVane and phone/DeX.'`,
    "big upload",
  );
  assert.equal(await src(), `${server.url}/r/tok/slide/1.png?v=1&d=2`);

  // Workspace panels remember their state.
  await click("[data-toggle-panel='setup']");
  assert.equal(
    await page.evaluate("localStorage.getItem('lumivane-workspace-panels-v1')"),
    '{"left":true,"right":false}',
  );
  assert.equal(
    await page.evaluate("document.querySelector('[data-toggle-panel=setup]').title"),
    "Show setup",
  );

  // Float Prompt in a browser whose engine offers no document picture-in-picture (as
  // the desktop app's engine does not): the button says so and is disabled.
  await page.evaluate(
    "void Object.defineProperty(window, 'documentPictureInPicture', { value: undefined, configurable: true })",
  );
  await click("#float-prompt");
  await until(`document.querySelector('#float-prompt').textContent === 'PiP Unavailable'`, "pip");
  assert.equal(await page.evaluate("document.getElementById('float-prompt').disabled"), true);
  // It stays so through the page's later renders (a phone's poll, a deck's progress).
  await page.evaluate("window.__lumivaneApp.render()");
  assert.equal(await text("#float-prompt"), "PiP Unavailable");
  await page.screenshot("browser-prompt-stage.png");
});
