// The studio's transcript and script steps: which recording and metadata are sent,
// what each answer or refusal shows, and when the viewer may close.
import test from "node:test";
import assert from "node:assert/strict";
import {
  BROWSER_STUDIO,
  metadataFor,
  revise,
  saveViewer,
  selectedRecording,
  speechToText,
  viewerFor,
} from "../../frontend/src/studio/studio-logic.js";
import { createStudioState } from "../../frontend/src/shared/state.js";

function setup(answer, extra = {}) {
  const state = { ...createStudioState(), lastRecordingPath: "/r/take/rough-video.webm", ...extra };
  const log = { calls: [], status: [], busy: [], redraws: 0 };
  const io = {
    invoke:
      answer === null
        ? null
        : async (name, args) => {
            log.calls.push({ name, args });
            return answer(name, args);
          },
    setStatus: (t) => log.status.push(t),
    setBusy: (b) => log.busy.push(b),
    redraw: () => log.redraws++,
  };
  return { state, io, log };
}

test("the recording and its metadata", () => {
  const { state } = setup(() => ({}));
  assert.equal(selectedRecording(state), "/r/take/rough-video.webm");
  state.studioSelectedRecording = "/r/other/rough-video.webm";
  assert.equal(selectedRecording(state), "/r/other/rough-video.webm");
  assert.deepEqual(metadataFor(state, "/r/other/rough-video.webm"), {
    version: 1,
    recordingPath: "/r/other/rough-video.webm",
    events: [],
  });
  state.lastRecordingMetadata = { version: 1, events: [{ type: "marker" }] };
  assert.equal(metadataFor(state, "/r/take/rough-video.webm"), state.lastRecordingMetadata);
});

test("speech to text stores the answer; refusals are worded", async () => {
  const ok = setup(() => ({
    transcript: "Hello.",
    polishedScript: "",
    studioSegments: [{ id: "seg_001" }],
    transcriptPath: "/r/take/rough-transcript.txt",
    message: "Transcript is ready. Review it, then revise the script.",
  }));
  await speechToText(ok.state, ok.io);
  assert.equal(ok.log.calls[0].name, "prepare_recording_narration");
  assert.equal(ok.log.calls[0].args.recordingPath, "/r/take/rough-video.webm");
  assert.equal(ok.log.calls[0].args.transcriber, "auto");
  assert.equal(ok.state.studioTranscript, "Hello.");
  assert.equal(ok.state.studioSegments.length, 1);
  assert.deepEqual(ok.log.status, [
    "Extracting rough audio and creating transcript...",
    "Transcript is ready. Review it, then revise the script.",
  ]);
  assert.deepEqual(ok.log.busy, [true, false]);

  const failed = setup(() => Promise.reject("Rough recording audio was empty."));
  await speechToText(failed.state, failed.io);
  assert.equal(
    failed.log.status.at(-1),
    "Could not create transcript: Rough recording audio was empty.",
  );
  const none = setup(() => ({}), { lastRecordingPath: "" });
  await speechToText(none.state, none.io);
  assert.deepEqual(none.log.status, ["Choose a recording before creating a transcript."]);
  const browser = setup(null);
  await speechToText(browser.state, browser.io);
  assert.deepEqual(browser.log.status, [BROWSER_STUDIO]);
});

test("revise sends the trimmed transcript and the pacing", async () => {
  const r = setup(() => ({ polishedScript: "Clean.", studioSegments: [] }));
  r.state.studioPacing = "crisp";
  await revise(r.state, r.io, "  Um, hello.  ");
  assert.deepEqual(r.log.calls[0].args.transcript, "Um, hello.");
  assert.equal(r.log.calls[0].args.narrationPacing, "crisp");
  assert.equal(r.state.studioTranscript, "Um, hello.", "the transcript falls back to the one sent");
  assert.equal(r.log.status.at(-1), "Revised script is ready for review.");
  const blank = setup(() => assert.fail("no call"));
  await revise(blank.state, blank.io, " \n ");
  assert.deepEqual(blank.log.status, ["Create or paste a transcript before revising the script."]);
});

test("on this computer, the script editor's text is the revision", async () => {
  for (const [chosen, sent] of [
    ["local", "local"],
    ["service", "service"],
    [undefined, "auto"],
    ["elsewhere", "auto"],
  ]) {
    const r = setup(() => ({ polishedScript: "Mine.", studioSegments: [{ id: "seg_001" }] }));
    r.state.studioTranscriber = chosen;
    r.state.studioScript = "  Mine.  ";
    await speechToText(r.state, r.io);
    assert.equal(r.log.calls[0].args.transcriber, sent, String(chosen));
    // A script without a transcript is enough to revise with.
    r.state.studioScript = "  Mine.  ";
    await revise(r.state, r.io, "");
    assert.equal(r.log.calls[1].name, "revise_recording_narration_script");
    assert.equal(r.log.calls[1].args.polishedScript, "Mine.");
    assert.equal(r.log.calls[1].args.transcriber, sent);
    assert.equal(r.state.studioSegments.length, 1);
  }
});

test("the viewer opens, saves and keeps itself open on a failed save", async () => {
  const { state } = setup(() => ({}));
  assert.deepEqual(viewerFor(state, "transcript"), {
    viewer: null,
    status: "Create a transcript before opening it.",
  });
  assert.equal(viewerFor(state, "script").viewer.title, "Paste Narration Script");
  state.studioScript = "A script.";
  assert.equal(viewerFor(state, "script").viewer.title, "Revised Script Editor");

  const saved = setup(() => ({
    polishedScript: "New.",
    studioSegments: [{ id: "seg_001" }],
    polishedScriptPath: "/r/take/studio-script.txt",
    message: "Script saved for this recording.",
  }));
  assert.equal(await saveViewer(saved.state, saved.io, { kind: "script" }, "New."), true);
  assert.deepEqual(saved.log.status, [
    "Revised script: studio-script.txt",
    "Script saved for this recording.",
  ]);
  const failed = setup(() => Promise.reject("Paste a narration script before saving."));
  assert.equal(await saveViewer(failed.state, failed.io, { kind: "script" }, "x"), false);
  assert.equal(
    failed.log.status.at(-1),
    "Could not save script: Paste a narration script before saving.",
  );
  const blank = setup(() => assert.fail("no call"));
  assert.equal(await saveViewer(blank.state, blank.io, { kind: "script" }, "  "), true);
  assert.deepEqual(blank.log.status, ["Script editor is empty."]);
  const transcript = setup(() => assert.fail("no call"));
  await saveViewer(transcript.state, transcript.io, { kind: "transcript" }, "Edited.");
  assert.equal(transcript.state.studioTranscript, "Edited.");
  assert.deepEqual(transcript.log.status, ["Transcript changes saved for this session."]);
});
