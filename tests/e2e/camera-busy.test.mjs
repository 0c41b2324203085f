// The camera with its background model on a busy machine: the real app, Chromium's fake
// camera, the segmentation model running (software WebGL), records two stage takes with
// the camera while every core is also kept busy by other processes: one over a drawn
// background (the model running) and one of the plain camera (no model). The model is
// slow there and takes its share of the processor, but it must not hold the page: the
// take with the model keeps most of the plain take's frame rate, each of its frames
// carries a freshly composed camera picture, and the timeline reports the model's own
// rate beside the composed one. (On a quiet machine both takes hold the asked 30 frames a
// second; on this shared machine the plain take itself may get only a few.)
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
// The share of the plain camera take's frame rate that the take with the model keeps.
// Measured on this shared machine (load average about 25 on 2 cores, two busy loops on
// top): with the model on the page's own thread the take kept 0.16 of it (0.2 against 1.4
// frames a second), with the model in its worker 0.62 (0.8 against 1.3).
const MIN_SHARE = 0.4;

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

for (const windowManager of ["openbox", null]) {
  test(
    `the background model leaves a take its rate on a busy machine (${windowManager ?? "no window manager"})`,
    { timeout: 280000 },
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
      const background = (value) =>
        page.evaluate(`(() => {
          const select = document.getElementById("camera-background");
          select.value = ${JSON.stringify(value)};
          select.dispatchEvent(new Event("change"));
        })()`);
      const load = loadCores();
      const takes = {};
      try {
        for (const [name, choice] of [
          ["model", "studio-light"],
          ["plain", "original"],
        ]) {
          await background(choice);
          await sleep(3000);
          await page.evaluate("document.getElementById('record-button').click()");
          await waitFor(() => state(page, "s.recording"), { timeout: 60000, what: "recording" });
          await sleep(TAKE_SECONDS * 1000);
          await page.evaluate("document.getElementById('record-button').click()");
          await waitFor(
            () => state(page, "!s.recording && ['saved', 'error'].includes(s.recordingUiState)"),
            { timeout: 120000, what: "the take saved" },
          );
          assert.equal(await state(page, "s.recordingUiState"), "saved");
          const video = await state(page, "s.lastRecordingPath");
          const facts = takeFacts(video);
          const timeline = JSON.parse(
            readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"),
          );
          takes[name] = {
            fps: facts.video.packets / facts.duration,
            frames: facts.video.packets,
            seconds: facts.duration,
            pace: timeline.events.find((e) => e.type === "camera-pace")?.detail,
          };
        }
      } finally {
        await load.stop();
      }
      const { model, plain } = takes;
      const figures = `${load.cores} busy cores; ${Object.entries(takes)
        .map(
          ([name, k]) =>
            `${name}: ${k.frames} frames in ${k.seconds.toFixed(2)} s (${k.fps.toFixed(1)} a second), camera pace ${JSON.stringify(k.pace)}`,
        )
        .join("; ")}`;
      t.diagnostic(figures);

      assert.ok(model.pace && plain.pace, `a camera-pace event in each timeline: ${figures}`);
      // The model ran during its take, at whatever rate it could, and not in the other.
      assert.ok(model.pace.modelFrames > 0, figures);
      assert.equal(plain.pace.modelFrames, 0, figures);
      // The model's take kept most of the plain take's rate, every frame composed anew.
      assert.ok(model.fps >= MIN_SHARE * plain.fps, figures);
      assert.ok(model.pace.composedFps >= MIN_SHARE * plain.fps, figures);
    },
  );
}
