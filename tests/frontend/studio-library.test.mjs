import test from "node:test";
import assert from "node:assert/strict";
import {
  compactVariantDetail,
  compactVariantLabel,
  enhancementRow,
  filterEnhancementItems,
  itemPathLines,
  itemScriptText,
  listEmptyText,
  pickEnhancementItem,
  pickNarrationPath,
  roughAudioSummary,
  takeFirstWords,
  takeLength,
  takeTitle,
  titleCaseValue,
} from "../../frontend/src/studio/studio-library-logic.js";
import {
  compactRecordingDetail,
  countReadyAssets,
} from "../../frontend/src/recording/recording-logic.js";

const take = (over = {}) => ({
  recordingPath: "/r/recording_checkout-flow/rough-video.webm",
  fileName: "recording_checkout-flow",
  sequence: 2,
  projectName: "",
  useCase: "",
  takeNote: "",
  recordingNotes: "",
  guidedCleanTake: false,
  roughAudioPath: "",
  transcriptPath: "",
  polishedScriptPath: "",
  studioSegmentsPath: "",
  studioAudioPath: "",
  studioAudioPaths: [],
  remixedVideoPath: "",
  remixedVideoPaths: [],
  polishedScript: "",
  studioSegments: [],
  ...over,
});

test("variant labels, details and title case", () => {
  const list = [{ sequence: 3 }, { sequence: 0 }, {}];
  assert.equal(compactVariantLabel("Voice", list, list[0]), "Voice 3");
  assert.equal(compactVariantLabel("Voice", list, list[1]), "Voice 2");
  assert.equal(compactVariantLabel("Video", list, list[2]), "Video 3");
  assert.equal(
    compactVariantDetail({ voiceSourceLabel: "Voice: Coral - Calm-02" }),
    "Voice: Coral - Calm",
  );
  assert.equal(
    compactVariantDetail({ voice: "coral", narrationStyle: "Calm Walkthrough 02" }),
    "Coral · Calm Walkthrough",
  );
  assert.equal(compactVariantDetail({ voice: "", narrationStyle: "" }), "");
  assert.equal(
    titleCaseValue("calm_executive  product-walkthrough"),
    "Calm Executive Product Walkthrough",
  );
});

test("list rows: project detail, else clean take or ready count; a note adds a line", () => {
  const items = [take()];
  const cases = [
    [{}, "0/4 ready", ""],
    [{ projectName: "Acme", useCase: "Onboarding", transcriptPath: "t" }, "Acme · Onboarding", ""],
    [{ guidedCleanTake: true }, "Clean take", ""],
    [
      { guidedCleanTake: true, transcriptPath: "t", polishedScriptPath: "s" },
      "Clean take · 2/4 ready",
      "",
    ],
    [
      {
        transcriptPath: "t",
        studioSegmentsPath: "g",
        studioAudioPath: "a",
        remixedVideoPath: "v",
        takeNote: " first\\n try ",
      },
      "4/4 ready",
      "Note: first\\n try",
    ],
  ];
  for (const [over, summary, note] of cases) {
    const row = enhancementRow(take(over), items);
    assert.equal(row.title, "Recording 2");
    assert.equal(row.summary, summary, JSON.stringify(over));
    assert.equal(row.note, note);
    if (note) assert.ok(row.tooltip.endsWith(note));
  }
  assert.equal(countReadyAssets(take({ studioSegmentsPath: "g", polishedScriptPath: "s" })), 1);
  assert.equal(compactRecordingDetail(take()), "checkout flow");
});

test("search filters by every named field; empty texts", () => {
  const a = take({ projectName: "Acme" });
  const b = take({
    recordingPath: "/r/demo.webm",
    fileName: "demo.webm",
    remixedVideoPath: "/r/demo-studio-remix-Ash.mp4",
  });
  const c = take({ recordingPath: "/r/x.webm", fileName: "x.webm", takeNote: "Retake" });
  const items = [a, b, c];
  assert.deepEqual(filterEnhancementItems(items, "  "), items);
  assert.deepEqual(filterEnhancementItems(items, " ACME "), [a]);
  assert.deepEqual(filterEnhancementItems(items, "remix-ash"), [b]);
  assert.deepEqual(filterEnhancementItems(items, "retake"), [c]);
  assert.deepEqual(filterEnhancementItems(items, "checkout"), [a]);
  assert.equal(listEmptyText([], []), "No recordings found yet.");
  assert.equal(listEmptyText(items, []), "No recordings match this search.");
  assert.equal(listEmptyText(items, [a]), "");
});

test("selection: preferred path, else current, else first; narration kept while it exists", () => {
  const a = take({ recordingPath: "/a" });
  const b = take({ recordingPath: "/b" });
  assert.equal(pickEnhancementItem([a, b], "/b", "/a"), b);
  assert.equal(pickEnhancementItem([a, b], "/gone", "/b"), b);
  assert.equal(pickEnhancementItem([a, b], "", "/gone"), a);
  assert.equal(pickEnhancementItem([], "/a", "/a"), null);
  const item = take({ studioAudioPaths: [{ path: "/n2" }, { path: "/n1" }] });
  assert.equal(pickNarrationPath(item, "/n1"), "/n1");
  assert.equal(pickNarrationPath(item, "/gone"), "/n2");
  assert.equal(pickNarrationPath(item, "/gone", false), "");
  assert.equal(pickNarrationPath(take(), "/n1"), "");
});

test("item texts and path lines", () => {
  assert.equal(roughAudioSummary(null), "Rough audio appears after a recording is selected.");
  assert.equal(roughAudioSummary(take()), "Create a transcript to extract the rough audio track.");
  assert.equal(roughAudioSummary(take({ roughAudioPath: "/r/a.mp3" })), "Rough audio extracted");
  assert.equal(
    itemScriptText(
      take({
        studioSegments: [
          { revisedScript: " One. " },
          { revisedScript: "" },
          { revisedScript: "Two." },
        ],
      }),
    ),
    "One.\n\nTwo.",
  );
  assert.equal(
    itemScriptText(take({ polishedScript: "Own.", studioSegments: [{ revisedScript: "x" }] })),
    "Own.",
  );
  assert.deepEqual(itemPathLines(take(), ""), ["Rough audio will appear after Speech to Text."]);
  const takes = [
    { path: "/r/n-02.mp3", sequence: 2 },
    { path: "/r/n.mp3", sequence: 1 },
  ];
  const videos = [{ path: "/r/v-03.mp4", sequence: 3 }];
  assert.deepEqual(
    itemPathLines(
      take({
        roughAudioPath: "/r/x/rough-audio.mp3",
        studioSegmentsPath: "/r/x/studio-segments.json",
        studioAudioPaths: takes,
        remixedVideoPaths: videos,
      }),
      "/r/n.mp3",
    ),
    [
      "Rough audio: rough-audio.mp3",
      "Timeline blocks: studio-segments.json",
      "Selected voice: Voice 1",
      "Latest video: Video 3",
    ],
  );
  assert.deepEqual(
    itemPathLines(
      take({
        transcriptPath: "/r/x/rough-transcript.txt",
        polishedScriptPath: "/r/x/studio-script.txt",
      }),
      "",
    ),
    ["Transcript: rough-transcript.txt", "Timeline script: studio-script.txt"],
  );
});

// Numbers a user reads start at 1. A list refreshed after a render holds new objects, and
// a label asked for with the old one must still find its place, by its file.
test("numbered labels never start at 0", () => {
  const before = [{ path: "/r/a.mp3" }, { path: "/r/b.mp3" }];
  const after = before.map((v) => ({ ...v }));
  assert.equal(compactVariantLabel("Voice", after, before[0]), "Voice 1");
  assert.equal(compactVariantLabel("Voice", after, before[1]), "Voice 2");
  assert.equal(compactVariantLabel("Video", after, { path: "/r/gone.mp4" }), "Video");
  const items = [take({ sequence: 0, recordingPath: "/r/one.webm" }), take({ sequence: 0 })];
  const copy = { ...items[1] };
  assert.equal(takeTitle(copy, items), "Recording 2");
  assert.equal(takeTitle(take({ sequence: 0, recordingPath: "/r/x.webm" }), items), "Recording");
});

// Take labels tell takes apart: when (to the second when two share a minute), how long,
// and the first words of what the take says.
test("take labels: date and time, length, first words", () => {
  const saved = process.env.TZ;
  process.env.TZ = "UTC";
  try {
    const at = Date.UTC(2026, 11, 13, 21, 40, 5);
    const a = take({ recordingPath: "/r/a.webm", recordedAtMs: at, durationMs: 16250 });
    const b = take({ recordingPath: "/r/b.webm", recordedAtMs: at + 20_000, durationMs: 754_000 });
    const c = take({
      recordingPath: "/r/c.webm",
      modifiedAt: String(at / 1000 + 3600),
      durationMs: 0,
    });
    const items = [a, b, c];
    assert.equal(takeTitle(a, items), "13 Dec 2026, 21:40:05 · 0:16");
    assert.equal(takeTitle(b, items), "13 Dec 2026, 21:40:25 · 12:34");
    assert.equal(takeTitle(c, items), "13 Dec 2026, 22:40");
    assert.equal(takeTitle(a, [a]), "13 Dec 2026, 21:40 · 0:16");
    assert.equal(new Set(items.map((i) => takeTitle(i, items))).size, 3);
    assert.deepEqual([0, 999, 59_600, 3_723_000].map(takeLength), ["", "0:01", "1:00", "1:02:03"]);
    assert.equal(takeTitle(null), "Choose a recording");
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
  const cases = [
    [
      { polishedScript: "Open the report, then pick the last quarter and export." },
      "“Open the report, then pick the last…”",
    ],
    [{ polishedScript: "  ", transcript: "um so this is it" }, "“um so this is it”"],
    [{}, ""],
  ];
  for (const [over, words] of cases) {
    assert.equal(takeFirstWords(take(over)), words);
    assert.equal(enhancementRow(take(over), []).words, words);
  }
});
