// The sound of a take in the real app: read-aloud speech (the system voice) mixed into
// stage recordings, take after take, and a guided clean take that carries the studio
// narration it was recorded against, with its timeline and the hand-over to the studio.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { WATCH_RECORDER, peakVolume, recordedChunks } from "./lib/takes.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

const TALK = [
  "SLIDE 1: Welcome",
  "Welcome to the quarterly review. Today we look at three results, one after another, slowly.",
  "SLIDE 2: Results",
  "Revenue grew, costs fell, and the team shipped on time.",
].join("\n");

// The booted main page made ready: past the splash, its recorder watched.
async function prepared(page) {
  await page.evaluate("document.getElementById('splash-enter')?.click()");
  await page.evaluate(WATCH_RECORDER);
  return page;
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

const text = (page, id) =>
  page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

async function savedTake(page, previous = "") {
  await waitFor(
    () =>
      state(
        page,
        `s.recordingUiState === 'saved' && s.lastSeekableRecording && s.lastSeekableRecording !== ${JSON.stringify(previous)}`,
      ),
    { timeout: 90000, what: "take saved and made seekable" },
  );
  return state(page, "s.lastSeekableRecording");
}

const timelineOf = (video) =>
  JSON.parse(readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"));

test(
  "read-aloud speech is in the sound of every take, not only the first",
  { timeout: 400000 },
  async (t) => {
    const { app, page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    await prepared(page);
    await page.evaluate(`(() => {
      const area = document.getElementById("script-text");
      area.value = ${JSON.stringify(TALK)};
      area.dispatchEvent(new Event("input"));
      const toggle = document.getElementById("read-aloud-toggle");
      toggle.checked = true;
      toggle.dispatchEvent(new Event("change"));
      const audio = document.getElementById("read-aloud-audio");
      audio.addEventListener("playing", () => (window.__spoke = (window.__spoke ?? 0) + 1));
    })()`);
    await waitFor(() => state(page, "s.pages.length === 2"), { what: "script loaded" });

    let previous = "";
    for (const take of [1, 2]) {
      const spoke = await page.evaluate("window.__spoke ?? 0");
      await page.evaluate("document.getElementById('record-scroll').click()");
      await waitFor(() => state(page, "s.recording"), { what: `take ${take} recording` });
      // Nothing but the slide and the voice: stage mode records for the voice's sake.
      assert.equal(
        await text(page, "speech-status"),
        "Recording with script read-aloud narration only.",
      );
      await waitFor(() => page.evaluate(`(window.__spoke ?? 0) > ${spoke}`), {
        timeout: 60000,
        what: `voice playing in take ${take}`,
      });
      const voiceFrom = await page.evaluate("window.__recorder.chunks");
      await recordedChunks(page, voiceFrom + 3);
      await page.evaluate("document.getElementById('record-button').click()");
      const video = await savedTake(page, previous);
      previous = video;
      const timeline = timelineOf(video);
      assert.equal(timeline.readAloud, true);
      assert.equal(timeline.microphone, false);
      assert.equal(timeline.events[0].detail.narration, true);
      // Speech, not silence (espeak-ng peaks well above -20 dB).
      const peak = peakVolume(video);
      assert.ok(peak > -25, `take ${take}: loudest sound ${peak} dB`);
      if (await state(page, "s.auto"))
        await page.evaluate("document.getElementById('auto-scroll').click()");
      await waitFor(() => page.evaluate("document.getElementById('read-aloud-audio').paused"), {
        what: "voice stopped",
      });
    }
  },
);

test(
  "a guided clean take records the studio narration, marks its timeline and hands the take to the studio",
  { timeout: 300000 },
  async (t) => {
    const { app, page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    // The take the guided one is recorded for, and its studio voice: a steady 660 Hz tone.
    const source = path.join(app.home, "Downloads", "LumiVane-Recordings", "recording_source");
    mkdirSync(source, { recursive: true });
    const sourceVideo = path.join(source, "rough-video.webm");
    const narration = path.join(source, "studio-narration.mp3");
    execFileSync(
      "ffmpeg",
      ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=30"].concat([
        "-q:a",
        "4",
        narration,
      ]),
    );
    execFileSync(
      "ffmpeg",
      ["-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=320x180:d=1"].concat([
        "-c:v",
        "libvpx",
        sourceVideo,
      ]),
    );

    await prepared(page);
    // The narration studio's side of a guided re-record: the take set up, its voice
    // prepared in an audio element, and the studio's hand-over steps recorded.
    await page.evaluate(`(() => {
      const app = window.__lumivaneApp;
      const audio = new Audio(window.__LUMIVANE__.convertFileSrc(${JSON.stringify(narration)}));
      audio.preload = "auto";
      window.__narration = audio;
      window.__handOver = [];
      const restore = app.actions.restoreFullView;
      Object.assign(app.actions, {
        restoreFullView: (...args) => {
          window.__handOver.push(["restore"]);
          return restore?.(...args);
        },
        guidedNarrationElement: () => audio,
        productCaptureReady: () => true,
        saveGuidedRecordingSegments: async (p) => window.__handOver.push(["segments", p]),
        openStudioWith: (p, message) => window.__handOver.push(["studio", p, message]),
      });
      app.actions.setRecordingMode("tour");
      app.state.guidedRecording = {
        sourceRecordingPath: ${JSON.stringify(sourceVideo)},
        segments: [],
        narrationPath: ${JSON.stringify(narration)},
        startedAt: Date.now(),
      };
      document.getElementById("microphone-toggle").checked = true;
      app.render();
    })()`);
    await waitFor(() => page.evaluate("window.__narration.readyState >= 3"), {
      what: "narration loaded",
    });
    assert.equal(await text(page, "record-button"), "Start Tour");

    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recording"), { what: "recording" });
    assert.equal(
      await state(page, "s.tourStatus"),
      "Recording guided clean take. Press Marker at each action spot. Recording product tour...",
    );
    assert.equal(await text(page, "record-button"), "Stop & Save Tour");
    await waitFor(
      () => page.evaluate("!window.__narration.paused && window.__narration.currentTime > 0"),
      {
        what: "narration playing",
      },
    );
    await recordedChunks(page, 4);
    await page.evaluate("document.getElementById('record-button').click()");
    assert.equal(await page.evaluate("window.__narration.paused"), true);
    const video = await savedTake(page);

    const timeline = timelineOf(video);
    assert.equal(timeline.recordingMode, "tour");
    assert.equal(timeline.guidedCleanTake, true);
    assert.equal(timeline.guidedSourceRecordingPath, sourceVideo);
    assert.equal(timeline.microphone, false);
    assert.equal(timeline.readAloud, false);
    const start = timeline.events[0].detail;
    assert.deepEqual(
      [
        start.guidedNarration,
        start.guidedNarrationIncluded,
        start.guidedCleanTake,
        start.cursorPolicy,
      ],
      [narration, true, true, "canvas-scrubbed"],
    );
    // The narration is the take's sound.
    const peak = peakVolume(video, 0.5);
    assert.ok(peak > -24, `loudest sound ${peak} dB`);

    assert.equal(await state(page, "s.guidedRecording.recordingPath"), video);
    assert.equal(
      await text(page, "studio-status"),
      "Guided clean take saved. Opening Audio Studio with this take selected.",
    );
    await waitFor(() => page.evaluate("window.__handOver.length === 3"), { what: "studio opened" });
    assert.deepEqual(await page.evaluate("window.__handOver"), [
      ["segments", video],
      ["restore"],
      ["studio", video, "Guided clean take selected. Click Create Video to export."],
    ]);
  },
);
