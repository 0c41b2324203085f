// The presenter camera's whole pipeline in the real app under Xvfb (Chromium's fake
// camera, the segmentation model on the engine's software WebGL, in its worker): frames
// per second composed over a drawn background beside the raw camera's own frame rate
// (the anchor) and the model's own rate (mattes a second), counted over the same
// seconds, on an idle machine and with every core loaded by busy loops; then, with the
// room as it is (no model), the camera's frames alone. Prints figures; never fails on
// speed. Needs a built app (build/lumivane), Xvfb and tests/e2e's npm modules.
//
//   node bench/camera/pipeline.mjs [seconds=20] [loads=idle,busy]
import { startApp, startXvfb, waitFor, sleep } from "../../tests/e2e/lib/desktop.mjs";
import { loadCores } from "../../tests/e2e/lib/cpu-load.mjs";

const seconds = Math.max(5, Number(process.argv[2]) || 20);
const loads = String(process.argv[3] ?? "idle,busy")
  .split(",")
  .filter((l) => l === "idle" || l === "busy");
const x = await startXvfb();
const app = await startApp({
  display: x.display,
  env: {
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream",
  },
});
try {
  const page = await app.page("lumivane://localhost/index.html");
  await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { timeout: 60000, what: "boot" });
  await page.evaluate("document.getElementById('camera-toggle').click()");
  const s = (expr) =>
    page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
  await waitFor(() => s("s.cameraSegmenterReady || s.cameraSegmentationFailed"), {
    timeout: 180000,
    what: "segmentation model",
  });
  if (await s("s.cameraSegmentationFailed")) {
    throw new Error(await page.evaluate("document.getElementById('recording-status').textContent"));
  }
  // Let the model warm up, then count both sides over the same stretch.
  await waitFor(() => s("s.cameraFramesSegmented >= 5"), { timeout: 120000, what: "warm-up" });
  // The camera's own frames, read from a copy of its track.
  await page.evaluate(`(() => {
    window.__rawFrames = 0;
    const track = window.__lumivaneApp.state.cameraStream.getVideoTracks()[0].clone();
    const reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    const pump = () => reader.read().then(({ value, done }) => {
      if (done) return;
      value.close();
      window.__rawFrames += 1;
      pump();
    });
    pump();
  })()`);
  const counts = () =>
    page.evaluate(`({
      raw: window.__rawFrames,
      composed: window.__lumivaneApp.state.cameraFramesSegmented,
      model: window.__lumivaneApp.actions.cameraPace(window.__paceMark).since.modelFrames,
      modelMs: window.__lumivaneApp.state.cameraModelMs,
      t: performance.now(),
    })`);
  const figures = [];
  for (const load of loads) {
    const busy = load === "busy" ? loadCores() : null;
    try {
      await sleep(3000);
      await page.evaluate("window.__paceMark = window.__lumivaneApp.actions.cameraPaceMark()");
      const start = await counts();
      await sleep(seconds * 1000);
      const end = await counts();
      const span = (end.t - start.t) / 1000;
      figures.push({
        load: busy ? `${busy.cores} cores busy` : "no added load",
        span,
        raw: (end.raw - start.raw) / span,
        composed: (end.composed - start.composed) / span,
        model: (end.model - start.model) / span,
        modelMs: end.modelMs,
      });
    } finally {
      await busy?.stop();
    }
  }
  // The camera alone: the room as it is, no model.
  await page.evaluate(`(() => {
    const select = document.getElementById("camera-background");
    select.value = "original";
    select.dispatchEvent(new Event("change"));
  })()`);
  await sleep(2000);
  const plainStart = await page.evaluate("({ raw: window.__rawFrames, t: performance.now() })");
  await sleep(seconds * 1000);
  const plainEnd = await page.evaluate("({ raw: window.__rawFrames, t: performance.now() })");
  const plain = (plainEnd.raw - plainStart.raw) / ((plainEnd.t - plainStart.t) / 1000);
  const size = await page.evaluate(
    "(() => { const v = document.getElementById('camera-preview'); return `${v.videoWidth} x ${v.videoHeight}`; })()",
  );
  console.log(`presenter camera in the app, camera ${size}, composite 960 x 540`);
  for (const f of figures) {
    console.log(`  ${f.load}, ${f.span.toFixed(1)} s:`);
    console.log(`    raw camera frames           : ${f.raw.toFixed(1).padStart(6)} fps  (anchor)`);
    console.log(`    composed over a background  : ${f.composed.toFixed(1).padStart(6)} fps`);
    console.log(
      `    share of camera frames      : ${((f.composed / f.raw) * 100).toFixed(0).padStart(6)} %`,
    );
    console.log(
      `    background model            : ${f.model.toFixed(1).padStart(6)} fps  (last frame ${Math.round(f.modelMs)} ms)`,
    );
  }
  console.log(`  raw camera, model off       : ${plain.toFixed(1).padStart(6)} fps`);
  page.close();
} finally {
  await app.stop();
  x.stop();
}
