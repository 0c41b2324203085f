// A 50,000-word script on the main page in headless Chromium, beside a short talk:
// Next, Previous and one edit in the script box (time from the action to the end of
// the page's layout), and the frame rate while auto-scroll runs. Runs twice: in browser
// mode, and with a stand-in desktop bridge (its invoke answers at once after turning
// the arguments into JSON, as the real bridge does), so the phone-remote push is
// counted too. Prints figures; never fails on speed.
//
// Beside the wall times it takes the page's main-thread CPU time of each action (Chromium's
// thread-time metric, read before and after; a busy machine inflates it far less than wall
// time). With "profile" as third argument it also prints where the long script's Next,
// Previous and edit spend their CPU (the script profiler's self time per function).
//
//   node bench/long_script/run.mjs [rounds=20] [scrollSeconds=4] [profile]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { serveFrontend, startChromium } from "../../tests/e2e/lib/browser.mjs";
import { waitFor } from "../../tests/e2e/lib/desktop.mjs";
import { script } from "../lib/long-script.mjs";

const rounds = Math.max(2, Number(process.argv[2]) || 20);
const scrollSeconds = Math.max(1, Number(process.argv[3]) || 4);
const profiling = process.argv[4] === "profile";

const talks = [
  { name: "short talk (6 slides, 1,200 words)", file: "short.txt", text: script(6, 200) },
  { name: "long script (125 slides, 50,000 words)", file: "long.txt", text: script(125, 400) },
];

// A desktop bridge that answers every command at once.
const FAKE_BRIDGE = `window.__LUMIVANE__ = {
  label: "main",
  invoke: async (name, args) => {
    JSON.stringify(args ?? {});
    if (name === "remote_server_status") return { running: false, url: "", bindAddr: "", message: "bench" };
    return null;
  },
  listen: async () => () => {},
  emit: async () => {},
  convertFileSrc: (p) => p,
};`;

// The box a presenter types into in the middle of the script: a long script is shown
// one page per box.
const TYPED_BOX = `(() => {
  const pages = document.getElementById("script-pages");
  return pages && !pages.hidden
    ? pages.children[Math.floor(pages.children.length / 2)]
    : document.getElementById("script-text");
})()`;

const measure = `(async (rounds, scrollSeconds) => {
  const app = window.__lumivaneApp;
  const box = ${TYPED_BOX};
  const layout = () => document.body.offsetHeight + document.getElementById("prompt-text").offsetHeight;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const timed = async (fn) => { await frame(); const t0 = performance.now(); await fn(); layout(); return performance.now() - t0; };
  const next = [], prev = [], edit = [];
  app.state.pageIndex = 0; app.render();
  for (let i = 0; i < rounds; i++) {
    next.push(await timed(() => app.actions.go(1)));
    prev.push(await timed(() => app.actions.go(-1)));
  }
  // One character typed into a paragraph in the middle of the script, then taken out.
  const original = box.value;
  const at = original.indexOf(" ", Math.floor(original.length / 2));
  for (let i = 0; i < rounds; i++) {
    box.value = i % 2 ? original : original.slice(0, at) + "x" + original.slice(at);
    edit.push(await timed(() => box.dispatchEvent(new Event("input", { bubbles: true }))));
  }
  // Frame intervals while auto-scroll runs on the first page.
  app.state.pageIndex = 0; app.render();
  const intervals = [];
  app.actions.startAutoScroll();
  let last = await frame();
  const end = last + scrollSeconds * 1000;
  while (last < end) { const t = await frame(); intervals.push(t - last); last = t; }
  app.actions.stopAutoScroll();
  const sorted = [...intervals].sort((a, b) => a - b);
  return {
    next: median(next), prev: median(prev), edit: median(edit),
    nextMax: Math.max(...next), editMax: Math.max(...edit),
    fps: 1000 / median(intervals), p99: sorted[Math.floor(sorted.length * 0.99)],
    long: intervals.filter((v) => v > 25).length, frames: intervals.length,
    pages: app.state.pages.length,
  };
})`;

// The page's main-thread CPU time (ms) of each action, median of `rounds`: the thread-time
// metric read before an action and after the next frame. The edit here is a real
// keystroke in the middle of the script box ("x" typed, then Backspace), so it includes
// the engine's own work on the box; "the box alone" is the same keystroke with the
// page's input handler held back, the part no handler can save.
const actions = `(() => {
  const app = window.__lumivaneApp;
  const box = ${TYPED_BOX};
  const at = box.value.indexOf(" ", Math.floor(box.value.length / 2));
  let held = false;
  window.addEventListener("input", (e) => { if (held) e.stopImmediatePropagation(); }, true);
  return {
    next: () => app.actions.go(1),
    prev: () => app.actions.go(-1),
    caret: (hold) => { held = hold; box.focus(); box.setSelectionRange(at, at); },
    // The page's side of a keystroke (for the profile): "x" typed or taken out again.
    edit: () => {
      const typed = box.value[at] === "x";
      box.setRangeText(typed ? "" : "x", at, typed ? at + 1 : at, "end");
      box.dispatchEvent(new Event("input", { bubbles: true }));
    },
  };
})()`;
async function threadTime(page) {
  const { metrics } = await page.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "ThreadTime").value * 1000;
}
// Until the second frame after an action is drawn (an edit draws the page again in a
// frame of its own, after the one that shows the typed character).
const settle =
  "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))))";
const backspace = { key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 };
async function keystroke(page, i) {
  if (i % 2 === 0) return page.send("Input.insertText", { text: "x" });
  await page.send("Input.dispatchKeyEvent", { type: "keyDown", ...backspace });
  await page.send("Input.dispatchKeyEvent", { type: "keyUp", ...backspace });
}
async function actionCpu(page, rounds) {
  await page.send("Performance.enable", { timeDomain: "threadTicks" });
  await page.evaluate(
    `window.__benchActions = ${actions}; window.__lumivaneApp.state.pageIndex = 0; window.__lumivaneApp.render();`,
  );
  const out = { next: [], prev: [], edit: [], box: [] };
  const timed = async (list, action) => {
    await page.evaluate(settle, true);
    const t0 = await threadTime(page);
    await action();
    await page.evaluate(settle, true);
    list.push((await threadTime(page)) - t0);
  };
  for (let i = 0; i < rounds; i++) {
    await timed(out.next, () => page.evaluate("window.__benchActions.next()"));
    await timed(out.prev, () => page.evaluate("window.__benchActions.prev()"));
  }
  for (const [list, hold] of [
    [out.edit, false],
    [out.box, true],
  ]) {
    await page.evaluate(`window.__benchActions.caret(${hold})`);
    for (let i = 0; i < rounds * 2; i++) await timed(list, () => keystroke(page, i));
  }
  await page.evaluate("window.__benchActions.caret(false)");
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  return {
    next: median(out.next),
    prev: median(out.prev),
    edit: median(out.edit),
    box: median(out.box),
  };
}

// A keystroke's main-thread CPU split by frame, medians over `rounds` keystrokes (from a
// trace): the frame that shows the typed character (the key's tasks up to and with that
// frame's drawing) and what follows until the page is idle (the page drawn again).
async function keystrokeFrames(page, rounds) {
  const events = [];
  let done;
  const complete = new Promise((resolve) => (done = resolve));
  const onData = (params) => events.push(...params.value);
  page.on("Tracing.dataCollected", onData);
  page.on("Tracing.tracingComplete", () => done());
  await page.evaluate("window.__benchActions.caret(false)");
  await page.send("Tracing.start", {
    categories:
      "toplevel,blink.user_timing,devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReportEvents",
  });
  const marks = [];
  for (let i = 0; i < rounds * 2; i++) {
    await page.evaluate(settle, true);
    await page.evaluate(`performance.mark("bench-key-${i}")`);
    await keystroke(page, i);
    await page.evaluate(settle, true);
    marks.push(`bench-key-${i}`);
  }
  await page.send("Tracing.end");
  await complete;
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  // Top-level tasks, in order, each with what it ran.
  const tasks = [];
  for (const e of onMain
    .filter((e) => e.ph === "X" && e.name === "ThreadControllerImpl::RunTask")
    .sort((a, b) => a.ts - b.ts)) {
    const last = tasks.at(-1);
    if (last && e.ts < last.ts + last.dur) continue;
    tasks.push({ ts: e.ts, dur: e.dur, cpu: (e.tdur ?? 0) / 1000, frame: false, input: false });
  }
  const within = (ts) => tasks.find((t) => ts >= t.ts && ts <= t.ts + t.dur);
  for (const e of onMain) {
    if (e.name === "Commit" || e.name === "Paint") {
      const t = within(e.ts);
      if (t) t.frame = true;
    }
    if (e.name === "EventDispatch" && e.args?.data?.type === "input") {
      const t = within(e.ts);
      if (t) t.input = true;
    }
  }
  const starts = marks.map(
    (name) =>
      onMain.find((e) => e.name === name && (e.ph === "R" || e.ph === "I" || e.ph === "n"))?.ts,
  );
  const key = [];
  const after = [];
  starts.forEach((start, i) => {
    const end = starts[i + 1] ?? Infinity;
    const span = tasks.filter((t) => t.ts > start && t.ts < end);
    const first = span.findIndex((t) => t.input);
    if (first < 0) return;
    const shown = span.findIndex((t, k) => k >= first && t.frame);
    if (shown < 0) return;
    const sum = (list) => list.reduce((n, t) => n + t.cpu, 0);
    key.push(sum(span.slice(first, shown + 1)));
    // What follows until the next frame is drawn: the page's second drawing.
    const next = span.findIndex((t, k) => k > shown && t.frame);
    after.push(sum(span.slice(shown + 1, next < 0 ? span.length : next + 1)));
  });
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] ?? NaN;
  return { key: median(key), after: median(after), counted: key.length };
}

// Self time per function while `code` runs `rounds` times, the heaviest first.
async function profile(page, code, rounds) {
  await page.send("Profiler.enable");
  await page.send("Profiler.setSamplingInterval", { interval: 100 });
  await page.send("Profiler.start");
  for (let i = 0; i < rounds; i++) await page.evaluate(code);
  const { profile: p } = await page.send("Profiler.stop");
  const self = new Map();
  const dt = new Map();
  p.samples.forEach((id, k) => dt.set(id, (dt.get(id) ?? 0) + (p.timeDeltas[k + 1] ?? 0)));
  for (const n of p.nodes) {
    const f = n.callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt.get(n.id) ?? 0) / 1000);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 12);
}

// CPU time of the page's main thread per frame while auto-scroll runs (the trace's thread
// times of the frame's steps, which a busy machine does not inflate the way it does wall
// times).
const FRAME_STEPS = new Set([
  "FireAnimationFrame",
  "UpdateLayoutTree",
  "Layout",
  "PrePaint",
  "Paint",
  "Layerize",
  "Commit",
]);
async function scrollCpuPerFrame(page, ms = 2000) {
  const events = [];
  let done;
  const complete = new Promise((resolve) => (done = resolve));
  page.on("Tracing.dataCollected", (params) => events.push(...params.value));
  page.on("Tracing.tracingComplete", () => done());
  await page.evaluate("window.__lumivaneApp.actions.startAutoScroll()");
  await page.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReportEvents",
  });
  await new Promise((resolve) => setTimeout(resolve, ms));
  await page.send("Tracing.end");
  await complete;
  await page.evaluate("window.__lumivaneApp.actions.stopAutoScroll()");
  let cpu = 0;
  let frames = 0;
  for (const e of events) {
    if (e.ph !== "X" || !FRAME_STEPS.has(e.name)) continue;
    cpu += (e.tdur ?? 0) / 1000;
    if (e.name === "FireAnimationFrame") frames += 1;
  }
  return frames ? cpu / frames : 0;
}

const server = await serveFrontend();
const dir = mkdtempSync(path.join(tmpdir(), "lumivane-bench-long-"));
const f = (x) => x.toFixed(1).padStart(7);
try {
  console.log(
    `main page in headless Chromium: median of ${rounds} rounds, action to end of layout (goal: 16 ms)`,
  );
  console.log(`load average at start: ${loadavg()[0].toFixed(1)}`);
  for (const bridge of [false, true]) {
    console.log(bridge ? "with a stand-in desktop bridge:" : "browser mode:");
    for (const talk of talks) {
      const browser = await startChromium();
      try {
        if (bridge)
          await browser.page.send("Page.addScriptToEvaluateOnNewDocument", {
            source: FAKE_BRIDGE,
          });
        await browser.goto(`${(await server).url}/index.html`);
        const file = path.join(dir, talk.file);
        writeFileSync(file, talk.text);
        await browser.chooseFiles("#script-file", [file]);
        await waitFor(
          () =>
            browser.page.evaluate(
              `document.getElementById('script-status').textContent.startsWith(${JSON.stringify(talk.file)})`,
            ),
          { what: "script load", timeout: 60000 },
        );
        const r = await browser.page.evaluate(`${measure}(${rounds}, ${scrollSeconds})`);
        const cpu = await scrollCpuPerFrame(browser.page);
        const own = await actionCpu(browser.page, rounds);
        const frames = await keystrokeFrames(browser.page, rounds);
        console.log(
          `  ${talk.name}: Next ${f(r.next)} ms  Previous ${f(r.prev)} ms  edit ${f(r.edit)} ms` +
            `  (max Next ${f(r.nextMax)}, edit ${f(r.editMax)})`,
        );
        console.log(
          `      main-thread CPU to the next frame: Next ${f(own.next)} ms  Previous ${f(own.prev)} ms  ` +
            `keystroke ${f(own.edit)} ms (the box alone ${f(own.box)} ms)`,
        );
        console.log(
          `      a keystroke by frame (${frames.counted} keys): the frame showing it ${f(frames.key)} ms, ` +
            `the next frame ${f(frames.after)} ms`,
        );
        console.log(
          `      auto-scroll: ${r.fps.toFixed(1)} fps median, p99 frame ${r.p99.toFixed(1)} ms, ` +
            `${r.long} of ${r.frames} frames over 25 ms; page's main thread ${cpu.toFixed(2)} ms CPU per frame`,
        );
        if (profiling && talk.file === "long.txt")
          for (const name of ["next", "prev", "edit"]) {
            console.log(`      profile of ${name} (ms self time over ${rounds} actions):`);
            for (const [where, ms] of await profile(
              browser.page,
              `window.__benchActions.${name}()`,
              rounds,
            ))
              console.log(`        ${ms.toFixed(1).padStart(7)}  ${where}`);
          }
      } finally {
        await browser.stop();
      }
    }
  }
} finally {
  (await server).close();
  rmSync(dir, { recursive: true, force: true });
}
