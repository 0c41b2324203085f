// The recording compositor's frame rate at 1280x720 with the presenter camera drawn in
// the frame and its segmentation model on, on an idle machine and with both cores
// loaded by other processes, beside ffmpeg x11grab + libvpx-vp9 of the same size (the
// anchor) under the same load.
//
//   node bench/compositor_fps.mjs [seconds=30] [loads=idle,busy]
//
// A fresh app under Xvfb (Chromium's fake camera and microphone) starts the camera,
// waits for the model, and records a 720p stage take of `seconds`. The take's own
// file gives the figures a viewer gets: frames per second over its length, frames
// missing against the 30 fps asked (dropped), and its longest wait between frames. The
// camera's composed rate and its model's own rate (the take's camera-pace event) and the
// page's other timeline events (frame-rate reports) are given beside them.
// Needs the built app (build/lumivane) and tests/e2e's npm modules.
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { sleep, startApp, startXvfb, waitFor } from "../tests/e2e/lib/desktop.mjs";
import { loadCores } from "../tests/e2e/lib/cpu-load.mjs";
import { takeFacts } from "../tests/e2e/lib/take-clock.mjs";
import {
  FAKE_MEDIA_FLAGS,
  startSegmentedCamera,
  startStageTake,
  stopTake,
} from "./lib/app-processes.mjs";
import { runX11grab } from "./lib/x11grab.mjs";

const seconds = Math.max(5, Number(process.argv[2]) || 30);
const loads = String(process.argv[3] ?? "idle,busy")
  .split(",")
  .filter((l) => l === "idle" || l === "busy");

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
    await sleep(5000);
    if (load === "busy") busy = loadCores(2);
    await sleep(2000);
    await startStageTake(page);
    await sleep(seconds * 1000);
    const saved = await stopTake(page);
    const grab = await runX11grab(x.display, seconds);
    await busy?.stop();
    busy = null;
    // The take is read once it is closed and seekable.
    await waitFor(
      () =>
        page.evaluate(
          `window.__lumivaneApp.state.lastSeekableRecording === ${JSON.stringify(saved.path)}`,
        ),
      {
        timeout: 120000,
        what: "take made seekable",
      },
    );
    const facts = takeFacts(saved.path);
    const pts = facts.video.pts;
    let longest = pts[0] ?? 0;
    for (let i = 1; i < pts.length; i++) longest = Math.max(longest, pts[i] - pts[i - 1]);
    const timeline = JSON.parse(
      readFileSync(path.join(path.dirname(saved.path), "timeline.json"), "utf8"),
    );
    const others = {};
    for (const e of timeline.events ?? []) {
      if (!["recording-start", "recording-stop", "camera-pace"].includes(e.type))
        others[e.type] = (others[e.type] ?? 0) + 1;
    }
    const wanted = Math.round(facts.duration * 30);
    console.log(
      `${load === "busy" ? "both cores loaded by two busy loops" : "no added load"}, ${seconds} s:`,
    );
    console.log(
      `  compositor (the take)   ${(facts.video.packets / facts.duration).toFixed(1).padStart(5)} fps   ` +
        `${facts.video.packets} frames in ${facts.duration.toFixed(2)} s, dropped ${Math.max(0, wanted - facts.video.packets)} of ${wanted}, longest wait ${(longest * 1000).toFixed(0)} ms`,
    );
    // The camera's own account of the take: its composed picture and its model.
    const pace = timeline.events?.find((e) => e.type === "camera-pace")?.detail;
    if (pace) {
      console.log(`  camera picture composed ${pace.composedFps.toFixed(1).padStart(5)} fps`);
      console.log(`  camera model            ${pace.modelFps.toFixed(1).padStart(5)} fps`);
    }
    console.log(
      `  x11grab + libvpx-vp9    ${(grab.frames / seconds).toFixed(1).padStart(5)} fps   ${grab.frames} frames, dropped ${grab.dropped} (anchor)`,
    );
    if (Object.keys(others).length) console.log(`  timeline events: ${JSON.stringify(others)}`);
    rmSync(path.dirname(saved.path), { recursive: true, force: true });
    page.close();
  } finally {
    await busy?.stop();
    await app.stop();
  }
}

const x = await startXvfb();
try {
  console.log("720p stage take, presenter camera (segmented) and microphone");
  for (const load of loads) await run(x, load);
} finally {
  x.stop();
}
