// How often the main page lays itself out while it handles a page turn or an edit in the
// script box (headless Chromium, in browser mode and with a stand-in desktop bridge that
// answers at once), from the action until the frames after it are drawn. With a long
// script every layout is dear: a frame lays the page out once, and a render adds at
// most one of its own, none for an edit away from the current page in browser mode.
// Counted with the engine's layout counter, not timed.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { desktopBridge, serveFrontend, startChromium } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const BRIDGE = desktopBridge();

const words = (n, word) => Array.from({ length: n }, () => word).join(" ");
const SCRIPT = [1, 2, 3, 4, 5, 6]
  .map((n) => `SLIDE ${n}: Part ${n}\n${words(120, `w${n}`)}`)
  .join("\n\n");

// The page's actions, each done synchronously in one evaluation.
const ACTIONS = {
  next: "window.__lumivaneApp.actions.go(1)",
  previous: "window.__lumivaneApp.actions.go(-1)",
  "edit on another page": `(() => {
    const box = document.getElementById("script-text");
    const at = box.value.indexOf("w5");
    box.value = box.value.slice(0, at) + "x" + box.value.slice(at);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  })()`,
};

// Most layouts per action and its frames: [browser mode, desktop bridge]. An edit has
// two frames, each laying the page out once: the one that shows the typed character,
// and the one after the page was drawn again.
const CASES = [
  ["next", 2, 2],
  ["previous", 2, 2],
  ["edit on another page", 2, 3],
];

for (const bridge of [false, true]) {
  test(
    `a render adds at most one layout to its frame's (${bridge ? "desktop bridge" : "browser mode"})`,
    { timeout: 120000 },
    async (t) => {
      const server = await serveFrontend();
      const browser = await startChromium();
      const dir = mkdtempSync(path.join(tmpdir(), "lumivane-layouts-test-"));
      t.after(async () => {
        await browser.stop();
        server.close();
        rmSync(dir, { recursive: true, force: true });
      });
      const { page } = browser;
      if (bridge) await page.send("Page.addScriptToEvaluateOnNewDocument", { source: BRIDGE });
      await browser.goto(`${server.url}/index.html`);
      const file = path.join(dir, "talk.txt");
      writeFileSync(file, SCRIPT);
      await browser.chooseFiles("#script-file", [file]);
      await waitFor(
        () =>
          page.evaluate("document.getElementById('script-status').textContent.startsWith('talk')"),
        { what: "script load" },
      );
      await page.send("Performance.enable");
      const layouts = async () =>
        (await page.send("Performance.getMetrics")).metrics.find((m) => m.name === "LayoutCount")
          .value;
      // Until the frames after the action are drawn, and the page has been idle (an
      // edit draws the page again then).
      const settled = () =>
        page.evaluate(
          `new Promise((r) => requestIdleCallback(() =>
            requestAnimationFrame(() => requestAnimationFrame(r)), { timeout: 1000 }))`,
          true,
        );
      await page.evaluate("window.__lumivaneApp.actions.go(1)");
      // The fewest layouts of three tries: a clock tick in the page may add one now and then.
      const fewest = {};
      for (let attempt = 0; attempt < 3; attempt++) {
        for (const [name] of CASES) {
          await settled();
          const before = await layouts();
          const page0 = await page.evaluate("window.__lumivaneApp.state.pageIndex");
          await page.evaluate(ACTIONS[name]);
          await settled();
          const count = (await layouts()) - before;
          const page1 = await page.evaluate("window.__lumivaneApp.state.pageIndex");
          if (name !== "edit on another page")
            assert.notEqual(page1, page0, `${name} turned no page`);
          fewest[name] = Math.min(fewest[name] ?? Infinity, count);
        }
      }
      for (const [name, browserMost, bridgeMost] of CASES)
        assert.ok(
          fewest[name] <= (bridge ? bridgeMost : browserMost),
          `${name}: ${fewest[name]} layouts`,
        );
      // The edit reached the stage's strip all the same.
      await waitFor(
        () =>
          page.evaluate(
            "[...document.querySelectorAll('.tp-strip__excerpt')].some((e) => e.textContent.includes('xw5'))",
          ),
        { what: "the edited excerpt" },
      );
    },
  );
}
