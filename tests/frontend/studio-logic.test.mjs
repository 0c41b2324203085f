// The studio's transcript and script steps: which recording and metadata are sent,
// what each answer or refusal shows, and when the viewer may close.
import test from "node:test";
import assert from "node:assert/strict";
import {
  BROWSER_STUDIO,
  metadataFor,
  restorePreviousScript,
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

// The user typed a script; the service's revision replaced it. The typed words are kept
// and come back (saved for the take) with Previous Version; the revision then is the
// previous one, so the user can go back again.
test("revise keeps the typed script and Previous Version brings it back", async () => {
  const typed = "My own words, typed by hand.";
  const typedBlocks = [{ id: "seg_001", revisedScript: typed }];
  const revised = { polishedScript: "The service's words.", studioSegments: [{ id: "seg_001" }] };
  const r = setup((name, args) =>
    name === "revise_recording_narration_script"
      ? structuredClone(revised)
      : { polishedScript: typed, studioSegments: args.studioSegments },
  );
  r.state.studioScript = typed;
  r.state.studioSegments = typedBlocks;
  await revise(r.state, r.io, "rough words");
  assert.equal(r.state.studioScript, "The service's words.");
  assert.deepEqual(r.state.studioPreviousScript, { script: typed, segments: typedBlocks });
  assert.match(r.log.status.at(-1), /earlier script is kept/);

  await restorePreviousScript(r.state, r.io);
  assert.equal(r.state.studioScript, typed);
  assert.deepEqual(r.state.studioSegments, typedBlocks);
  assert.deepEqual(r.log.calls.at(-1), {
    name: "save_recording_narration_segments",
    args: { recordingPath: "/r/take/rough-video.webm", studioSegments: typedBlocks },
  });
  assert.equal(r.state.studioPreviousScript.script, "The service's words.");
  assert.equal(r.log.status.at(-1), "Previous version restored and saved for this recording.");
});

test("an empty editor or an unchanged script leaves no previous version", async () => {
  for (const [before, answer] of [
    ["", "Fresh words."],
    ["  Same words. ", "Same words."],
  ]) {
    const r = setup(() => ({ polishedScript: answer, studioSegments: [] }));
    r.state.studioScript = before;
    await revise(r.state, r.io, "rough");
    await speechToText(r.state, r.io);
    assert.equal(r.state.studioPreviousScript, null, JSON.stringify(before));
    await restorePreviousScript(r.state, r.io);
    assert.equal(r.log.status.at(-1), "There is no earlier version of this script.");
    assert.equal(r.state.studioScript, answer);
  }
  // Without segments the text is saved as the script.
  const r = setup(() => ({ polishedScript: "Second.", studioSegments: [] }));
  r.state.studioScript = "First.";
  await speechToText(r.state, r.io);
  await restorePreviousScript(r.state, r.io);
  assert.deepEqual(r.log.calls.at(-1).args, {
    recordingPath: "/r/take/rough-video.webm",
    polishedScript: "First.",
  });
});
