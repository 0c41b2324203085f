// A take goes on while LumiVane's window is out of sight: the real app under openbox,
// its window minimised (the page is then hidden) or unmapped mid-take, no microphone.
// The saved take must have frames all along, last as long as its timeline says, and
// carry sound (silence) for its whole length.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { recordedChunks, WATCH_RECORDER } from "./lib/takes.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

// Each packet's start and length, in seconds, of one kind of stream.
function packets(file, kind) {
  const out = execFileSync(
    "ffprobe",
    [
      "-v",
      "error",
      "-select_streams",
      kind,
      "-show_entries",
      "packet=pts_time,duration_time",
      "-of",
      "csv=p=0",
      file,
    ],
    { encoding: "utf8" },
  );
  return out
    .trim()
    .split("\n")
    .filter((line) => /^\d/.test(line))
    .map((line) => line.split(",").map(Number))
    .filter(([pts]) => Number.isFinite(pts))
    .sort((a, b) => a[0] - b[0]);
}

function streamEnd(list) {
  const [pts, duration] = list[list.length - 1];
  return pts + (Number.isFinite(duration) ? duration : 0);
}

function largestGap(list) {
  let gap = { seconds: 0, at: 0 };
  for (let i = 1; i < list.length; i++) {
    const seconds = list[i][0] - list[i - 1][0];
    if (seconds > gap.seconds) gap = { seconds, at: list[i - 1][0] };
  }
  return gap;
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

for (const how of [
  { name: "minimised", hide: "windowminimize", show: "windowactivate", hidden: true },
  { name: "unmapped", hide: "windowunmap", show: "windowmap", hidden: false },
]) {
  test(
    `a take while the window is ${how.name}: frames all along, its timeline's length, sound throughout`,
    { timeout: 540000 },
    async (t) => {
      const { app, page, display } = await launchDesktop(t, {
        env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
      });
      const wm = spawn("openbox", [], {
        env: { ...process.env, DISPLAY: display },
        stdio: "ignore",
      });
      t.after(() => wm.kill());
      const window = await waitFor(
        () => xdo(display, "search", "--onlyvisible", "--name", "LumiVane").split("\n")[0],
        { what: "LumiVane's window" },
      );
      await page.evaluate(WATCH_RECORDER);
      // The camera alone: a stage take without microphone or read-aloud.
      await page.evaluate("document.getElementById('presenter-video-toggle').click()");
      await page.evaluate("document.getElementById('record-button').click()");
      await waitFor(() => state(page, "s.recording"), { timeout: 60000, what: "recording" });
      await recordedChunks(page, 2);

      xdo(display, how.hide, window);
      if (how.hidden) {
        await waitFor(() => page.evaluate("document.visibilityState === 'hidden'"), {
          what: "the page hidden",
        });
      }
      const hiddenFor = 6000;
      await sleep(hiddenFor);
      xdo(display, how.show, window);
      await sleep(2000);
      await page.evaluate("document.getElementById('record-button').click()");
      await waitFor(() => state(page, "['saved', 'error'].includes(s.recordingUiState)"), {
        timeout: 120000,
        what: "the take saved",
      });
      assert.equal(await state(page, "s.recordingUiState"), "saved");
      const video = await state(page, "s.lastRecordingPath");
      const timeline = JSON.parse(readFileSync(await state(page, "s.lastMetadataPath"), "utf8"));
      assert.equal(timeline.microphone, false);

      const frames = packets(video, "v");
      const sound = packets(video, "a");
      const gap = largestGap(frames);
      assert.ok(
        gap.seconds <= 1.0,
        `a ${gap.seconds.toFixed(3)} s gap between frames at ${gap.at} s`,
      );
      assert.ok(frames.length >= (timeline.durationMs / 1000) * 1, `${frames.length} frames`);
      const durationMs = streamEnd(frames) * 1000;
      assert.ok(sound.length > 0, "the take has an audio track");
      // The take is seekable (it has a duration of its own) once Stop's one step is done.
      const format = Number(
        execFileSync(
          "ffprobe",
          ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video],
          { encoding: "utf8" },
        ),
      );
      assert.ok(Number.isFinite(format) && format > 0, `format duration ${format}`);
      // The take lasts what its timeline says, within a frame.
      assert.ok(
        Math.abs(format * 1000 - timeline.durationMs) <= 1000 / 30,
        `file ${(format * 1000).toFixed(0)} ms, timeline ${timeline.durationMs} ms`,
      );
      const soundEndMs = streamEnd(sound) * 1000;
      await t.test("its picture and sound end together", () => {
        assert.ok(
          Math.abs(durationMs - timeline.durationMs) <= 1000 / 30,
          `video ${durationMs.toFixed(0)} ms, timeline ${timeline.durationMs} ms`,
        );
        assert.ok(
          Math.abs(soundEndMs - durationMs) <= 50,
          `audio ${soundEndMs.toFixed(0)} ms, video ${durationMs.toFixed(0)} ms`,
        );
      });
      const soundGap = largestGap(sound);
      await t.test("its sound has no hole", () => {
        assert.ok(soundGap.seconds <= 0.1, `a ${soundGap.seconds.toFixed(3)} s hole in the sound`);
      });
    },
  );
}
