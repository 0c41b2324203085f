// A phone's Next in the real app with a 50,000-word script: how long after the server
// has answered the phone the desktop shows the new page, and how long after that the
// phone's next "/state" has it; what the desktop's own 900 ms state pull costs while
// nothing changes. The app runs under its own Xvfb; the phone is this process.
//
//   node bench/phone_round_trip.mjs [rounds=20] [slides=125] [words per slide=400]
//
// Times are taken on one clock (the page's performance.timeOrigin + now() and this
// process's, both the system's wall clock at sub-millisecond resolution).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { startXvfb, startApp, waitFor, sleep } from "../tests/e2e/lib/desktop.mjs";
import { script } from "./lib/long-script.mjs";

const rounds = Math.max(3, Number(process.argv[2]) || 20);
const slides = Math.max(2, Number(process.argv[3]) || 125);
const wordsPerSlide = Math.max(10, Number(process.argv[4]) || 400);

const now = () => performance.timeOrigin + performance.now();
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] ?? NaN;
const pct = (v, p) =>
  [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))];
const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : "-").padStart(8);

// Probes inside the page: when the prompt text changes (the desktop shows the new page),
// each push of the prompt state (start, end, argument size), each state pull (status,
// bytes, time from asking to the parsed answer).
const PROBES = `(() => {
  const b = (window.__bench = { shown: [], pushes: [], pulls: [] });
  const at = () => performance.timeOrigin + performance.now();
  const text = document.getElementById("prompt-text");
  new MutationObserver(() => b.shown.push({ t: at(), page: window.__lumivaneApp.state.pageIndex }))
    .observe(text, { childList: true, subtree: true, characterData: true });
  const shell = window.__LUMIVANE__;
  const bridge = [shell.core, shell.bridge, shell].find((o) => typeof o?.invoke === "function");
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = async (name, args) => {
    if (!String(name).startsWith("update_remote_prompt_")) return invoke(name, args);
    const p = { name, start: at(), page: args?.pageIndex, bytes: JSON.stringify(args ?? {}).length };
    b.pushes.push(p);
    try { return await invoke(name, args); } finally { p.end = at(); }
  };
  const fetchFn = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    if (!String(url).includes("/state")) return fetchFn(url, init);
    const p = { start: at() };
    b.pulls.push(p);
    const response = await fetchFn(url, init);
    p.status = response.status;
    p.bytes = Number(response.headers.get("Content-Length")) || 0;
    const json = response.json.bind(response);
    response.json = async () => { try { return await json(); } finally { p.end = at(); } };
    if (response.status !== 200) p.end = at();
    return response;
  };
  return true;
})()`;

const x = await startXvfb();
const app = await startApp({ display: x.display });
const dir = mkdtempSync(path.join(tmpdir(), "lumivane-bench-phone-"));
try {
  const desk = await app.page("index.html");
  await waitFor(
    () => desk.evaluate("document.readyState === 'complete' && !!window.__lumivaneApp"),
    {
      timeout: 90000,
      what: "boot",
    },
  );
  const status = await waitFor(
    async () => {
      const s = await desk.evaluate("window.__LUMIVANE__.invoke('remote_server_status', {})");
      return s?.running ? s : null;
    },
    { timeout: 60000, what: "phone server" },
  );
  const base = status.url.replace(/\/+$/, "");
  const file = path.join(dir, "talk.txt");
  writeFileSync(file, script(slides, wordsPerSlide));
  const { root } = await desk.send("DOM.getDocument", {});
  const { nodeId } = await desk.send("DOM.querySelector", {
    nodeId: root.nodeId,
    selector: "#script-file",
  });
  await desk.send("DOM.setFileInputFiles", { nodeId, files: [file] });
  await waitFor(
    async () => {
      const s = await (await fetch(`${base}/state`)).json();
      return s.pages.length >= slides ? s : null;
    },
    { timeout: 120000, what: "the script on the phone server" },
  );
  await desk.evaluate(PROBES);
  const stateBytes = (await (await fetch(`${base}/state`)).text()).length;

  // The desktop left alone: what its own pulls cost while nothing changes.
  await desk.evaluate("window.__bench.pulls.length = 0");
  await sleep(9500);
  const idle = await desk.evaluate("window.__bench.pulls");

  // The phone: Next, then its next poll right away and on until the state has the page.
  const trips = [];
  let tag = "";
  for (let i = 0; i < rounds; i++) {
    await sleep(400 + Math.random() * 500);
    const before = await desk.evaluate("window.__lumivaneApp.state.pageIndex");
    const want = before + 1;
    const t0 = now();
    const answer = await (await fetch(`${base}/command/NEXT`, { method: "POST" })).text();
    const t1 = now();
    let seen = NaN;
    let asked = NaN;
    const until = now() + 20000;
    while (now() < until) {
      asked = now();
      const r = await fetch(`${base}/state`, { headers: { "If-None-Match": tag || '"0"' } });
      tag = r.headers.get("ETag") || tag;
      const body = await r.text();
      if (r.status === 200 && JSON.parse(body).pageIndex === want) {
        seen = now();
        break;
      }
    }
    await sleep(50);
    const probe = await desk.evaluate(
      `(() => { const b = window.__bench; const r = { shown: b.shown.find((s) => s.page === ${want}),
        push: b.pushes.find((p) => p.page === ${want}) }; b.shown.length = 0; b.pushes.length = 0; return r; })()`,
    );
    trips.push({ answer, t0, t1, seen, asked, shown: probe.shown?.t, push: probe.push });
  }

  const ok = trips.filter((t) => t.answer === "NEXT" && t.shown && Number.isFinite(t.seen));
  const serverPart = ok.map((t) => t.t1 - t.t0);
  const toDesk = ok.map((t) => t.shown - t.t1);
  const back = ok.map((t) => t.seen - t.shown);
  const withPush = ok.filter((t) => t.push?.end);
  const pushMs = withPush.map((t) => t.push.end - t.push.start);
  const pushBytes = ok.filter((t) => t.push).map((t) => t.push.bytes);
  const full = idle.filter((p) => p.status === 200);
  const idleMs = idle.filter((p) => p.end).map((p) => p.end - p.start);

  console.log(
    `phone Next in the real app, ${slides} slides x ${wordsPerSlide} words, ${ok.length}/${rounds} trips (load ${loadavg()[0].toFixed(1)})`,
  );
  console.log(`                                           median      p90      max  (ms)`);
  const row = (name, v) =>
    console.log(`  ${name.padEnd(40)} ${f(median(v))} ${f(pct(v, 0.9))} ${f(Math.max(...v))}`);
  row("phone's command, server's answer", serverPart);
  row("answer -> desktop shows the page", toDesk);
  row("desktop shows it -> phone's state has it", back);
  row(
    "  push sent -> phone's state has it",
    withPush.map((t) => t.seen - t.push.start),
  );
  row("  the push's round trip (to its answer)", pushMs);
  row(
    "  the phone's last poll (the new state)",
    ok.map((t) => t.seen - t.asked),
  );
  const kinds = [...new Set(ok.filter((t) => t.push).map((t) => t.push.name))].join(", ");
  console.log(
    `  push: ${kinds}, ${median(pushBytes)} bytes of JSON; the whole state: ${stateBytes} bytes`,
  );
  console.log(
    `desktop's own pulls over 9.5 s with nothing changing: ${idle.length} pulls, ${full.length} full answers, ` +
      `${idle.reduce((s, p) => s + (p.status === 200 ? p.bytes : 0), 0)} body bytes, ` +
      `median ${f(median(idleMs)).trim()} ms from asking to the parsed answer`,
  );
} finally {
  await app.stop();
  x.stop();
  rmSync(dir, { recursive: true, force: true });
}
