// Memory while recording, through the real app: a 720p stage take with Chromium's fake
// camera (the segmentation model composing it over a drawn background) and fake
// microphone, on an idle machine and with both cores loaded by other processes.
//
//   node bench/take_memory.mjs [minutes=1,10,30] [loads=idle,busy]
//
// For each load a fresh app under Xvfb starts the camera, waits for the model, and gives
// its idle figure (the camera running, no take); then one take records up to the longest
// of `minutes`, and the resident memory of the main process and of its renderers is read
// at each of those marks (and sampled every 2 s for the peak). Stop → saved is timed and
// the take is deleted. The goal: memory while recording within 300 MB of the idle figure,
// flat from the first mark to the last, loaded or not.
// Needs the built app (build/lumivane) and tests/e2e's npm modules.
import { rmSync, statSync } from "node:fs";
import path from "node:path";
import { sleep, startApp, startXvfb, waitFor } from "../tests/e2e/lib/desktop.mjs";
import { loadCores } from "../tests/e2e/lib/cpu-load.mjs";
import { takeInProgress } from "../tests/e2e/lib/takes.mjs";
import {
  FAKE_MEDIA_FLAGS,
  appMemory,
  startSegmentedCamera,
  startStageTake,
  stopTake,
} from "./lib/app-processes.mjs";

const marks = String(process.argv[2] ?? "1,10,30")
  .split(",")
  .map(Number)
  .filter((n) => n > 0)
  .sort((a, b) => a - b);
const loads = String(process.argv[3] ?? "idle,busy")
  .split(",")
  .filter((l) => l === "idle" || l === "busy");
if (!marks.length || !loads.length) {
  console.error("usage: node bench/take_memory.mjs [minutes=1,10,30] [loads=idle,busy]");
  process.exit(2);
}

const mb = (v) => `${v.toFixed(0).padStart(5)} MB`;
const row = (label, m, extra = "") =>
  `  ${label.padEnd(16)} main ${mb(m.main)}   largest renderer ${mb(m.renderer)}   all renderers ${mb(m.renderers)}${extra}`;

async function run(x, load) {
  const app = await startApp({
    display: x.display,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: FAKE_MEDIA_FLAGS },
  });
  let busy = null;
  try {
    const page = await app.page("index.html");
    await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { timeout: 90000, what: "boot" });
    await startSegmentedCamera(page);
    await sleep(10000);
    const idle = appMemory(app.proc.pid);
    console.log(`${load === "busy" ? "both cores loaded by two busy loops" : "no added load"}:`);
    console.log(row("idle, camera on", idle));
    if (load === "busy") busy = loadCores(2);
    const startedAt = await startStageTake(page);
    const peak = { main: 0, renderer: 0, renderers: 0 };
    const sampler = setInterval(() => {
      const now = appMemory(app.proc.pid);
      for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], now[k]);
    }, 2000);
    try {
      for (const minutes of marks) {
        await sleep(Math.max(0, startedAt + minutes * 60000 - Date.now()));
        const now = appMemory(app.proc.pid);
        const file = takeInProgress(app.home);
        const size = file ? statSync(file).size / 1048576 : 0;
        console.log(
          row(
            `${minutes} min`,
            now,
            `   take on disk ${size.toFixed(0)} MB   main above idle ${mb(now.main - idle.main)}`,
          ),
        );
      }
    } finally {
      clearInterval(sampler);
    }
    console.log(row("peak", peak));
    const saved = await stopTake(page);
    console.log(`  Stop → saved ${saved.stopToSaved} ms`);
    rmSync(path.dirname(saved.path), { recursive: true, force: true });
    page.close();
  } finally {
    await busy?.stop();
    await app.stop();
  }
}

const x = await startXvfb();
try {
  console.log(
    `720p stage take, fake camera (segmented) and microphone; marks at ${marks.join(", ")} min`,
  );
  for (const load of loads) await run(x, load);
} finally {
  x.stop();
}
