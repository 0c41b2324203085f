// The studio's exports: the name offered, which final video is saved, and the order of
// choosing, exporting and reporting.
import test from "node:test";
import assert from "node:assert/strict";
import {
  exportStudioMedia,
  finalVideoFor,
  takeName,
} from "../../frontend/src/studio/studio-export-logic.js";
import { createStudioState } from "../../frontend/src/shared/state.js";

const TAKE = "/r/recording_Demo talk/rough-video.webm";

test("a take's name comes from its folder, else its file", () => {
  for (const [path, name] of [
    [TAKE, "Demo talk"],
    ["/r/recording_lumivane-product-tour-2026/rough-video.webm", "lumivane-product-tour-2026"],
    ["/r/elsewhere/My take.webm", "My take"],
    ["/r/recording_/rough-video.webm", "rough-video"],
    ["C:\\r\\recording_Win\\rough-video.webm", "Win"],
    ["", "LumiVane video"],
  ])
    assert.equal(takeName(path), name, path);
});

test("the final video saved is the one previewed, else the newest", () => {
  const item = { remixedVideoPaths: [{ path: "/r/new.mp4" }, { path: "/r/old.mp4" }] };
  assert.equal(
    finalVideoFor({ selectedEnhancementItem: item, previewVideoPath: "" }),
    "/r/new.mp4",
  );
  assert.equal(
    finalVideoFor({ selectedEnhancementItem: item, previewVideoPath: "/r/old.mp4" }),
    "/r/old.mp4",
  );
  // A preview of another take's video is not this take's final video.
  assert.equal(
    finalVideoFor({ selectedEnhancementItem: item, previewVideoPath: "/x/other.mp4" }),
    "/r/new.mp4",
  );
  assert.equal(finalVideoFor({ selectedEnhancementItem: null }), "");
});

function setup(answer, extra = {}) {
  const state = { ...createStudioState(), lastRecordingPath: TAKE, ...extra };
  const log = { calls: [], status: [], busy: [], progress: [], steps: [] };
  const io = {
    invoke:
      answer === null
        ? null
        : async (name, args) => {
            log.calls.push({ name, args });
            return answer(name, args);
          },
    chooseFile: async (args) => {
      log.calls.push({ name: "choose_export_file", args });
      return answer("choose_export_file", args);
    },
    setStatus: (t) => log.status.push(t),
    setBusy: (b) => log.busy.push(b),
    progress: (p) => log.progress.push(p.progress),
    startRun: () => log.steps.push("start"),
    failRun: () => log.steps.push("fail"),
    hideLater: () => log.steps.push("hide later"),
  };
  return { state, log, io };
}

test("exports refuse without the app, a recording or a final video, and stop when not chosen", async () => {
  const withVideo = { selectedEnhancementItem: { remixedVideoPaths: [{ path: "/r/f.mp4" }] } };
  for (const [kind, answer, extra, message] of [
    ["take", null, {}, "Enhance Audio is available in the macOS app."],
    [
      "take",
      () => ({}),
      { lastRecordingPath: "" },
      "Choose a recording before exporting the take.",
    ],
    ["final", () => ({}), {}, "Create Video first: this take has no final video to export."],
    ["take", () => null, {}, "The take was not exported."],
    ["final", () => null, withVideo, "The final video was not exported."],
  ]) {
    const { state, log, io } = setup(answer, extra);
    await exportStudioMedia(state, io, kind);
    assert.deepEqual(log.status, [message], message);
    assert.ok(
      log.calls.every((c) => c.name === "choose_export_file"),
      message,
    );
    assert.deepEqual(log.busy, [], message);
  }
});

test("an export offers the take's name, saves where chosen and reports the outcome", async () => {
  const withVideo = {
    selectedEnhancementItem: { remixedVideoPaths: [{ path: "/r/recording_Demo talk/f.mp4" }] },
  };
  for (const [kind, extra, offered, call, args, done] of [
    ["take", {}, "Demo talk.mp4", "export_take_mp4", {}, "Exported the take to /out/x.mp4"],
    [
      "final",
      withVideo,
      "Demo talk - final.mp4",
      "export_final_video",
      { videoPath: "/r/recording_Demo talk/f.mp4" },
      "Exported the final video to /out/x.mp4",
    ],
  ]) {
    const { state, log, io } = setup(
      (name) =>
        name === "choose_export_file" ? { outputPath: "/out/x.mp4" } : { outputPath: "/out/x.mp4" },
      extra,
    );
    await exportStudioMedia(state, io, kind);
    assert.deepEqual(
      log.calls.map((c) => c.name),
      ["choose_export_file", call],
    );
    assert.equal(log.calls[0].args.suggestedName, offered);
    assert.deepEqual(log.calls[1].args, { recordingPath: TAKE, outputPath: "/out/x.mp4", ...args });
    assert.deepEqual(log.status, [done]);
    assert.deepEqual(log.busy, [true, false]);
    assert.deepEqual(log.progress, [0, 100]);
    assert.deepEqual(log.steps, ["start", "hide later"]);
  }
  const { state, log, io } = setup((name) => {
    if (name === "choose_export_file") return { outputPath: "/out/x.mp4" };
    throw "Export failed: No space left on device";
  });
  await exportStudioMedia(state, io, "take");
  assert.deepEqual(log.status, [
    "Could not export the take: Export failed: No space left on device",
  ]);
  assert.deepEqual(log.steps, ["start", "fail", "hide later"]);
  assert.deepEqual(log.busy, [true, false]);
});
