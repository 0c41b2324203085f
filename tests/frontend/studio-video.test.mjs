// The studio's Video step: Create Video's checks, request and outcome, the progress
// panel's state and the run times.
import test from "node:test";
import assert from "node:assert/strict";
import {
  createEnhancementProgress,
  formatProgressClockTime,
  formatProgressDuration,
  hideEnhancementProgress,
  percentText,
  progressEventApplies,
  progressTimeText,
  remixSelectedRecording,
  startEnhancementProgressRun,
  updateEnhancementProgress,
} from "../../frontend/src/studio/studio-video-logic.js";
import { createStudioState } from "../../frontend/src/shared/state.js";

const TAKE = "/r/take/rough-video.webm";

function setup(answer, extra = {}) {
  const state = { ...createStudioState(), lastRecordingPath: TAKE, ...extra };
  const log = { calls: [], status: [], recording: [], busy: [], progress: [], steps: [] };
  const io = {
    invoke:
      answer === null
        ? null
        : async (name, args) => {
            log.calls.push({ name, args });
            return answer(name, args);
          },
    setStatus: (t) => log.status.push(t),
    setRecordingStatus: (t) => log.recording.push(t),
    setBusy: (b) => log.busy.push(b),
    saveSegments: async () => extra.saveOk ?? true,
    refreshList: async (p) => log.steps.push(`refresh ${p}`),
    settings: () => ({ voice: "openai:nova", narrationStyle: "", narrationPacing: "crisp" }),
    progress: (p) => log.progress.push(p),
    startRun: () => log.steps.push("start"),
    failRun: () => log.steps.push("fail"),
    hideLater: () => log.steps.push("hide later"),
    showRecordings: () => log.steps.push("show recordings"),
  };
  return { state, log, io };
}

test("Create Video refuses without the app, a recording, saved blocks or a script", async () => {
  const cases = [
    [null, {}, "Enhance Audio is available in the macOS app."],
    [() => ({}), { lastRecordingPath: "" }, "Choose a recording before creating the final video."],
    [() => ({}), {}, "Review or enter a revised script before creating the final video."],
  ];
  for (const [answer, extra, message] of cases) {
    const { state, log, io } = setup(answer, extra);
    await remixSelectedRecording(state, io);
    assert.deepEqual(log.status, [message]);
    assert.equal(log.calls.length, 0);
  }
  const { state, log, io } = setup(() => ({}), { saveOk: false, studioScript: "Words." });
  await remixSelectedRecording(state, io);
  assert.equal(log.calls.length, 0);
});

test("Create Video sends the script, settings and metadata, then reports the video", async () => {
  const result = {
    outputPath: "/r/take/final-video-nova.mp4",
    metadataPath: "/r/take/timeline.json",
    message: "Regenerated video with timed narration across 3 segments.",
  };
  const { state, log, io } = setup(() => result, {
    studioScript: "  Spoken words.  ",
    studioTranscript: "rough words",
    selectedStudioNarrationPath: "/r/take/studio-narration-nova.mp3",
    lastRecordingMetadata: { version: 1, events: [{ type: "marker" }] },
  });
  await remixSelectedRecording(state, io);
  assert.equal(log.calls.length, 1);
  assert.equal(log.calls[0].name, "regenerate_time_warp_video");
  assert.deepEqual(log.calls[0].args, {
    recordingPath: TAKE,
    metadata: { version: 1, events: [{ type: "marker" }], roughTranscript: "rough words" },
    polishedScript: "Spoken words.",
    voice: "openai:nova",
    narrationStyle: "calm executive product walkthrough",
    narrationPacing: "crisp",
    narrationPath: "/r/take/studio-narration-nova.mp3",
  });
  assert.deepEqual(log.progress, [
    { phase: "Starting export", message: "Preparing to create the final video...", progress: 2 },
    { phase: "Complete", message: result.message, progress: 100 },
  ]);
  assert.deepEqual(log.status, [`${result.message} Saved: ${result.outputPath}`]);
  assert.deepEqual(log.recording, [`Enhanced video saved: ${result.outputPath}`]);
  assert.equal(state.studioMetadataPath, result.metadataPath);
  assert.deepEqual(log.busy, [true, false]);
  assert.deepEqual(log.steps, ["start", `refresh ${TAKE}`, "show recordings", "hide later"]);
});

test("Create Video failure finishes the run as failed and ends the busy state", async () => {
  const { state, log, io } = setup(
    () => {
      throw "Review or enter a polished narration script before regenerating.";
    },
    { studioScript: "Words.", lastRecordingMetadata: null },
  );
  await remixSelectedRecording(state, io);
  assert.equal(log.calls[0].args.narrationPath, null);
  assert.deepEqual(log.status, [
    "Could not create final video: Review or enter a polished narration script before regenerating.",
  ]);
  assert.deepEqual(log.busy, [true, false]);
  assert.deepEqual(log.steps, ["start", "fail", "hide later"]);
});

test("progress payloads clamp, default and finish the run at 100", () => {
  const p = createEnhancementProgress();
  assert.equal(updateEnhancementProgress(p, { progress: "x" }, 1000), "");
  assert.deepEqual([p.visible, p.phase, p.percent], [true, "Working", 0]);
  assert.equal(p.run.startedAt, 1000);
  const message = updateEnhancementProgress(
    p,
    { phase: "Mixing narration", message: "Segment 1", progress: 35.6 },
    4000,
  );
  assert.equal(message, "Segment 1");
  assert.equal(percentText(p), "36%");
  assert.equal(p.run.lastUpdateAt, 4000);
  // Not monotonic: a lower value is shown as it comes.
  updateEnhancementProgress(p, { phase: "Finding source media", progress: 12 }, 5000);
  assert.equal(p.percent, 12);
  assert.equal(p.run.endedAt, null);
  updateEnhancementProgress(p, { phase: "Complete", progress: 250 }, 9000);
  assert.deepEqual([p.percent, p.run.endedAt, p.run.startedAt], [100, 9000, 1000]);
  // The next update after an ended run starts a new one.
  updateEnhancementProgress(p, { progress: -5 }, 20000);
  assert.deepEqual([p.percent, p.run.startedAt, p.run.endedAt], [0, 20000, null]);
  hideEnhancementProgress(p);
  assert.deepEqual([p.visible, p.percent, p.run], [false, 0, null]);
});

test("a run restarts only when asked, absent or ended", () => {
  const p = createEnhancementProgress();
  const first = startEnhancementProgressRun(p, 10);
  assert.equal(startEnhancementProgressRun(p, 20), first);
  assert.notEqual(startEnhancementProgressRun(p, 30, { reset: true }), first);
  assert.equal(p.run.startedAt, 30);
});

test("durations, clock times and the time line", () => {
  const durations = [
    [0, "0s"],
    [999, "0s"],
    [59999, "59s"],
    [60000, "1m 0s"],
    [3599000, "59m 59s"],
    [3600000, "1h 0m 0s"],
    [3723000, "1h 2m 3s"],
    [-5, "0s"],
  ];
  for (const [ms, text] of durations) assert.equal(formatProgressDuration(ms), text, String(ms));
  const at = new Date(2026, 11, 13, 7, 5, 9).getTime();
  assert.equal(formatProgressClockTime(at), "7:05:09");
  const run = { startedAt: at, lastUpdateAt: at + 61000, endedAt: null };
  assert.equal(
    progressTimeText(run, at + 125000),
    "Started 7:05:09 | Elapsed 2m 5s | Last update 7:06:10",
  );
  run.endedAt = at + 3725000;
  assert.equal(progressTimeText(run, 0), "Started 7:05:09 | Ended 8:07:14 | Took 1h 2m 5s");
  assert.equal(progressTimeText(null, 0), "");
});

test("progress of another recording is ignored", () => {
  const state = { ...createStudioState(), studioSelectedRecording: TAKE };
  assert.equal(progressEventApplies(state, { recordingPath: TAKE }), true);
  assert.equal(progressEventApplies(state, { recordingPath: "/r/other/rough-video.webm" }), false);
  assert.equal(progressEventApplies(state, {}), true);
  assert.equal(progressEventApplies(createStudioState(), { recordingPath: TAKE }), true);
});

// A 16 s render: the backend's own "Complete" ends the run, then Create Video reports its
// outcome at 100 % too. The time line must still say how long the render took.
test("the run time covers the whole job when its end is reported twice", () => {
  const p = createEnhancementProgress();
  startEnhancementProgressRun(p, 100_000, { reset: true });
  updateEnhancementProgress(p, { phase: "Starting export", progress: 2 }, 100_010);
  updateEnhancementProgress(p, { phase: "Mixing narration", progress: 60 }, 108_000);
  updateEnhancementProgress(p, { phase: "Complete", progress: 100 }, 116_000);
  updateEnhancementProgress(p, { phase: "Complete", message: "Ready.", progress: 100 }, 116_050);
  assert.deepEqual([p.run.startedAt, p.run.endedAt], [100_000, 116_000]);
  assert.match(progressTimeText(p.run, 116_100), /\| Took 16s$/);
  // A new job after the end still gets its own run.
  updateEnhancementProgress(p, { phase: "Starting export", progress: 2 }, 200_000);
  assert.deepEqual([p.run.startedAt, p.run.endedAt], [200_000, null]);
});
