// The presenter camera's whole pipeline in the real app under Xvfb (Chromium's fake
// camera, the segmentation model on the engine's software WebGL): frames per second
// composed over a drawn background (model + matte refinement + composite) beside the
// raw camera's own frame rate (the anchor), counted over the same seconds. Prints
// figures; never fails on speed. Needs a built app (build/lumivane), Xvfb and tests/e2e's
// npm modules.
//
//   node bench/camera/pipeline.mjs [seconds=20]
import { startApp, startXvfb, waitFor, sleep } from "../../tests/e2e/lib/desktop.mjs";

const seconds = Math.max(5, Number(process.argv[2]) || 20);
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
  const start = await page.evaluate(
    "({ raw: window.__rawFrames, composed: window.__lumivaneApp.state.cameraFramesSegmented, t: performance.now() })",
  );
  await sleep(seconds * 1000);
  const end = await page.evaluate(
    "({ raw: window.__rawFrames, composed: window.__lumivaneApp.state.cameraFramesSegmented, t: performance.now() })",
  );
  const span = (end.t - start.t) / 1000;
  const raw = (end.raw - start.raw) / span;
  const composed = (end.composed - start.composed) / span;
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
  console.log(
    `presenter camera in the app, ${span.toFixed(1)} s, camera ${size}, composite 960 x 540`,
  );
  console.log(`  raw camera frames           : ${raw.toFixed(1).padStart(6)} fps  (anchor)`);
  console.log(`  composed over a background  : ${composed.toFixed(1).padStart(6)} fps`);
  console.log(
    `  share of camera frames      : ${((composed / raw) * 100).toFixed(0).padStart(6)} %`,
  );
  console.log(`  raw camera, model off       : ${plain.toFixed(1).padStart(6)} fps`);
  page.close();
} finally {
  await app.stop();
  x.stop();
}
