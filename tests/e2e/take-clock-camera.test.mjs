// A slow camera background model does not slow the camera's picture in a take: the real
// app under Xvfb with Chromium's fake camera, the segmentation model running (software
// WebGL) and then slowed further to a few answers a second, records a stage take with
// the camera. Every frame of the take must carry a freshly composed camera picture (the
// person through the model's latest matte over the background), however seldom the
// model answers.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { sleep, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { takeFacts } from "./lib/take-clock.mjs";

// No --disable-gpu: the model needs WebGL.
const CAMERA_FLAGS = "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream";
// The model is made to wait this long before each frame it takes.
const MODEL_DELAY_MS = 700;
const TAKE_SECONDS = 10;

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

test(
  "a slow background model leaves the take's camera picture at the take's rate",
  { timeout: 400000 },
  async (t) => {
    const { page } = await launchDesktop(t, { env: { QTWEBENGINE_CHROMIUM_FLAGS: CAMERA_FLAGS } });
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
    // The model, slowed: each frame waits before it goes in; its answers are counted.
    await page.evaluate(`(() => {
      const model = window.__lumivaneApp.state.cameraSegmenter;
      const send = model.send.bind(model);
      window.__modelAnswers = 0;
      model.send = async (input) => {
        await new Promise((resolve) => setTimeout(resolve, ${MODEL_DELAY_MS}));
        const answer = await send(input);
        window.__modelAnswers += 1;
        return answer;
      };
    })()`);
    await sleep(2 * MODEL_DELAY_MS);

    // A stage take with the camera alone.
    await page.evaluate("document.getElementById('presenter-video-toggle').checked = true");
    await page.evaluate("document.getElementById('microphone-toggle').checked = false");
    const before = await page.evaluate(
      "[window.__lumivaneApp.state.cameraFramesSegmented, window.__modelAnswers]",
    );
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recording"), { timeout: 60000, what: "recording" });
    await sleep(TAKE_SECONDS * 1000);
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "['saved', 'error'].includes(s.recordingUiState)"), {
      timeout: 120000,
      what: "the take saved",
    });
    const after = await page.evaluate(
      "[window.__lumivaneApp.state.cameraFramesSegmented, window.__modelAnswers]",
    );
    assert.equal(await state(page, "s.recordingUiState"), "saved");
    const video = await state(page, "s.lastRecordingPath");
    const facts = takeFacts(video);
    const composed = after[0] - before[0];
    const answers = after[1] - before[1];
    const figures = `take: ${facts.video.packets} frames in ${facts.duration.toFixed(2)} s; camera composed over the background ${composed} times; the model answered ${answers} times`;
    t.diagnostic(figures);

    // The slowing took: the model answered at most a frame per delay.
    assert.ok(answers <= (facts.duration * 1000) / MODEL_DELAY_MS + 2, figures);
    // Each frame of the take composed the camera anew (a few frames at the edges may
    // fall outside the counted span).
    assert.ok(composed >= facts.video.packets * 0.9, figures);
    assert.ok(composed > answers * 3, figures);

    // The take's timeline reports both rates.
    const timeline = JSON.parse(
      readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"),
    );
    const pace = timeline.events.find((e) => e.type === "camera-pace");
    assert.ok(pace, "a camera-pace event in the timeline");
    assert.ok(pace.detail.modelFps < pace.detail.composedFps, JSON.stringify(pace.detail));
    assert.ok(pace.detail.modelFrames <= answers + 1, JSON.stringify(pace.detail));
  },
);
