// The studio's voice steps: saving the timeline blocks first, Generate Voice, the guided
// re-record set-up, re-timing the blocks onto the guided take, and the narration player.
import test from "node:test";
import assert from "node:assert/strict";
import { createStudioState } from "../../frontend/src/shared/state.js";
import {
  beginGuidedReRecordForSelectedRecording,
  createGuidedNarrationPlayer,
  generateVoiceForSelectedRecording,
  reindexStudioSegments as reindex,
  remapSegmentsToGuidedRecording,
  removeStudioSegment,
  saveGuidedRecordingSegments,
  saveStudioSegmentsForSelectedRecording,
  segmentCuePage,
  segmentEventWords,
  segmentPacingLabel,
  segmentTimeLabel,
} from "../../frontend/src/studio/studio-voice-logic.js";

const TAKE = "/r/take/rough-video.webm";

function seg(start, end, text, extra = {}) {
  return {
    id: "x",
    stepNumber: 9,
    timeWindow: { startMs: start, endMs: end },
    event: { type: "marker", label: "marker: Open", shortcutTriggered: "none", coordinates: null },
    roughTranscript: "rough",
    revisedScript: text,
    ttsAudioCachePath: "/r/take/studio-clips/clip-1.mp3",
    pacing: { targetWpm: 116, pauseAfterMs: 950, maxWords: 21 },
    ...extra,
  };
}

// A state, an io whose invoke answers from `answers` (a function or a throw), and a log.
function setup(answers, extra = {}) {
  const state = {
    ...createStudioState(),
    studioSelectedRecording: TAKE,
    pages: [],
    scriptPages: [],
    rawScriptPages: [],
    pageIndex: 3,
    guidedRecording: null,
    ...extra,
  };
  const log = { calls: [], status: [], busy: [], steps: [] };
  const io = {
    invoke:
      answers === null
        ? null
        : async (name, args) => {
            log.calls.push({ name, args: structuredClone(args) });
            return answers(name, args);
          },
    setStatus: (t) => log.status.push(t),
    setBusy: (b) => log.busy.push(b),
    redraw: () => log.steps.push("redraw"),
    refreshList: async (p) => log.steps.push(`refresh ${p}`),
    settings: () => ({ voice: "openai:ash", narrationStyle: "", narrationPacing: "training" }),
  };
  return { state, io, log };
}

const saved = (name, args) =>
  name === "save_recording_narration_segments"
    ? {
        polishedScript: "Saved script.",
        studioSegments: args.studioSegments.map((s) => ({
          ...s,
          revisedScript: s.revisedScript.trim(),
        })),
        polishedScriptPath: "/r/take/studio-script.txt",
        studioSegmentsPath: "/r/take/studio-segments.json",
        message: "Timeline script saved for this recording.",
      }
    : null;

test("saving the blocks reindexes them, refuses wordless blocks and adopts the answer", async () => {
  const ok = setup(saved, { studioSegments: [seg(0, 4000, " One. "), seg(4000, 9000, "")] });
  assert.equal(await saveStudioSegmentsForSelectedRecording(ok.state, ok.io), true);
  assert.deepEqual(
    ok.log.calls[0].args.studioSegments.map((s) => [s.id, s.stepNumber]),
    [
      ["seg_001", 1],
      ["seg_002", 2],
    ],
  );
  assert.equal(ok.log.calls[0].args.recordingPath, TAKE);
  assert.equal(ok.state.studioSegments[0].revisedScript, "One.");
  assert.equal(ok.state.studioScript, "Saved script.");
  assert.deepEqual(ok.log.status, ["Timeline script: studio-script.txt"]);

  const blank = setup(saved, { studioSegments: [seg(0, 4000, "  ")] });
  assert.equal(await saveStudioSegmentsForSelectedRecording(blank.state, blank.io), false);
  assert.deepEqual(blank.log.status, [
    "Enter narration text in the timeline blocks before continuing.",
  ]);
  assert.equal(blank.log.calls.length, 0);

  const none = setup(saved);
  assert.equal(await saveStudioSegmentsForSelectedRecording(none.state, none.io), true);
  assert.equal(none.log.calls.length, 0);

  const refused = setup(
    () => {
      throw "disk full";
    },
    { studioSegments: [seg(0, 4000, "One.")] },
  );
  assert.equal(await saveStudioSegmentsForSelectedRecording(refused.state, refused.io), false);
  assert.deepEqual(refused.log.status, ["Could not save timeline script: disk full"]);
});

test("generate voice saves the blocks, sends the settings and selects the new take", async () => {
  const { state, io, log } = setup(
    (name, args) =>
      saved(name, args) ?? {
        narrationPath: "/r/take/studio-narration-ash.mp3",
        label: "Ash",
        voice: "ash",
        message: "Ash voice file generated.",
      },
    { studioSegments: [seg(0, 4000, "One."), seg(4000, 9000, "Two.")] },
  );
  await generateVoiceForSelectedRecording(state, io);
  assert.deepEqual(
    log.calls.map((c) => c.name),
    ["save_recording_narration_segments", "generate_studio_narration"],
  );
  assert.deepEqual(log.calls[1].args, {
    recordingPath: TAKE,
    polishedScript: "One.\n\nTwo.",
    voice: "openai:ash",
    narrationStyle: "calm executive product walkthrough",
    narrationPacing: "training",
  });
  assert.equal(state.selectedStudioNarrationPath, "/r/take/studio-narration-ash.mp3");
  assert.deepEqual(log.busy, [true, false]);
  assert.equal(log.steps.at(-1), `refresh ${TAKE}`);
  assert.deepEqual(log.status.slice(1), [
    "Generating studio voice...",
    "Ash voice file generated.",
  ]);
});

test("generate voice refusals are worded", async () => {
  const cases = [
    [null, {}, "Enhance Audio is available in the macOS app."],
    [saved, { studioSelectedRecording: "" }, "Choose a recording before generating studio voice."],
    [
      saved,
      { studioScript: "  " },
      "Review or enter a revised script before generating studio voice.",
    ],
    [
      (name, args) => {
        if (name === "generate_studio_narration") throw "Speech service returned HTTP 500.";
        return saved(name, args);
      },
      { studioScript: "Editor words." },
      "Could not generate studio voice: Speech service returned HTTP 500.",
    ],
  ];
  for (const [answers, extra, message] of cases) {
    const { state, io, log } = setup(answers, extra);
    await generateVoiceForSelectedRecording(state, io);
    assert.equal(log.status.at(-1), message);
    if (log.calls.length) assert.equal(log.calls.at(-1).args.polishedScript, "Editor words.");
  }
  // The stored script is the last resort.
  const stored = setup(() => ({}), {
    selectedEnhancementItem: { polishedScript: " Stored words. " },
  });
  await generateVoiceForSelectedRecording(stored.state, stored.io);
  assert.equal(stored.log.calls[0].args.polishedScript, "Stored words.");
  assert.equal(stored.log.status.at(-1), "Studio voice generated.");
});

test("guided re-record sets up the take from the blocks", async () => {
  const steps = [];
  const { state, io, log } = setup(saved, {
    studioSegments: [
      seg(0, 65000, "First words."),
      seg(65000, 70000, "", { event: { type: "slide" } }),
    ],
    selectedEnhancementItem: { studioAudioPath: "/r/take/studio-narration-coral.mp3" },
  });
  Object.assign(io, {
    prepareAudio: (p) => steps.push(`prepare ${p}`),
    clearAudio: () => steps.push("clear"),
    closeStudio: () => steps.push("close"),
    setRecordingMode: (m) => steps.push(`mode ${m}`),
    dockSidecar: async (side) => steps.push(`dock ${side}`),
    render: () => steps.push("render"),
    syncCueBar: () => steps.push("cue"),
    setTourStatus: (t) => steps.push(`tour: ${t}`),
    showNotice: (t, ms) => steps.push(`notice: ${t} ${ms}`),
    chooseProductWindow: async () => true,
    now: () => 1234,
  });
  await beginGuidedReRecordForSelectedRecording(state, io);
  assert.deepEqual(steps, [
    "prepare /r/take/studio-narration-coral.mp3",
    "close",
    "mode tour",
    "dock right",
    "render",
    "cue",
    "tour: Guided clean take ready. LumiVane is docked on the right. Choose the product window to share.",
    "notice: Choose product window 6200",
    "tour: Product window shared. Click Start Tour when ready. Studio narration will begin when recording starts; press Marker at each action spot.",
    "notice: Click Start Tour when ready 7600",
  ]);
  assert.deepEqual(state.scriptPages[0], {
    title: "Segment 1: Marker 1",
    cue: "00:00 - 01:05 | Marker 1",
    prompt: "First words.",
    notes: "rough",
  });
  assert.equal(state.scriptPages[1].prompt, "Slide change");
  assert.equal(state.pageIndex, 0);
  assert.equal(state.guidedRecording.sourceRecordingPath, TAKE);
  assert.equal(state.guidedRecording.narrationPath, "/r/take/studio-narration-coral.mp3");
  assert.equal(state.guidedRecording.startedAt, 1234);
  assert.notEqual(state.guidedRecording.segments, state.studioSegments);
  assert.deepEqual(state.guidedRecording.segments, state.studioSegments);
  assert.equal(log.calls[0].name, "save_recording_narration_segments");

  // Without a voice, or when the blocks cannot be saved, nothing is set up.
  const voiceless = setup(saved, { studioSegments: [seg(0, 1000, "x")] });
  await beginGuidedReRecordForSelectedRecording(voiceless.state, voiceless.io);
  assert.deepEqual(voiceless.log.status, [
    "Generate or select a studio voice before guided re-record.",
  ]);
  const wordless = setup(saved, {
    studioSegments: [seg(0, 1000, " ")],
    selectedStudioNarrationPath: "/r/take/v.mp3",
  });
  const released = [];
  Object.assign(wordless.io, { prepareAudio: () => true, clearAudio: () => released.push(true) });
  await beginGuidedReRecordForSelectedRecording(wordless.state, wordless.io);
  assert.equal(released.length, 1);
  assert.equal(wordless.state.guidedRecording, null);
});

test("a guided take's markers re-time the blocks, else the take is shared evenly", () => {
  const three = [seg(0, 1000, "a"), seg(1000, 2000, "b"), seg(2000, 3000, "c")];
  const marker = (atMs) => ({ type: "marker", atMs });
  const cases = [
    // Markers at 0.05 s and 4 s: 0.05 s is within 120 ms of 0, too few anchors remain.
    [
      { durationMs: 10000, events: [marker(50), marker(4000)] },
      [
        [0, 3333],
        [3333, 6667],
        [6667, 10000],
      ],
    ],
    [
      {
        durationMs: 9000,
        events: [
          marker(6000),
          { type: "shortcut", atMs: 2500, detail: { action: "marker" } },
          { type: "shortcut", atMs: 4000, detail: { action: "next" } },
          { type: "slide", atMs: 5000 },
        ],
      },
      [
        [0, 2500],
        [2500, 6000],
        [6000, 9000],
      ],
    ],
    // Out-of-range and non-numeric times are ignored; no duration counts as 1 ms.
    [
      { events: [marker(-5), marker("7"), marker(Infinity)] },
      [
        [0, 80],
        [0, 80],
        [1, 81],
      ],
    ],
  ];
  for (const [metadata, windows] of cases) {
    const out = remapSegmentsToGuidedRecording(three, metadata);
    assert.deepEqual(
      out.map((s) => [s.timeWindow.startMs, s.timeWindow.endMs]),
      windows,
      JSON.stringify(metadata),
    );
    assert.deepEqual(
      out.map((s) => [s.id, s.stepNumber, s.ttsAudioCachePath, s.revisedScript]),
      [
        ["seg_001", 1, "", "a"],
        ["seg_002", 2, "", "b"],
        ["seg_003", 3, "", "c"],
      ],
    );
  }
  assert.equal(three[0].ttsAudioCachePath, "/r/take/studio-clips/clip-1.mp3");
});

test("a saved guided take gets its blocks and its voice; the guided state is cleared", async () => {
  const guided = () => ({
    sourceRecordingPath: TAKE,
    segments: [seg(0, 1000, "a"), seg(1000, 2000, "b")],
    narrationPath: "/r/take/studio-narration-coral.mp3",
    startedAt: 1,
  });
  const metadata = { durationMs: 8000, events: [{ type: "marker", atMs: 3000 }] };
  const ok = setup(
    (name, args) =>
      saved(name, args) ?? {
        narrationPath: "/r/guided/studio-narration-coral.mp3",
        label: "Coral",
      },
    { guidedRecording: guided() },
  );
  await saveGuidedRecordingSegments(ok.state, ok.io, "/r/guided/rough-video.webm", metadata);
  assert.deepEqual(
    ok.log.calls[0].args.studioSegments.map((s) => [s.timeWindow.startMs, s.timeWindow.endMs]),
    [
      [0, 3000],
      [3000, 8000],
    ],
  );
  assert.deepEqual(ok.log.calls[1], {
    name: "preserve_guided_studio_narration",
    args: {
      recordingPath: "/r/guided/rough-video.webm",
      narrationPath: "/r/take/studio-narration-coral.mp3",
    },
  });
  assert.equal(ok.state.selectedStudioNarrationPath, "/r/guided/studio-narration-coral.mp3");
  assert.deepEqual(ok.log.status, [
    "Guided take saved with its studio voice and fresh timeline script blocks.",
  ]);
  assert.equal(ok.state.guidedRecording, null);

  const cases = [
    [saved, { narrationPath: "" }, "Guided take saved with fresh timeline script blocks."],
    [
      (name, args) => {
        if (name === "preserve_guided_studio_narration") throw "no space";
        return saved(name, args);
      },
      {},
      "Guided take saved, but its studio voice could not be copied: no space",
    ],
    [
      () => {
        throw "No timeline segments are available to save.";
      },
      {},
      "Guided take saved, but timeline blocks could not be copied: No timeline segments are available to save.",
    ],
  ];
  for (const [answers, change, message] of cases) {
    const run = setup(answers, { guidedRecording: { ...guided(), ...change } });
    await saveGuidedRecordingSegments(run.state, run.io, "/r/guided/rough-video.webm", metadata);
    assert.deepEqual(run.log.status, [message]);
    assert.equal(run.state.guidedRecording, null);
  }
});

// A stand-in audio element: records what is done to it and plays on request.
class FakeAudio {
  constructor(log) {
    this.log = log;
    this.listeners = {};
    this.currentTime = 7;
    this.fail = null;
  }
  addEventListener(name, fn) {
    this.listeners[name] = fn;
  }
  fire(name) {
    this.listeners[name]?.();
  }
  load() {
    this.log.push(`load ${this.src ?? ""}`);
  }
  pause() {
    this.log.push("pause");
  }
  removeAttribute(name) {
    delete this[name];
  }
  async play() {
    if (this.fail) throw new Error(this.fail);
    this.log.push(`play from ${this.currentTime}`);
  }
}

test("the guided narration player prepares, plays, reports and releases", async () => {
  const log = [];
  const reports = [];
  const audios = [];
  const state = { guidedRecording: null };
  const player = createGuidedNarrationPlayer({
    state,
    createAudio: () => {
      const a = new FakeAudio(log);
      audios.push(a);
      return a;
    },
    toFileSrc: (p) => (p.startsWith("/r/") ? `asset://${p}` : ""),
    report: (t) => reports.push(t),
  });
  assert.equal(player.prepareGuidedNarrationAudio(""), false);
  assert.equal(player.prepareGuidedNarrationAudio("/elsewhere/v.mp3"), false);
  assert.equal(await player.playGuidedNarrationAudio(), false);
  assert.deepEqual(reports, ["No studio narration is selected for this guided take."]);

  state.guidedRecording = { narrationPath: "/r/take/v.mp3" };
  assert.equal(await player.playGuidedNarrationAudio(), true);
  assert.equal(audios.length, 1);
  assert.equal(audios[0].preload, "auto");
  assert.deepEqual(log, ["load asset:///r/take/v.mp3", "play from 0"]);
  audios[0].fire("ended");
  assert.deepEqual(reports.slice(1), [
    "Playing studio narration for the guided take.",
    "Guided narration finished.",
  ]);

  // A new player replaces the old one; the old one's events are no longer reported.
  assert.equal(player.prepareGuidedNarrationAudio("/r/take/w.mp3"), true);
  audios[0].fire("error");
  audios[1].fire("error");
  assert.equal(reports.at(-1), "Could not play the guided narration audio.");
  assert.equal(reports.length, 4);
  audios[1].fail = "NotAllowedError";
  assert.equal(await player.playGuidedNarrationAudio(), false);
  assert.equal(reports.at(-1), "Could not play guided narration: NotAllowedError");

  player.stopGuidedNarrationAudio();
  player.clearGuidedNarrationAudio();
  assert.equal(player.element(), null);
  assert.equal(audios[1].src, undefined);
  assert.deepEqual(log.slice(-3), ["pause", "pause", "load "]);
});

test("segment labels and cue pages", () => {
  assert.equal(segmentTimeLabel(seg(59500, 125000, "")), "01:00 - 02:05");
  assert.deepEqual(segmentCuePage({ timeWindow: { startMs: 0, endMs: 1000 }, event: {} }, 4), {
    title: "Segment 5: Narration",
    cue: "00:00 - 00:01 | Narration",
    prompt: "Narration",
    notes: "",
  });
});

test("block pacing labels, removing a block, and the script following the blocks", () => {
  assert.equal(segmentPacingLabel(seg(0, 1, "")), "116 wpm | 950 ms pause | ~21 words");
  assert.equal(
    segmentPacingLabel({ pacing: { targetWpm: 120, pauseAfterMs: 0, maxWords: 0 } }),
    "120 wpm",
  );
  assert.equal(segmentPacingLabel({}), "");

  const state = {
    studioSegments: reindex([seg(0, 1000, " a "), seg(1000, 2000, "b"), seg(2000, 3000, "")]),
    studioScript: "old",
  };
  assert.equal(removeStudioSegment(state, "seg_009"), false);
  assert.equal(state.studioScript, "old");
  assert.equal(removeStudioSegment(state, "seg_001"), true);
  assert.deepEqual(
    state.studioSegments.map((s) => [s.id, s.stepNumber, s.revisedScript]),
    [
      ["seg_001", 1, "b"],
      ["seg_002", 2, ""],
    ],
  );
  assert.equal(state.studioScript, "b");
  removeStudioSegment(state, "seg_001");
  removeStudioSegment(state, "seg_001");
  assert.deepEqual(state.studioSegments, []);
  assert.equal(state.studioScript, "");
});

// Segment headings are read by the presenter: the timeline's raw records ("shortcut:
// Ctrl+Z (marker)") become the words of the stage, markers counted from 1 in take order.
test("segment headings name each event in the presenter's words", () => {
  const cases = [
    [{ type: "recording-start", label: "recording-start: Recording started" }, "Start of the take"],
    [{ type: "shortcut", label: "shortcut: Ctrl+Z (marker)" }, "Marker 1"],
    [{ type: "slide", label: "slide: Next slide" }, "Next slide"],
    [{ type: "marker", label: "marker: Cursor marker" }, "Marker 2"],
    [{ type: "shortcut", label: "shortcut: Right (next)" }, "Next slide"],
    [{ type: "shortcut", label: "shortcut: Ctrl+Shift+B (camera-bubble)" }, "Camera bubble"],
    [{ type: "remote", label: "remote: next" }, "Phone remote: next"],
    [{ type: "timeline", label: "Natural narration beat" }, "Narration"],
    [{ type: "shortcut", label: "shortcut: Cmd+Z (marker)" }, "Marker 3"],
    [{ type: "ui", label: "ui: Opened the export dialog" }, "Opened the export dialog"],
    [{ type: "marker", label: "Where the totals appear" }, "Marker 4"],
  ];
  const words = segmentEventWords(cases.map(([event]) => ({ event })));
  assert.deepEqual(
    words,
    cases.map(([, heading]) => heading),
  );
  for (const heading of words) assert.doesNotMatch(heading, /shortcut:|\(marker\)|Ctrl\+Z/);
});
