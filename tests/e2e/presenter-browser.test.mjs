// The main page as a presenter meets it, in headless Chromium (browser mode): the side
// rails at every window size, status lines, the slide strip, the Notes view and the
// controls for reading.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { serveFrontend, startChromium } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

async function openMainPage(t, routes) {
  const server = await serveFrontend(routes);
  const browser = await startChromium();
  t.after(async () => {
    await browser.stop();
    server.close();
  });
  const { page } = browser;
  const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
  const until = (fn, what, ...args) => waitFor(() => evaluate(fn, ...args), { what });
  const resize = (width, height) =>
    page.send("Emulation.setDeviceMetricsOverride", {
      width,
      height,
      deviceScaleFactor: 1,
      mobile: false,
    });
  // A real pointer click at the centre of an element.
  const mouseClick = async (x, y) => {
    for (const type of ["mousePressed", "mouseReleased"])
      await page.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
  };
  const key = async (keyName, code = keyName, extra = {}) => {
    for (const type of ["keyDown", "keyUp"])
      await page.send("Input.dispatchKeyEvent", { type, key: keyName, code, ...extra });
  };
  const open = async () => {
    await browser.goto(`${server.url}/index.html`);
    await evaluate(() => document.getElementById("splash-enter").click());
  };
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-presenter-test-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // Chooses a file with this text in one of the page's pickers.
  const choose = async (selector, name, text) => {
    const file = path.join(dir, name);
    writeFileSync(file, text);
    await browser.chooseFiles(selector, [file]);
  };
  const text = (selector) =>
    page.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
  return { browser, page, server, evaluate, until, resize, mouseClick, key, open, choose, text };
}

const SIZES = [
  [1920, 1080],
  [1360, 860],
  [1024, 700],
  [800, 640],
  [760, 700],
  [600, 800],
  [420, 640],
];

// Where a rail's open control is and whether a pointer there reaches it.
function toggleProbe(name) {
  const button = document.querySelector(`[data-toggle-panel="${name}"]`);
  button.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = button.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const inside =
    r.width >= 16 &&
    r.height >= 16 &&
    r.left >= 0 &&
    r.top >= 0 &&
    r.right <= innerWidth &&
    r.bottom <= innerHeight;
  // Not clipped by its own rail either.
  const box = button.closest(".panel").getBoundingClientRect();
  const unclipped =
    r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom;
  const hit = document.elementFromPoint(x, y);
  return {
    x,
    y,
    inside,
    unclipped,
    reachable: Boolean(hit && button.contains(hit)),
    label: button.getAttribute("aria-label"),
  };
}

test("a collapsed rail keeps a working open control at every window size", async (t) => {
  const { evaluate, until, resize, mouseClick, open } = await openMainPage(t);
  await open();
  for (const [width, height] of SIZES) {
    await resize(width, height);
    for (const stored of [
      { left: true, right: false },
      { left: false, right: true },
      { left: true, right: true },
    ]) {
      // Collapsed in an earlier session: the page starts with the rails closed.
      await evaluate(
        (value) => localStorage.setItem("lumivane-workspace-panels-v1", value),
        JSON.stringify(stored),
      );
      await open();
      for (const [side, name] of [
        ["left", "setup"],
        ["right", "details"],
      ]) {
        if (!stored[side]) continue;
        const where = `${name} at ${width}×${height} (${JSON.stringify(stored)})`;
        const probe = await evaluate(toggleProbe, name);
        assert.equal(probe.label, `Show ${name}`, where);
        assert.ok(probe.inside, `${where}: the open control is outside the window`);
        assert.ok(probe.unclipped, `${where}: the open control is cut off by its rail`);
        assert.ok(probe.reachable, `${where}: the open control is covered`);
        await mouseClick(probe.x, probe.y);
        await until(
          (n) =>
            !document.querySelector(`[data-panel="${n}"]`).classList.contains("panel--collapsed"),
          `${where} opens`,
          name,
        );
      }
    }
  }
});

test("a collapsed rail gives its column to the stage", async (t) => {
  const { evaluate, resize, open } = await openMainPage(t);
  await open();
  const widths = () => ({
    stage: document.getElementById("presenter-stage").getBoundingClientRect().width,
    setup: document.getElementById("setup-rail").getBoundingClientRect().width,
    details: document.getElementById("details-panel").getBoundingClientRect().width,
  });
  for (const [width, height] of [
    [1920, 1080],
    [1360, 860],
    [1024, 700],
  ]) {
    await resize(width, height);
    await evaluate(() => localStorage.removeItem("lumivane-workspace-panels-v1"));
    await open();
    const expanded = await evaluate(widths);
    for (const [stored, panel] of [
      [{ left: true, right: false }, "setup"],
      [{ left: false, right: true }, "details"],
    ]) {
      await evaluate(
        (value) => localStorage.setItem("lumivane-workspace-panels-v1", value),
        JSON.stringify(stored),
      );
      await open();
      const collapsed = await evaluate(widths);
      const where = `${panel} collapsed at ${width}×${height}`;
      assert.ok(collapsed[panel] <= 60, `${where}: the rail is ${collapsed[panel]} px wide`);
      assert.ok(
        collapsed.stage >= expanded.stage + expanded[panel] - 60,
        `${where}: the stage grew from ${expanded.stage} to only ${collapsed.stage} px`,
      );
    }
  }
});

// Slide counts of the decks the stand-in phone server converts, in upload order.
function deckServer(counts) {
  const png = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
    "base64",
  );
  let uploads = 0;
  return async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (req.method === "POST" && url.pathname === "/r/tok/deck") {
      const slideCount = counts[Math.min(uploads++, counts.length - 1)];
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ ok: true, slideCount, message: `PDF converted` }));
      return true;
    }
    if (/^\/r\/tok\/slide\/\d+\.png$/.test(url.pathname)) {
      res.writeHead(200, { "Content-Type": "image/png" });
      res.end(png);
      return true;
    }
    return false;
  };
}

test("the script status follows the deck it names", async (t) => {
  const { evaluate, until, open, choose, server } = await openMainPage(t, deckServer([6, 60, 0]));
  await open();
  await evaluate((url) => {
    window.__lumivaneApp.state.remoteServerUrl = url;
  }, `${server.url}/r/tok/`);
  const status = (expected) =>
    until((e) => document.getElementById("script-status").textContent === e, expected, expected);
  const deck = async (name, count) => {
    await choose("#deck-file", name, "%PDF-1.4 test");
    await until(
      (n) => document.getElementById("deck-status").textContent.includes("converted to " + n),
      `${name} converted`,
      count,
    );
  };
  await deck("six.pdf", 6);
  await choose("#script-file", "talk.txt", "One\n\nTwo\n\nThree");
  await status("talk.txt loaded with 3 script slides mapped to 6 deck slides.");
  await deck("sixty.pdf", 60);
  await status("talk.txt loaded with 3 script slides mapped to 60 deck slides.");
  await choose("#notes-file", "notes.txt", "Breathe\n\nSmile");
  await status("notes.txt loaded with 2 notes slides mapped to 60 deck slides.");
  // A failed load says so and keeps saying so when the deck changes.
  await choose("#notes-file", "empty.txt", "");
  await status("That notes file did not contain any readable notes.");
  await deck("none.pdf", 0);
  await status("That notes file did not contain any readable notes.");
});

const SIX_SLIDES = Array.from(
  { length: 6 },
  (_, i) => `Title: Topic ${i + 1}\nThe words to say on slide ${i + 1}, long enough to trail off.`,
).join("\n\n");

// The current card and what the strip shows of it.
function stripView() {
  const strip = document.getElementById("slide-strip");
  const box = strip.getBoundingClientRect();
  const current = strip.querySelector("[aria-current='true']");
  const r = current.getBoundingClientRect();
  const cards = [...strip.querySelectorAll(".tp-strip__item")];
  return {
    page: Number(current.dataset.page),
    currentVisible: r.left >= box.left - 1 && r.right <= box.right + 1,
    verticalOverflow: strip.scrollHeight - strip.clientHeight,
    clippedCards: cards.filter((c) => c.scrollHeight > c.clientHeight + 1).length,
    focused: cards.filter((c) => c.matches(":focus")).map((c) => Number(c.dataset.page)),
  };
}

test("the slide strip follows the current slide and shows whole cards", async (t) => {
  const { evaluate, until, open, choose, resize, mouseClick, key, server } = await openMainPage(
    t,
    deckServer([6]),
  );
  for (const [width, height] of [
    [1360, 860],
    [1024, 700],
    [420, 640],
  ]) {
    await resize(width, height);
    await open();
    await choose("#script-file", "talk.txt", SIX_SLIDES);
    await until(() => document.querySelectorAll(".tp-strip__item").length === 6, "strip");
    for (let page = 1; page < 6; page += 1) {
      await evaluate(() => document.getElementById("next-slide").click());
      await until(
        (p) => document.querySelector("[aria-current='true']")?.dataset.page === String(p),
        `page ${page + 1}`,
        page,
      );
      const view = await evaluate(stripView);
      assert.ok(
        view.currentVisible,
        `slide ${page + 1} of 6 is off the strip at ${width}×${height}`,
      );
    }
    await evaluate(() => document.getElementById("prev-slide").click());
    await until(
      () => document.querySelector("[aria-current='true']")?.dataset.page === "4",
      "back",
    );
    assert.ok((await evaluate(stripView)).currentVisible, `back at ${width}×${height}`);
  }

  // With slide images the cards carry thumbnails and still fit the strip's height.
  await resize(1360, 860);
  await open();
  await evaluate((url) => {
    window.__lumivaneApp.state.remoteServerUrl = url;
  }, `${server.url}/r/tok/`);
  await choose("#deck-file", "deck.pdf", "%PDF-1.4 test");
  await choose("#script-file", "talk.txt", SIX_SLIDES);
  await until(() => document.querySelectorAll(".tp-strip__thumb").length === 6, "thumbnails");
  const withImages = await evaluate(stripView);
  assert.equal(withImages.verticalOverflow, 0, "the strip scrolls vertically");
  assert.equal(withImages.clippedCards, 0, "cards are cut off");

  // A card clicked with the pointer does not stay focused once another slide is current.
  const card = await evaluate(() => {
    const r = document.querySelector(".tp-strip__item[data-page='2']").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await mouseClick(card.x, card.y);
  await until(
    () => document.querySelector("[aria-current='true']")?.dataset.page === "2",
    "clicked",
  );
  await key("ArrowRight", "ArrowRight", { windowsVirtualKeyCode: 39 });
  await until(
    () => document.querySelector("[aria-current='true']")?.dataset.page === "3",
    "next key",
  );
  assert.deepEqual(
    (await evaluate(stripView)).focused.filter((p) => p !== 3),
    [],
  );
});

test("polish: fonts of the form controls, the splash wordmark, a steady status line", async (t) => {
  const { evaluate, open, resize } = await openMainPage(t);
  await resize(1360, 860);
  await open();
  const fonts = await evaluate(() => {
    const font = (e) => ({
      family: getComputedStyle(e).fontFamily,
      size: parseFloat(getComputedStyle(e).fontSize),
    });
    return {
      page: font(document.body),
      target: font(document.getElementById("presentation-target")),
      script: font(document.getElementById("script-text")),
    };
  });
  for (const control of ["target", "script"]) {
    assert.equal(fonts[control].family, fonts.page.family, `${control} font family`);
    assert.ok(fonts[control].size >= 14, `${control} font size ${fonts[control].size}`);
  }

  // The wordmark's dark letters stand on a light ground.
  const ground = await evaluate(() => {
    for (let e = document.querySelector(".splash__logo"); e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.backgroundImage !== "none") return { image: style.backgroundImage };
      const [r, g, b, a = 1] = style.backgroundColor.match(/[\d.]+/g).map(Number);
      if (a > 0) return { luminance: (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 };
    }
    return {};
  });
  assert.ok(ground.luminance > 0.8, `wordmark ground ${JSON.stringify(ground)}`);

  // A status line appearing, long or short, moves nothing above it.
  for (const [width, height] of [
    [1360, 860],
    [420, 640],
  ]) {
    await resize(width, height);
    const layout = () => ({
      workspace: document.getElementById("workspace").getBoundingClientRect().height,
      stage: document.getElementById("teleprompter").getBoundingClientRect().top,
    });
    const before = await evaluate(layout);
    for (const text of ["Saved.", "Could not start the recording: ".repeat(8)]) {
      await evaluate((s) => window.__lumivaneApp.setStatus(s), text);
      assert.deepEqual(
        await evaluate(layout),
        before,
        `${text.length}-character status at ${width}×${height}`,
      );
    }
    await evaluate(() => window.__lumivaneApp.setStatus(""));
  }
});

test("the Notes view shows the note itself, unlabelled, in view", async (t) => {
  const { evaluate, until, open, choose, resize, text } = await openMainPage(t);
  const notesFile = [
    "SLIDE 1: Why this quarter matters to everyone in the room",
    "Cue: pause, look at the audience, wait for the room to settle and then smile",
    "Notes: Open with the customer story from the launch week",
    "SLIDE 2: Close",
    "Notes: Thank the team",
  ].join("\n");
  for (const [width, height] of [
    [1360, 860],
    [1024, 700],
    [420, 640],
  ]) {
    await resize(width, height);
    await open();
    await choose("#notes-file", "notes.txt", notesFile);
    await until(() => document.getElementById("page-meter").textContent === "Page 1 / 2", "notes");
    await evaluate(() => document.getElementById("view-notes").click());
    const shown = await text("#prompt-text");
    assert.doesNotMatch(shown, /Notes\s*:/, "the note repeats its label");
    assert.match(shown, /Open with the customer story/);
    const where = await evaluate(() => {
      const viewport = document.getElementById("prompt-viewport").getBoundingClientRect();
      const walker = document.createTreeWalker(
        document.getElementById("prompt-text"),
        NodeFilter.SHOW_TEXT,
      );
      let node = walker.nextNode();
      while (node && !node.textContent.includes("Open with")) node = walker.nextNode();
      const at = node.textContent.indexOf("Open with");
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 4);
      const first = range.getBoundingClientRect();
      return { lineBottom: first.bottom, viewportBottom: viewport.bottom };
    });
    assert.ok(
      where.lineBottom <= where.viewportBottom,
      `the note's first line ends at ${where.lineBottom}, the view at ${where.viewportBottom} (${width}×${height})`,
    );
  }
});

const LONG_TALK = Array.from(
  { length: 3 },
  (_, i) =>
    `Title: Part ${i + 1}\n` +
    "Good morning everyone and thank you for joining this session about the quarter. ".repeat(8),
).join("\n\n");

const KEYS = {
  f: ["KeyF", 70],
  Escape: ["Escape", 27],
  ArrowUp: ["ArrowUp", 38],
  ArrowDown: ["ArrowDown", 40],
  "[": ["BracketLeft", 219],
  "]": ["BracketRight", 221],
};

function press(key, name) {
  const [code, vk] = KEYS[name];
  return key(name, code, { windowsVirtualKeyCode: vk });
}

test("the prompt grows with the window, keeps its text size and has a prompt-only view", async (t) => {
  const { evaluate, until, open, choose, resize, key } = await openMainPage(t);
  const measure = () => ({
    viewport: document.getElementById("prompt-viewport").getBoundingClientRect().height,
    font: parseFloat(getComputedStyle(document.getElementById("prompt-text")).fontSize),
    stage: document.getElementById("teleprompter").getBoundingClientRect().toJSON(),
  });
  await resize(1360, 860);
  await open();
  await choose("#script-file", "talk.txt", LONG_TALK);
  await until(() => document.getElementById("page-meter").textContent === "Page 1 / 3", "talk");
  const small = await evaluate(measure);
  await resize(1920, 1080);
  const large = await until(
    () => document.getElementById("prompt-viewport").getBoundingClientRect().height > 300,
    "the prompt grows",
  ).then(() => evaluate(measure));
  assert.ok(large.viewport >= 500, `prompt ${large.viewport} px tall at 1920×1080`);
  assert.ok(large.viewport > small.viewport, "larger window, larger prompt");

  // Text size: a larger setting survives a restart, and the lines are wrapped for it.
  await evaluate(() => {
    const size = document.getElementById("prompt-text-size");
    size.value = "150";
    size.dispatchEvent(new Event("input"));
  });
  const scaled = await evaluate(measure);
  assert.ok(Math.abs(scaled.font - large.font * 1.5) < 1, `${scaled.font} vs ${large.font}`);
  const lines = () => document.getElementById("prompt-text").textContent.split("\n").length;
  await open();
  await choose("#script-file", "talk.txt", LONG_TALK);
  await until(() => document.getElementById("page-meter").textContent === "Page 1 / 3", "again");
  assert.equal(await evaluate(() => document.getElementById("prompt-text-size").value), "150");
  assert.ok(Math.abs((await evaluate(measure)).font - scaled.font) < 0.5, "size restored");
  const scaledLines = await evaluate(lines);

  // Prompt-only: by key and by button; Escape leaves it.
  const fillsWindow = () => {
    const r = document.getElementById("teleprompter").getBoundingClientRect();
    return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;
  };
  await press(key, "f");
  await until(fillsWindow, "prompt-only by key");
  assert.equal(
    await evaluate(() => document.getElementById("prompt-only").textContent),
    "Exit Full Screen",
  );
  await press(key, "Escape");
  await until(() => !document.body.classList.contains("is-prompt-only"), "Escape leaves");
  assert.equal(await evaluate(fillsWindow), false);
  await evaluate(() => document.getElementById("prompt-only").click());
  await until(fillsWindow, "prompt-only by button");
  assert.notEqual(await evaluate(lines), 0);
  await evaluate(() => document.getElementById("prompt-only").click());
  await until(() => !document.body.classList.contains("is-prompt-only"), "button leaves");
  assert.equal(await evaluate(lines), scaledLines);
});

test("wheel, arrow and pace keys, countdown, pause on hover and the talk clock", async (t) => {
  const { page, evaluate, until, open, choose, resize, key, mouseClick } = await openMainPage(t);
  await resize(1360, 860);
  await open();
  await choose("#script-file", "talk.txt", LONG_TALK);
  await until(() => document.getElementById("page-meter").textContent === "Page 1 / 3", "talk");
  const offset = () => window.__lumivaneApp.state.promptOffset;
  const box = await evaluate(() => {
    const r = document.getElementById("prompt-viewport").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const wheel = (deltaY) =>
    page.send("Input.dispatchMouseEvent", { type: "mouseWheel", ...box, deltaX: 0, deltaY });

  // Wheel and ↑/↓ move the prompt by hand, never past its top.
  await wheel(120);
  await until((o) => window.__lumivaneApp.state.promptOffset === 120, "wheel down");
  assert.equal(
    await evaluate(() => document.getElementById("prompt-text").style.transform),
    "translateY(-120px)",
  );
  await wheel(-500);
  await until(() => window.__lumivaneApp.state.promptOffset === 0, "wheel back to the top");
  await press(key, "ArrowDown");
  const line = await evaluate(() =>
    parseFloat(getComputedStyle(document.getElementById("prompt-text")).lineHeight),
  );
  assert.ok(Math.abs((await evaluate(offset)) - line) < 0.5, "one line down");
  await press(key, "ArrowUp");
  assert.equal(await evaluate(offset), 0);

  // [ and ] change the pace by 5 WPM, within the slider's range.
  await press(key, "]");
  assert.equal(await evaluate(() => document.getElementById("pace-value").textContent), "150 WPM");
  for (let i = 0; i < 40; i += 1) await press(key, "[");
  assert.equal(await evaluate(() => document.getElementById("pace-slider").value), "90");
  assert.equal(await evaluate(() => window.__lumivaneApp.state.wpm), 90);

  // The talk clock starts with the first slide change.
  assert.equal(
    await evaluate(() => document.getElementById("rail-elapsed-time").textContent),
    "0:00",
  );
  await evaluate(() => document.getElementById("next-slide").click());
  await until(
    () => document.getElementById("rail-elapsed-time").textContent === "0:01",
    "clock runs",
  );
  await evaluate(() => document.getElementById("reset-elapsed").click());
  assert.equal(
    await evaluate(() => document.getElementById("rail-elapsed-time").textContent),
    "0:00",
  );

  // Without the countdown (the default) Auto Scroll starts at once; with it, after 3-2-1.
  assert.equal(await evaluate(() => document.getElementById("toggle-countdown").checked), false);
  await evaluate(() => document.getElementById("auto-scroll").click());
  assert.equal(await evaluate(() => window.__lumivaneApp.state.auto), true);
  await evaluate(() => document.getElementById("auto-scroll").click());
  await evaluate(() => document.getElementById("toggle-countdown").click());
  await evaluate(() => document.getElementById("auto-scroll").click());
  assert.deepEqual(
    await evaluate(() => [
      window.__lumivaneApp.state.auto,
      document.querySelector(".tp-countdown").textContent,
    ]),
    [false, "3"],
  );
  await until(() => document.querySelector(".tp-countdown").textContent === "2", "2");
  await until(() => window.__lumivaneApp.state.auto, "starts after the countdown");
  assert.equal(await evaluate(() => document.querySelector(".tp-countdown").hidden), true);
  // Auto Scroll during a countdown calls it off.
  await evaluate(() => document.getElementById("auto-scroll").click());
  await evaluate(() => document.getElementById("auto-scroll").click());
  await evaluate(() => document.getElementById("auto-scroll").click());
  assert.deepEqual(
    await evaluate(() => [window.__lumivaneApp.state.auto, window.__lumivaneApp.state.countdown]),
    [false, 0],
  );
  await evaluate(() => document.getElementById("toggle-countdown").click());

  // Pause on hover: while the pointer rests on the prompt, auto-scroll holds.
  await evaluate(() => document.getElementById("toggle-hover-pause").click());
  await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: 5, y: 5 });
  await evaluate(() => document.getElementById("auto-scroll").click());
  await until(() => window.__lumivaneApp.state.promptOffset > 5, "scrolling");
  await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", ...box });
  await until(() => document.getElementById("teleprompter").classList.contains("is-held"), "held");
  const heldAt = await evaluate(offset);
  // Some frames later it has not moved.
  await evaluate(
    () =>
      new Promise((r) => {
        let n = 30;
        const f = () => (--n ? requestAnimationFrame(f) : r());
        requestAnimationFrame(f);
      }),
  );
  assert.equal(await evaluate(offset), heldAt);
  await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: 5, y: 5 });
  await until((h) => window.__lumivaneApp.state.promptOffset > h, "moves on", heldAt);
  assert.equal(
    await evaluate(() => document.getElementById("teleprompter").classList.contains("is-held")),
    false,
  );
  // The options are remembered.
  assert.deepEqual(JSON.parse(await evaluate(() => localStorage.getItem("lumivane-reading-v1"))), {
    textScale: 1,
    countdown: false,
    pauseOnHover: true,
  });
});

test("every declared action has a feature behind it, and an undeclared one fails loudly", async (t) => {
  const { evaluate, open } = await openMainPage(t);
  await open();
  const unprovided = await evaluate(async () => {
    const { unprovidedActions } = await import("/src/shared/actions.js");
    return unprovidedActions(window.__lumivaneApp.actions);
  });
  assert.deepEqual(unprovided, []);
  const misspelt = await evaluate((name) => {
    try {
      window.__lumivaneApp.actions[name]?.();
      return "no error";
    } catch (error) {
      return String(error.message);
    }
  }, "startRecordng");
  assert.match(misspelt, /No action named "startRecordng" is declared/);
});
