// The prompt's pace as a reader meets it, in headless Chromium: with auto-scroll running,
// how many words pass the reading line (the guide in the middle of the reading band) a
// minute, at 100, 145 and 200 WPM and text sizes of 75, 100 and 150 %, in the default
// window, a maximised one and the prompt-only view.
//
// Words are counted from the page as drawn: every word of the pages already turned, and
// of the current page each word's share of its own height that has moved above the guide.
// A page's last line stands on the guide for its own time and the next page's first line
// starts on it, so between two moments at the same point of a page (the start of
// auto-scroll, the start of a later page) the count is exact; the rate is taken between
// such moments over whole pages, at least 12 s of them, rather than over any 60 s, which
// would only add pages to the same measurement. The count must also grow smoothly: a page
// that stood still and then turned would add all its words at once.
import test from "node:test";
import assert from "node:assert/strict";
import { openFrontend } from "./lib/browser.mjs";
import { sleep, waitFor } from "./lib/desktop.mjs";

// Plain talk with words of every length; every page one paragraph of 40 words, so that
// each lasts longer than the shortest page time (10 s) at every pace tested.
const SENTENCES = [
  "Good morning and thank you all for coming to this review of the quarter.",
  "We set out three goals in spring and I want to show you where each one landed.",
  "Revenue grew faster than planned while costs stayed flat across every region.",
  "The support team answered most requests within an hour during the busy weeks.",
  "Our new onboarding flow cut the time to first value almost in half for customers.",
  "Next we will look at what slowed us down and what we are changing because of it.",
  "Hiring took longer than expected so two projects started late in the summer.",
  "Finally I will share the plan for next quarter and the questions still open.",
];
const WORDS = SENTENCES.join(" ").split(" ");
const PAGE_WORDS = 40;
const PAGES = 6;
const SCRIPT = Array.from({ length: PAGES }, (_, p) => {
  const words = Array.from({ length: PAGE_WORDS }, (_, i) => WORDS[(p * 29 + i) % WORDS.length]);
  return `SLIDE ${p + 1}: Part ${p + 1}\n${words.join(" ")}`;
}).join("\n\n");

const MIN_WINDOW_MS = 12000;

// Counts words past the reading line, samples the count every frame and notes page starts.
const SAMPLER = `(() => {
  const app = window.__lumivaneApp;
  const count = () => {
    const s = app.state;
    let before = 0;
    for (let i = 0; i < s.pageIndex; i += 1)
      before += String(s.pages[i] ?? "").trim().split(/\\s+/).filter(Boolean).length;
    const guide = document.querySelector(".tp-band__guide").getBoundingClientRect();
    const y = guide.top + guide.height / 2;
    const node = document.getElementById("prompt-text").firstChild;
    let passed = 0;
    if (node) {
      const range = document.createRange();
      for (const m of node.data.matchAll(/\\S+/g)) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const r = range.getBoundingClientRect();
        if (r.height > 0) passed += Math.min(1, Math.max(0, (y - r.top) / r.height));
      }
    }
    return before + passed;
  };
  window.__pace = { samples: [], starts: [], running: true };
  let page = -1;
  const frame = () => {
    if (!window.__pace.running) return;
    const now = performance.now();
    const s = app.state;
    if (s.auto && s.pageIndex !== page) {
      page = s.pageIndex;
      window.__pace.starts.push({ t: now, page, count: count() });
    }
    if (s.auto) window.__pace.samples.push({ t: now, count: count() });
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})()`;

async function measure(page, { wpm, scale, promptOnly = false }) {
  await page.evaluate(`(() => {
    const app = window.__lumivaneApp;
    app.actions.stopAutoScroll();
    if (app.state.promptOnly !== ${promptOnly}) app.actions.togglePromptOnly();
    const slider = document.getElementById("pace-slider");
    slider.value = "${wpm}";
    slider.dispatchEvent(new Event("input"));
    const size = document.getElementById("prompt-text-size");
    size.value = "${Math.round(scale * 100)}";
    size.dispatchEvent(new Event("input"));
    app.state.pageIndex = 0;
    app.render();
  })()`);
  // Laid out again at the new size before the clock starts.
  await sleep(300);
  await page.evaluate(SAMPLER);
  await page.evaluate("window.__lumivaneApp.actions.startAutoScroll()");
  // Whole pages from the start, at least MIN_WINDOW_MS of them.
  const span = await waitFor(
    async () => {
      const starts = await page.evaluate("window.__pace.starts");
      const end = starts.find((s) => s.t - starts[0].t >= MIN_WINDOW_MS);
      return end ? { from: starts[0], to: end } : null;
    },
    { timeout: 60000, interval: 250, what: `${wpm} WPM at ${scale}: whole pages` },
  );
  const samples = await page.evaluate("window.__pace.running = false, window.__pace.samples");
  const inside = samples.filter((s) => s.t >= span.from.t && s.t <= span.to.t);
  let jump = 0;
  for (let i = 1; i < inside.length; i += 1)
    jump = Math.max(jump, inside[i].count - inside[i - 1].count);
  const layout = await page.evaluate(`(() => {
    const text = document.getElementById("prompt-text");
    return {
      lines: Math.round(text.offsetHeight / parseFloat(getComputedStyle(text).lineHeight)),
      visible: document.getElementById("prompt-viewport").clientHeight,
    };
  })()`);
  return {
    rate: ((span.to.count - span.from.count) / (span.to.t - span.from.t)) * 60000,
    seconds: (span.to.t - span.from.t) / 1000,
    jump,
    layout,
  };
}

test("words pass the reading line at the set pace", { timeout: 600000 }, async (t) => {
  const { server, browser, page } = await openFrontend(t);
  await browser.goto(`${server.url}/index.html`);
  await page.evaluate(`(() => {
    document.getElementById("splash-enter")?.click();
    const area = document.getElementById("script-text");
    area.value = ${JSON.stringify(SCRIPT)};
    area.dispatchEvent(new Event("input"));
  })()`);
  await waitFor(() => page.evaluate(`window.__lumivaneApp.state.pages.length === ${PAGES}`), {
    what: "script",
  });

  const cases = [];
  for (const wpm of [100, 145, 200])
    for (const scale of [0.75, 1, 1.5]) cases.push({ wpm, scale, where: "default window" });
  cases.push({ wpm: 145, scale: 1, where: "prompt-only view", promptOnly: true });
  cases.push({ wpm: 145, scale: 1, where: "maximised window", size: [1920, 1040] });

  const failures = [];
  for (const c of cases) {
    const [width, height] = c.size ?? [1360, 860];
    await page.send("Emulation.setDeviceMetricsOverride", {
      width,
      height,
      deviceScaleFactor: 1,
      mobile: false,
    });
    const m = await measure(page, c);
    const off = m.rate / c.wpm - 1;
    const line = `${c.wpm} WPM, text ${c.scale * 100} %, ${c.where}: ${m.rate.toFixed(1)} words a minute over ${m.seconds.toFixed(1)} s (${(off * 100).toFixed(1)} %), ${m.layout.lines} lines in ${m.layout.visible} px, largest step ${m.jump.toFixed(1)} words`;
    t.diagnostic(line);
    if (Math.abs(off) > 0.05) failures.push(line);
    // One frame adds a fraction of a word; a page turn about one line's words.
    if (m.jump > 8) failures.push(`${line}: words passed at once`);
  }
  assert.deepEqual(failures, []);
});
