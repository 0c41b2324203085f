// The camera with its background model on a busy machine: the real app under openbox,
// Chromium's fake camera, the segmentation model running (software WebGL), records a
// stage take with the camera while every core is also kept busy by other processes. The
// model is slow there, but it must not hold the page: the take keeps close to its asked
// rate, each of its frames carries a freshly composed camera picture, and the timeline
// reports the model's own rate beside the composed one.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { loadCores } from "./lib/cpu-load.mjs";
import { sleep, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { takeFacts } from "./lib/take-clock.mjs";

// No --disable-gpu: the model needs WebGL.
const CAMERA_FLAGS = "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream";
const TAKE_SECONDS = 15;
// The take asks for 30 frames a second; with the model on the page's own thread a busy
// machine gave 1-3, with the model off it 27-30 (see bench/README.md).
const MIN_TAKE_FPS = 20;

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

for (const windowManager of ["openbox", null]) {
  test(
    `the background model leaves a take at its rate on a busy machine (${windowManager ?? "no window manager"})`,
    { timeout: 400000 },
    async (t) => {
      const { page } = await launchDesktop(t, {
        windowManager,
        env: { QTWEBENGINE_CHROMIUM_FLAGS: CAMERA_FLAGS },
      });
      await page.evaluate("document.getElementById('splash-enter')?.click()");
      await page.evaluate("document.getElementById('camera-toggle').click()");
      await waitFor(() => state(page, "s.cameraSegmenterReady || s.cameraSegmentationFailed"), {
        timeout: 180000,
        what: "segmentation model",
      });
      assert.equal(await state(page, "s.cameraSegmentationFailed"), false, "the model started");
      await waitFor(() => state(page, "s.cameraFramesSegmented > 2"), {
        timeout: 60000,
        what: "frames over the background",
      });

      await page.evaluate("document.getElementById('presenter-video-toggle').checked = true");
      await page.evaluate("document.getElementById('microphone-toggle').checked = false");
      const load = loadCores();
      let video;
      try {
        await sleep(2000);
        await page.evaluate("document.getElementById('record-button').click()");
        await waitFor(() => state(page, "s.recording"), { timeout: 60000, what: "recording" });
        await sleep(TAKE_SECONDS * 1000);
        await page.evaluate("document.getElementById('record-button').click()");
        await waitFor(() => state(page, "['saved', 'error'].includes(s.recordingUiState)"), {
          timeout: 120000,
          what: "the take saved",
        });
      } finally {
        await load.stop();
      }
      assert.equal(await state(page, "s.recordingUiState"), "saved");
      video = await state(page, "s.lastRecordingPath");
      const facts = takeFacts(video);
      const timeline = JSON.parse(
        readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"),
      );
      const pace = timeline.events.find((e) => e.type === "camera-pace");
      const takeFps = facts.video.packets / facts.duration;
      const figures = `${load.cores} busy cores; take: ${facts.video.packets} frames in ${facts.duration.toFixed(2)} s (${takeFps.toFixed(1)} a second); camera pace ${JSON.stringify(pace?.detail)}`;
      t.diagnostic(figures);

      assert.ok(pace, "a camera-pace event in the timeline");
      // The model ran during the take, at whatever rate it could.
      assert.ok(pace.detail.modelFrames > 0, figures);
      // The take held close to its rate, and every one of its frames composed the camera.
      assert.ok(takeFps >= MIN_TAKE_FPS, figures);
      assert.ok(pace.detail.composedFps >= MIN_TAKE_FPS, figures);
    },
  );
}
