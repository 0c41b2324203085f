// The app's processor use while it records 720p, beside a plain screen recorder of the
// same size and bitrate (the anchor), measured in the same run on the same display.
//
//   node bench/record_cpu.mjs [seconds=30]
//
// A fresh app under Xvfb with Chromium's fake camera and microphone. Over `seconds`
// each, the processor time of the app's whole process tree (main process, renderers,
// GPU and utility processes) is read from /proc: idle on its main page; recording a
// 720p stage take with the microphone only (the compositor, the encoder, the writer);
// idle with the presenter camera on (segmentation model running); recording the same
// take with the camera. Then, with the app left idle, `ffmpeg -f x11grab` of 1280x720 at
// 30 fps encoded with libvpx-vp9 at the take's 12 Mbit/s in real time. Figures are
// cores: processor seconds per second.
// Needs the built app (build/lumivane) and tests/e2e's npm modules.
import { rmSync } from "node:fs";
import path from "node:path";
import { sleep, startApp, startXvfb, waitFor } from "../tests/e2e/lib/desktop.mjs";
import {
  FAKE_MEDIA_FLAGS,
  appCpuSeconds,
  startSegmentedCamera,
  startStageTake,
  stopTake,
} from "./lib/app-processes.mjs";
import { runX11grab } from "./lib/x11grab.mjs";

const seconds = Math.max(5, Number(process.argv[2]) || 30);

async function cores(pid, during = async () => {}) {
  const t0 = Date.now();
  const c0 = appCpuSeconds(pid);
  await during();
  await sleep(Math.max(0, t0 + seconds * 1000 - Date.now()));
  return (appCpuSeconds(pid) - c0) / ((Date.now() - t0) / 1000);
}

const x = await startXvfb();
const app = await startApp({
  display: x.display,
  env: { QTWEBENGINE_CHROMIUM_FLAGS: FAKE_MEDIA_FLAGS },
});
try {
  const page = await app.page("index.html");
  await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { timeout: 90000, what: "boot" });
  await page.evaluate("document.getElementById('splash-enter')?.click()");
  await sleep(5000);
  const pid = app.proc.pid;
  const figures = [];
  figures.push(["app idle (main page)", await cores(pid)]);
  // Microphone only: what recording itself costs.
  await page.evaluate("document.getElementById('presenter-video-toggle').checked = false");
  await page.evaluate(`(() => {
    const quality = document.getElementById("recording-quality");
    quality.value = "720p";
    quality.dispatchEvent(new Event("change"));
    document.getElementById("microphone-toggle").checked = true;
    document.getElementById("record-button").click();
  })()`);
  await waitFor(() => page.evaluate("window.__lumivaneApp.state.recording"), { what: "recording" });
  figures.push(["app recording 720p, microphone only", await cores(pid)]);
  let saved = await stopTake(page);
  rmSync(path.dirname(saved.path), { recursive: true, force: true });
  await startSegmentedCamera(page);
  await sleep(5000);
  figures.push(["app idle, camera on (segmented)", await cores(pid)]);
  await startStageTake(page);
  figures.push(["app recording 720p, camera + microphone", await cores(pid)]);
  saved = await stopTake(page);
  rmSync(path.dirname(saved.path), { recursive: true, force: true });
  await page.evaluate("document.getElementById('camera-toggle').click()");
  await sleep(3000);
  const grab = await runX11grab(x.display, seconds);
  console.log(`processor use over ${seconds} s each (cores), 1280x720, 30 fps, 12 Mbit/s`);
  for (const [label, value] of figures)
    console.log(`  ${label.padEnd(44)} ${value.toFixed(2).padStart(5)}`);
  console.log(
    `  ${"ffmpeg x11grab + libvpx-vp9 (anchor)".padEnd(44)} ${grab.cores.toFixed(2).padStart(5)}` +
      `   (${grab.frames} frames, ${grab.dropped} dropped)`,
  );
  console.log(`  anchor: ${grab.command}`);
  page.close();
} finally {
  await app.stop();
  x.stop();
}
