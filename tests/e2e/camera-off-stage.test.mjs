// The real app with Chromium's fake camera: the camera a take turned on goes off once the
// take is saved, and a camera left on goes off when the studio covers the recording
// stage; none stays live where nothing shows it.
import test from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { WATCH_RECORDER } from "./lib/takes.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

// Whether the camera runs: its stream in the state, and every video track the page
// opened that has not ended.
const CAMERA = `(() => ({
  stream: Boolean(window.__lumivaneApp.state.cameraStream),
  live: window.__videoTracks.filter((track) => track.readyState === "live").length,
}))()`;

const WATCH_TRACKS = `(() => {
  window.__videoTracks = [];
  const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    const stream = await open(constraints);
    window.__videoTracks.push(...stream.getVideoTracks());
    return stream;
  };
})()`;

test(
  "the camera goes off after Stop & Save and when the studio covers the stage",
  { timeout: 300000 },
  async (t) => {
    const { page } = await launchDesktop(t, { env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS } });
    const camera = () => page.evaluate(CAMERA);
    const state = (expr) =>
      page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
    await page.evaluate(WATCH_RECORDER);
    await page.evaluate(WATCH_TRACKS);

    // A take with the presenter video: the take turns the camera on.
    await page.evaluate("document.getElementById('presenter-video-toggle').click()");
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state("s.recording"), { what: "recording" });
    assert.deepEqual(await camera(), { stream: true, live: 1 });
    await waitFor(() => page.evaluate("window.__recorder.chunks >= 2"), {
      timeout: 60000,
      what: "two recorded chunks",
    });
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state("s.recordingUiState === 'saved'"), { timeout: 60000, what: "saved" });
    await waitFor(async () => !(await camera()).stream, { what: "camera off after the save" });
    assert.deepEqual(await camera(), { stream: false, live: 0 });

    // The camera turned on by hand stays on the stage, and goes off under the studio.
    await page.evaluate("document.getElementById('camera-toggle').click()");
    await waitFor(async () => (await camera()).live === 1, { what: "camera on" });
    await page.evaluate("window.__lumivaneApp.actions.openStudio()");
    await waitFor(() => page.evaluate("!document.getElementById('studio-surface').hidden"), {
      what: "studio open",
    });
    await waitFor(async () => (await camera()).live === 0, { what: "camera off under the studio" });
    assert.equal((await camera()).stream, false);
  },
);
