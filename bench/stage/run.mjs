// Prompt stage in headless Chromium: wrapping a 2,000-word page and the auto-scroll
// tick, timed inside the page with performance.now(). Prints figures; never fails on
// speed. Needs tests/e2e's npm modules (scripts/install-deps.sh installs them).
//
//   node bench/stage/run.mjs [rounds=50]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { serveFrontend, startChromium } from "../../tests/e2e/lib/browser.mjs";
import { waitFor } from "../../tests/e2e/lib/desktop.mjs";

const rounds = Math.max(1, Number(process.argv[2]) || 50);
const vocabulary = [
  "presenter",
  "the",
  "quarterly",
  "results",
  "show",
  "a",
  "steady",
  "climb",
  "in",
  "subscriptions",
  "while",
  "churn",
  "fell",
  "to",
  "its",
  "lowest",
  "level",
  "since",
  "launch",
  "and",
];
const script = Array.from({ length: 2000 }, (_, i) => vocabulary[(i * 7) % vocabulary.length]).join(
  " ",
);

const server = await serveFrontend();
const browser = await startChromium();
const dir = mkdtempSync(path.join(tmpdir(), "lumivane-bench-stage-"));
try {
  await browser.goto(`${server.url}/index.html`);
  const file = path.join(dir, "long.txt");
  writeFileSync(file, script);
  await browser.chooseFiles("#script-file", [file]);
  await waitFor(
    () =>
      browser.page.evaluate(
        "document.getElementById('script-status').textContent.startsWith('long.txt')",
      ),
    { what: "script load" },
  );
  const result = await browser.page.evaluate(`(async () => {
    const app = window.__lumivaneApp;
    const logic = await import("/src/prompt/prompt-logic.js");
    const pct = (v, q) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * q))]; };
    const median = (v) => pct(v, 0.5);
    // Cold wraps: a fresh width cache each round, one canvas kept (as on the page).
    const node = document.getElementById("prompt-text");
    const cs = getComputedStyle(node);
    const font = logic.promptFont(cs.fontWeight, cs.fontSize, cs.fontFamily);
    const width = logic.wrapWidth(node.clientWidth);
    const canvas = document.createElement("canvas");
    const text = app.state.pages[0];
    const wraps = [];
    const warm = [];
    let lines = 0;
    for (let i = 0; i < ${rounds}; i++) {
      const measurer = logic.createMeasurer(() => canvas);
      const t0 = performance.now();
      const wrapped = logic.wrapText(text, (t) => measurer.measure(t, font), width);
      wraps.push(performance.now() - t0);
      lines = wrapped.split("\\n").length;
      const t1 = performance.now();
      app.actions.wrappedPages();
      warm.push(performance.now() - t1);
    }
    // The tick as the page runs it: timed inside real animation frames.
    const feature = app.features.find((f) => f.frame && f.frontmostRefresh);
    const original = feature.frame;
    const ticks = [];
    feature.frame = (a, time) => {
      const t0 = performance.now();
      original(a, time);
      if (a.state.auto) ticks.push(performance.now() - t0);
    };
    app.actions.startAutoScroll();
    await new Promise((resolve) => setTimeout(resolve, ${rounds} * 60));
    feature.frame = original;
    // Control: a frame callback that does nothing, timed the same way (shows what the
    // machine's scheduling adds on its own).
    const idle = [];
    await new Promise((resolve) => {
      let n = 0;
      const step = () => {
        const t0 = performance.now();
        idle.push(performance.now() - t0);
        if (++n < ticks.length) requestAnimationFrame(step); else resolve();
      };
      requestAnimationFrame(step);
    });
    app.actions.stopAutoScroll();
    return { words: 2000, lines, wrapMedian: median(wraps), wrapMax: Math.max(...wraps), warmMedian: median(warm),
      tickMedian: median(ticks), tickP99: pct(ticks, 0.99), tickMax: Math.max(...ticks), ticks: ticks.length,
      idleP99: pct(idle, 0.99), idleMax: Math.max(...idle),
      offset: app.state.promptOffset };
  })()`);
  const f = (x) => x.toFixed(3).padStart(8);
  console.log(
    `prompt stage in headless Chromium, ${rounds} rounds (performance.now() resolution applies)`,
  );
  console.log(
    `  wrap 2000-word page, cold cache (${result.lines} lines): median ${f(result.wrapMedian)} ms  max ${f(result.wrapMax)} ms  (goal: under 5 ms)`,
  );
  console.log(
    `  wrap, the page's own measurer (warm cache):     median ${f(result.warmMedian)} ms`,
  );
  console.log(
    `  auto-scroll tick (${result.ticks} animation frames): median ${f(result.tickMedian)} ms  p99 ${f(result.tickP99)} ms  max ${f(result.tickMax)} ms  (goal: under 1 ms)`,
  );
  console.log(
    `  control, empty frame callback:         p99 ${f(result.idleP99)} ms  max ${f(result.idleMax)} ms`,
  );
} finally {
  await browser.stop();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
