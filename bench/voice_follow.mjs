// Following the voice: how soon the prompt moves after a word is said, and what listening
// costs the processor.
//
//   node bench/voice_follow.mjs [rounds=1]
//
// A fresh app under Xvfb with Chromium's fake microphone playing a three-page talk read in
// order by Festival's HTS voice at about 140 words a minute (tests/e2e/lib/spoken-talk.mjs
// builds it and knows every word's time). Latency: for every prompt line after a page's
// first, from the end of the line's first word in the sound to the frame in which the
// prompt starts moving onto that line. Processor: the app's main process (where the
// recogniser runs) and its whole process tree, in cores (processor seconds per second),
// idle on the main page and then while following the talk.
// Needs the built app (build/lumivane), festival with the HTS voice and tests/e2e's npm
// modules.
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { sleep, startApp, startXvfb, waitFor } from "../tests/e2e/lib/desktop.mjs";
import { SAMPLER, buildTalk, lineOf } from "../tests/e2e/lib/spoken-talk.mjs";
import { appCpuSeconds, cpuSeconds } from "./lib/app-processes.mjs";

const rounds = Math.max(1, Number(process.argv[2]) || 1);

const PAGES = [
  [
    "Good morning and welcome to our spring update.",
    "This year the garden club planted three hundred trees along the river.",
    "Volunteers worked every weekend from March until June.",
  ],
  [
    "The market sells fresh bread, honey and flowers.",
    "Local farmers bring vegetables every Saturday morning.",
    "Children can paint pictures in the corner tent.",
  ],
  [
    "Finally we need more helpers for the summer festival.",
    "Please write your name on the yellow sheet at the door.",
    "Thank you all for coming tonight.",
  ],
];
const TALK = PAGES.flatMap((sentences, page) => sentences.map((_, i) => [page, i]));
const SCRIPT = PAGES.map((p, i) => `SLIDE ${i + 1}: Part ${i + 1}\n${p.join(" ")}`).join("\n");

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function round(talk) {
  const x = await startXvfb();
  const flags = [
    "--disable-gpu",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${talk.file}`,
  ].join(" ");
  const app = await startApp({ display: x.display, env: { QTWEBENGINE_CHROMIUM_FLAGS: flags } });
  try {
    const page = await app.page("index.html");
    await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { timeout: 90000, what: "boot" });
    await page.evaluate("document.getElementById('splash-enter')?.click()");
    await page.evaluate(`(() => {
      const area = document.getElementById("script-text");
      area.value = ${JSON.stringify(SCRIPT)};
      area.dispatchEvent(new Event("input"));
    })()`);
    await waitFor(() => page.evaluate("window.__lumivaneApp.state.pages.length === 3"), {
      what: "script loaded",
    });
    const wrapped = await page.evaluate("window.__lumivaneApp.actions.wrappedPages()");
    await page.evaluate(SAMPLER);
    const pid = app.proc.pid;
    const seconds = talk.end / 1000;
    await sleep(3000);
    let t0 = Date.now();
    let main0 = cpuSeconds([pid]);
    let tree0 = appCpuSeconds(pid);
    await sleep(seconds * 1000);
    const idle = {
      main: (cpuSeconds([pid]) - main0) / ((Date.now() - t0) / 1000),
      tree: (appCpuSeconds(pid) - tree0) / ((Date.now() - t0) / 1000),
    };
    await page.evaluate("document.getElementById('follow-voice').click()");
    await waitFor(() => page.evaluate("window.__follow.t0 > 0"), { what: "capture started" });
    t0 = Date.now();
    main0 = cpuSeconds([pid]);
    tree0 = appCpuSeconds(pid);
    await waitFor(() => page.evaluate(`window.__follow.samples.at(-1)?.t > ${talk.end + 1000}`), {
      what: "talk played",
      timeout: talk.end + 60000,
      interval: 500,
    });
    const listening = {
      main: (cpuSeconds([pid]) - main0) / ((Date.now() - t0) / 1000),
      tree: (appCpuSeconds(pid) - tree0) / ((Date.now() - t0) / 1000),
    };
    const { samples, moves } = await page.evaluate("window.__follow");
    const line = samples.at(-1)?.line || 1;
    const latencies = [];
    let missed = 0;
    for (const [pageIndex, text] of wrapped.entries()) {
      const words = talk.spoken.filter((w) => w.page === pageIndex);
      const lines = text.split("\n").length;
      for (let l = 1; l < lines; l++) {
        const first = words.find((w) => lineOf(text, w.index) === l);
        if (!first) continue;
        const move = moves.find(
          (m) =>
            m.page === pageIndex && m.offset > (l - 1) * line + 0.5 && m.t > first.start - 3000,
        );
        if (move) latencies.push(move.t - first.end);
        else missed += 1;
      }
    }
    return { latencies, missed, idle, listening };
  } finally {
    await app.stop();
    x.stop();
  }
}

const dir = mkdtempSync(path.join(tmpdir(), "lumivane-follow-bench-"));
try {
  const talk = buildTalk(dir, { pages: PAGES, talk: TALK });
  console.log(
    `talk: ${(talk.end / 1000).toFixed(1)} s, ${talk.spoken.length} words at ${talk.wpm.toFixed(0)} a minute; load ${loadavg()[0].toFixed(1)}`,
  );
  const all = [];
  for (let r = 0; r < rounds; r++) {
    const result = await round(talk);
    all.push(...result.latencies);
    const f = (x) => x.toFixed(2);
    console.log(
      `round ${r + 1}: ${result.latencies.length} lines (${result.missed} never reached); ` +
        `cores idle main ${f(result.idle.main)} tree ${f(result.idle.tree)}, ` +
        `following main ${f(result.listening.main)} tree ${f(result.listening.tree)}`,
    );
  }
  if (all.length)
    console.log(
      `word end to prompt moving: median ${percentile(all, 50).toFixed(0)} ms, p95 ${percentile(all, 95).toFixed(0)} ms ` +
        `(${all.length} lines; goal: median at most 400 ms)`,
    );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
