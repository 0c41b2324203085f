// The compositor's rules: placement, markers, scrubbing, footers, starting, controls,
// the take's name, timeline and metadata, and the recordings list's labels.
import test from "node:test";
import assert from "node:assert/strict";
import {
  applyRecordingMetadataFields,
  selectedRecordingMetadataPatch,
  brandingFooter,
  brandingLayout,
  cameraOverlayRect,
  clampMarkerRadius,
  colorRgb,
  compactRecordingDetail,
  compactRecordingLabel,
  containRect,
  countReadyAssets,
  eventFields,
  fileNameFromPath,
  fileStemFromPath,
  fitText,
  keepLastMarkers,
  logoProblem,
  markerFromPayload,
  markerPaint,
  microphoneBlockedText,
  microphoneErrorText,
  modeTexts,
  neighbourPatch,
  normalizeMarkerColor,
  parseBranding,
  patchRect,
  patchSize,
  qualityChangedStatus,
  qualityProfile,
  recordControl,
  recordingFileName,
  recordingMetadata,
  recordingMimeType,
  recordingProjectDetail,
  recordingTakeNote,
  savedTakeStatus,
  scrubPoints,
  slideFooterText,
  startPlan,
  stripGeneratedSuffix,
  timelineEvent,
} from "../../frontend/src/recording/recording-logic.js";
import { createState } from "../../frontend/src/shared/state.js";

const SCREEN = { width: 1440, height: 900 };
const SETTINGS = { color: "#ff0000", radius: 72 };

test("quality profiles, the fallback to 720p, and the recorder's type", () => {
  for (const [key, expected] of [
    ["720p", [1280, 720, 12000000, "720p"]],
    ["1080p", [1920, 1080, 20000000, "1080p"]],
    ["4k", [3840, 2160, 48000000, "4K"]],
    ["8k", [1280, 720, 12000000, "720p"]],
    [undefined, [1280, 720, 12000000, "720p"]],
    ["toString", [1280, 720, 12000000, "720p"]],
  ]) {
    const p = qualityProfile(key);
    assert.deepEqual([p.width, p.height, p.videoBitsPerSecond, p.label], expected, String(key));
  }
  assert.equal(qualityProfile("bogus").key, "720p");
  assert.equal(qualityChangedStatus("4k"), "Next recording will save at 4K.");
  assert.equal(
    recordingMimeType((t) => t === "video/webm;codecs=vp8,opus" || t === "video/webm"),
    "video/webm;codecs=vp8,opus",
  );
  assert.equal(
    recordingMimeType(() => false),
    "",
  );
  assert.equal(recordingMimeType(undefined), "");
});

test("content is contained, centred and cropped", () => {
  const full = { x: 0, y: 0, width: 1920, height: 1080 };
  for (const [source, crop, target, expected] of [
    // same aspect: fills the target
    [{ width: 1280, height: 720 }, null, full, { x: 0, y: 0, width: 1920, height: 1080 }],
    // 4:3 in 16:9: pillar-boxed
    [{ width: 1024, height: 768 }, null, full, { x: 240, y: 0, width: 1440, height: 1080 }],
    // wide source: letter-boxed
    [{ width: 2000, height: 500 }, null, full, { x: 0, y: 300, width: 1920, height: 480 }],
    // the right half of a 16:9 source is 8:9
    [
      { width: 1600, height: 900 },
      { x: 0.5, y: 0, width: 0.5, height: 1 },
      full,
      { x: 480, y: 0, width: 960, height: 1080 },
    ],
    // a target that does not start at the origin
    [
      { width: 100, height: 100 },
      null,
      { x: 10, y: 20, width: 200, height: 100 },
      { x: 60, y: 20, width: 100, height: 100 },
    ],
  ]) {
    const r = containRect(source, crop, target);
    assert.deepEqual({ x: r.x, y: r.y, width: r.width, height: r.height }, expected);
  }
  const cropped = containRect(
    { width: 1600, height: 900 },
    { x: 0.25, y: 0.5, width: 0, height: 0.5 },
    full,
  );
  assert.deepEqual([cropped.sx, cropped.sy, cropped.sw, cropped.sh], [400, 450, 1, 450]);
});

test("text is fitted with an ellipsis, keeping at least one character", () => {
  const measure = (t) => t.length * 10;
  assert.equal(fitText("Slide 1 / 3", 200, measure), "Slide 1 / 3");
  assert.equal(fitText("abcdefghij", 60, measure), "abc...");
  assert.equal(fitText("abcdefghij", 5, measure), "a...");
});

test("the camera rectangle by size and position", () => {
  for (const [size, position, expected] of [
    ["medium", "bottom-right", { x: 1411, y: 735, width: 461, height: 259 }],
    ["small", "top-left", { x: 48, y: 76, width: 346, height: 195 }],
    ["large", "top-right", { x: 1258, y: 76, width: 614, height: 345 }],
    ["huge", "bottom-left", { x: 48, y: 735, width: 461, height: 259 }],
  ]) {
    assert.deepEqual(
      cameraOverlayRect(1920, 1080, size, position),
      expected,
      `${size} ${position}`,
    );
  }
});

test("the branding footer: none without branding, 44 px with only a URL, logo only when loaded", () => {
  const off = { ...parseBranding(null), companyEnabled: false };
  assert.equal(brandingFooter(off, false).height, 0);
  assert.equal(brandingFooter(parseBranding(null), false).height, 0, "enabled but empty company");
  assert.equal(brandingFooter({ ...off, url: "  ", urlEnabled: true }, false).height, 0);
  const url = brandingFooter({ ...off, urlEnabled: true, url: " lumivane.io " }, false);
  assert.deepEqual(url, { height: 44, company: "", links: "lumivane.io", logo: false });
  const all = brandingFooter(
    {
      ...parseBranding(null),
      company: "Acme",
      urlEnabled: true,
      url: "acme.io",
      emailEnabled: true,
      email: "hi@acme.io",
      logoEnabled: true,
    },
    true,
  );
  assert.deepEqual(all, {
    height: 44,
    company: "Acme",
    links: "acme.io  |  hi@acme.io",
    logo: true,
  });
  assert.equal(brandingFooter({ ...off, logoEnabled: true }, false).height, 0, "logo not loaded");
  const layout = brandingLayout(1280, 720, all);
  assert.deepEqual([layout.top, layout.baseline, layout.textX, layout.card.y], [676, 704, 58, 685]);
  assert.equal(brandingLayout(1280, 720, url).textX, 22);
});

test("stored branding: defaults for missing or bad entries, stored fields kept", () => {
  assert.equal(parseBranding("{not json").companyEnabled, true);
  assert.equal(parseBranding("[1]").urlEnabled, false);
  const b = parseBranding(
    JSON.stringify({ company: "Acme", urlEnabled: true, logoEnabled: "yes" }),
  );
  assert.deepEqual([b.company, b.urlEnabled, b.logoEnabled], ["Acme", true, false]);
  assert.equal(logoProblem({ type: "image/png", size: 1500000 }), null);
  assert.equal(
    logoProblem({ type: "application/pdf", size: 10 }),
    "Choose a PNG, JPEG, WebP, GIF, or SVG logo.",
  );
  assert.equal(
    logoProblem({ type: "image/svg+xml", size: 1500001 }),
    "Choose a logo under 1.5 MB for Product Tour recordings.",
  );
});

test("the stage footer counts slides, else prompt pages, at least one", () => {
  assert.equal(slideFooterText(0, 3, 5), "Slide 1 / 3");
  assert.equal(slideFooterText(4, 0, 5), "Slide 5 / 5");
  assert.equal(slideFooterText(0, 0, 0), "Slide 1 / 1");
});

test("marker settings: colour and radius", () => {
  for (const [value, expected] of [
    ["#AbCdEf", "#AbCdEf"],
    ["#abc", "#1fcfc6"],
    ["red", "#1fcfc6"],
    [undefined, "#1fcfc6"],
  ]) {
    assert.equal(normalizeMarkerColor(value), expected);
  }
  assert.deepEqual(colorRgb("nope"), { r: 31, g: 207, b: 198 });
  assert.deepEqual(colorRgb("#ff8000"), { r: 255, g: 128, b: 0 });
  assert.deepEqual(
    [500, 0, 1, 181, 90, "x"].map((v) => clampMarkerRadius(v, 40)),
    [180, 40, 2, 180, 90, 40],
  );
});

test("a marker payload: position in the source, radius clamped or from the setting", () => {
  const at = (payload) => markerFromPayload(payload, SETTINGS, SCREEN, 1000);
  const source = { sourceX: 100, sourceY: 50, sourceWidth: 800, sourceHeight: 400 };
  for (const [payload, expected] of [
    [
      { ...source, cursorX: 500, cursorY: 250 },
      { x: 0.5, y: 0.5 },
    ],
    [
      { ...source, cursorX: 900, cursorY: 450 },
      { x: 1, y: 1 },
    ], // the source's far edge
    [
      { ...source, cursorX: 2000, cursorY: -10 },
      { x: 1, y: 0 },
    ], // clamped
    [
      { ...source, x: 100, y: 50 },
      { x: 0, y: 0 },
    ], // x/y when there is no cursor
    [
      { monitorX: 0, monitorY: 0, monitorWidth: 1000, monitorHeight: 500 },
      { x: 0.5, y: 0.5 },
    ],
    [{}, { x: 0.5, y: 0.5 }], // the screen's centre
  ]) {
    const { marker } = at(payload);
    assert.deepEqual({ x: marker.x, y: marker.y }, expected, JSON.stringify(payload));
  }
  assert.equal(at({ ...source, radius: 500 }).detail.radius, 180);
  assert.equal(at({ ...source, radius: 0 }).detail.radius, 72);
  assert.equal(at({ ...source, radius: 40 }).marker.radiusRatio, 40 / 400);
  assert.equal(at({ ...source, color: "#00ff00" }).detail.color, "#00ff00");
  assert.equal(at(source).detail.color, "#ff0000");
  assert.equal(at(source).marker.startedAt, 1000);

  let list = [];
  for (let i = 0; i < 11; i++) list = keepLastMarkers(list, { id: i });
  assert.deepEqual(
    list.map((m) => m.id),
    [3, 4, 5, 6, 7, 8, 9, 10],
  );
});

test("markers draw at the content edge, vanish outside the crop, and age", () => {
  const content = { x: 100, y: 0, width: 800, height: 600 };
  const edge = { x: 1, y: 1, radiusRatio: 0.1, color: "#ff0000", startedAt: 0 };
  const p = markerPaint(edge, 0, null, content);
  assert.deepEqual([p.cx, p.cy], [900, 600]);
  assert.equal(p.radius, 60 * 0.72);
  assert.equal(p.opacity, 1);
  // Inside a crop the marker is re-normalised; outside it is not drawn.
  const crop = { x: 0.5, y: 0.5, width: 0.5, height: 0.5 };
  assert.deepEqual(
    (({ cx, cy }) => [cx, cy])(markerPaint({ ...edge, x: 0.75, y: 0.5 }, 0, crop, content)),
    [500, 0],
  );
  assert.equal(markerPaint({ ...edge, x: 0.25, y: 0.75 }, 0, crop, content), null);
  // Life: full until 68 %, then fading; gone after 1800 ms.
  for (const [age, opacity, scale] of [
    [900, 1, 0.72 + 0.55 * 0.5],
    [1224, 1, 0.72 + 0.55 * 0.68],
    [1512, 0.5, 0.72 + 0.55 * 0.84],
    [1800, 0, 1.27],
  ]) {
    const paint = markerPaint(edge, age, null, content);
    assert.ok(Math.abs(paint.opacity - opacity) < 1e-9, `opacity at ${age}`);
    assert.ok(Math.abs(paint.radius - 60 * scale) < 1e-9, `radius at ${age}`);
  }
  assert.equal(markerPaint(edge, 1801, null, content), null);
  // Minimum radius, and the ratio-less fallback.
  assert.equal(markerPaint({ ...edge, radiusRatio: 0.001 }, 0, null, content).radius, 24 * 0.72);
  assert.equal(
    markerPaint({ ...edge, radiusRatio: undefined }, 0, null, content).radius,
    45 * 0.72,
  );
  const paint = markerPaint(edge, 0, null, content);
  assert.deepEqual(
    [paint.lineWidth, paint.dotRadius],
    [Math.max(4, 0.08 * paint.radius), 0.22 * paint.radius],
  );
});

test("guided scrub: samples 3 px apart give one patch; prediction; clamping; neighbours", () => {
  const content = { x: 0, y: 0, width: 1000, height: 500 };
  const sample = (x, y) => ({
    cursorX: x,
    cursorY: y,
    sourceX: 0,
    sourceY: 0,
    sourceWidth: 1000,
    sourceHeight: 500,
  });
  // 3 px apart (diagonally): the older sample and the prediction both lie within 4 px
  // of the newest on each axis.
  const d = 3 / Math.SQRT2;
  assert.equal(scrubPoints([sample(300, 200), sample(300 + d, 200 + d)], null, content).length, 1);
  const moving = scrubPoints([sample(100, 100), sample(200, 100)], null, content);
  assert.deepEqual(moving, [
    { x: 272, y: 100 },
    { x: 200, y: 100 },
    { x: 100, y: 100 },
  ]);
  // Samples without a size are skipped; at most five points.
  const many = Array.from({ length: 8 }, (_, i) => sample(i * 50, 10));
  assert.equal(scrubPoints([...many, { cursorX: 1, cursorY: 1 }], null, content).length, 5);
  // Outside the crop: skipped.
  assert.deepEqual(
    scrubPoints([sample(100, 100)], { x: 0.5, y: 0, width: 0.5, height: 1 }, content),
    [],
  );
  const size = patchSize(content);
  assert.equal(size, 78);
  assert.equal(patchSize({ x: 0, y: 0, width: 3840, height: 2000 }), 224);
  assert.deepEqual(patchRect({ x: 5, y: 499 }, size, content), { x: 0, y: 422, size });
  assert.deepEqual(neighbourPatch({ x: 0, y: 422, size }, content), { x: 78, y: 422, size });
  assert.equal(
    neighbourPatch({ x: 0, y: 0, size: 80 }, { x: 0, y: 0, width: 80, height: 80 }),
    null,
  );
});

test("starting: stage mode with nothing to record does not start and says why; tour texts", () => {
  for (const [input, expected] of [
    [
      { mode: "stage", camera: false, microphone: false, readAloud: false },
      {
        start: false,
        recordingStatus:
          "Recording not started: a stage recording needs Presenter video, Microphone or script read-aloud.",
      },
    ],
    [
      { mode: "stage", camera: false, microphone: false, readAloud: false, asked: true },
      {
        start: false,
        recordingStatus:
          "Recording not started: the camera or microphone did not start, and a stage recording needs one of them or script read-aloud.",
      },
    ],
    [{ mode: "stage", camera: true, microphone: false, readAloud: false }, { start: true }],
    [{ mode: "stage", camera: false, microphone: true, readAloud: false }, { start: true }],
    [
      { mode: "stage", camera: false, microphone: false, readAloud: true },
      { start: true, speechStatus: "Recording with script read-aloud narration only." },
    ],
    [
      { mode: "tour", camera: false, microphone: false, readAloud: false },
      { start: true, tourStatus: "Recording product tour without camera or microphone." },
    ],
    [
      { mode: "tour", camera: false, microphone: true, readAloud: false },
      {
        start: true,
        tourStatus: "Camera unavailable. Recording product tour with microphone only.",
      },
    ],
    [{ mode: "tour", camera: true, microphone: false, readAloud: false }, { start: true }],
  ]) {
    assert.deepEqual(startPlan(input), expected, JSON.stringify(input));
  }
  const blocked =
    "Microphone blocked. Enable LumiVane in macOS Privacy & Security > Microphone, then restart LumiVane.";
  for (const [error, text] of [
    [{ name: "NotAllowedError", message: "x" }, blocked],
    [{ name: "Error", message: "Permission DENIED by system" }, blocked],
    [{ name: "NotReadableError", message: "Device in use" }, "Microphone failed: Device in use"],
  ]) {
    assert.equal(microphoneErrorText(error), text);
  }
  // On Linux the refusal names the sound devices' group instead of the privacy pane.
  const linux =
    "Microphone blocked. Check that your account may use the microphone (the audio group), then restart LumiVane.";
  for (const [agent, text] of [
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0", linux],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 Chrome/102.0", blocked],
  ]) {
    assert.equal(
      microphoneErrorText({ name: "NotAllowedError" }, microphoneBlockedText(agent)),
      text,
    );
  }
});

test("record controls by state, guided variants, and mode texts", () => {
  for (const [uiState, guided, expected] of [
    ["idle", false, ["Start Recording", "Start recording", "Start recording", false]],
    ["idle", true, ["Start Tour", "Start guided tour", "Start guided tour", false]],
    ["recording", false, ["Stop & Save", "Stop and save", "Stop and save recording", false]],
    [
      "recording",
      true,
      ["Stop & Save Tour", "Stop and save guided tour", "Stop and save guided tour", false],
    ],
    ["saving", true, ["Saving...", "Saving...", "Saving recording", true]],
    ["saved", false, ["Saved", "Saved", "Recording saved", false]],
    ["error", false, ["Save Failed", "Save failed", "Recording save failed", false]],
  ]) {
    const c = recordControl(uiState, guided);
    assert.deepEqual([c.label, c.title, c.aria, c.disabled], expected, `${uiState} ${guided}`);
  }
  assert.deepEqual(recordControl("saving").classes, {
    "is-recording": false,
    "is-saving": true,
    "is-saved": false,
    "is-error": false,
  });
  assert.deepEqual(Object.values(modeTexts("tour")), [
    "Product Tour Stage",
    "Cue Bar",
    "Prompt Lock",
    "Camera",
    "Marker",
  ]);
  assert.deepEqual(Object.values(modeTexts("stage")), [
    "Prompt Stage",
    "Float Prompt",
    "Auto Scroll",
    "Camera Bubble",
    "Use Cmd+Z",
  ]);
});

test("the take's file name, its timeline events and its metadata", () => {
  const date = new Date(Date.UTC(2026, 11, 10, 23, 20, 19, 123));
  assert.equal(
    recordingFileName("tour", date),
    "lumivane-product-tour-2026-12-10T23-20-19-123Z.webm",
  );
  assert.equal(
    recordingFileName("stage", date),
    "lumivane-recording-2026-12-10T23-20-19-123Z.webm",
  );

  const state = createState();
  state.pageIndex = 2;
  assert.equal(timelineEvent(state, "slide", "Next slide", {}, 5000), null, "not recording");
  assert.equal(timelineEvent(state, "recording-stop", "Recording stopped", {}, 5000).atMs, 0);
  state.recording = true;
  state.recordingStartedAt = 1000;
  assert.deepEqual(timelineEvent(state, "marker", "Intro", { x: 0.5 }, 3500.4), {
    type: "marker",
    label: "Intro",
    atMs: 2500,
    pageIndex: 2,
    promptViewMode: "prompt",
    detail: { x: 0.5 },
  });
  assert.equal(timelineEvent(state, "marker", "x", {}, 500).atMs, 0, "never negative");
  assert.deepEqual(eventFields("slide", { label: "Next slide", from: 0, to: 1 }), {
    label: "Next slide",
    detail: { fromPageIndex: 0, toPageIndex: 1 },
  });
  assert.deepEqual(eventFields("shortcut", { key: "Ctrl+R", action: "record" }), {
    label: "Ctrl+R",
    detail: { action: "record" },
  });
  assert.deepEqual(eventFields("remote", { command: "NEXT" }, "NEXT"), {
    label: "NEXT",
    detail: { command: "NEXT" },
  });

  Object.assign(state, {
    recordingMode: "stage",
    deckName: "deck.pdf",
    deckSlideCount: 0,
    pages: ["a", "b", "c"],
    activeRecordingQuality: "1080p",
    recordingDurationMs: 5123,
    recordingTimeline: [{ type: "recording-start" }],
  });
  const m = recordingMetadata(state, date);
  assert.deepEqual(Object.keys(m), [
    "version",
    "app",
    "savedAt",
    "recordingMode",
    "deckName",
    "productCaptureLabel",
    "captureCrop",
    "pageIndex",
    "pageCount",
    "wpm",
    "readAloud",
    "presenterVideo",
    "microphone",
    "recordingQuality",
    "recordingWidth",
    "recordingHeight",
    "startedAtEpochMs",
    "durationMs",
    "promptPages",
    "notesPages",
    "events",
  ]);
  assert.deepEqual(
    [m.savedAt, m.pageCount, m.recordingWidth, m.recordingHeight, m.captureCrop, m.durationMs],
    ["2026-12-10T23:20:19.123Z", 3, 1920, 1080, null, 5123],
  );
});

test("the recordings list's names and details", () => {
  assert.equal(fileNameFromPath("/a/b/rough-video.webm"), "rough-video.webm");
  assert.equal(fileNameFromPath("C:\\takes\\x.webm"), "x.webm");
  assert.equal(fileNameFromPath("/a/b/"), "recording");
  assert.equal(fileStemFromPath("/a/take.final.webm"), "take.final");
  assert.equal(stripGeneratedSuffix("demo take - 0042"), "demo take");
  assert.equal(stripGeneratedSuffix("demo 7"), "demo 7");
  const items = [{ path: "a" }, { path: "b" }];
  assert.equal(compactRecordingLabel(null), "Choose a recording");
  assert.equal(compactRecordingLabel({ sequence: 4 }), "Recording 4");
  assert.equal(compactRecordingLabel(items[1], items), "Recording 2");
  for (const [item, detail] of [
    [{ path: "/r/Recording_checkout-flow_2026.webm" }, "checkout flow"],
    [{ path: "/r/recording-12.webm" }, "Source recording"],
    [{ path: "/r/recording.webm", guidedCleanTake: true }, "Guided clean take"],
    [{ path: `/r/${"x".repeat(50)}.webm` }, `${"x".repeat(39)}...`],
  ]) {
    assert.equal(compactRecordingDetail(item), detail, item.path);
  }
  assert.equal(recordingProjectDetail({ projectName: " Acme ", useCase: "" }), "Acme");
  assert.equal(recordingProjectDetail({ projectName: "Acme", useCase: "Demo" }), "Acme · Demo");
  assert.equal(recordingTakeNote({ takeNote: "", recordingNotes: "a \n  b" }), "a b");
  assert.equal(countReadyAssets({ transcriptPath: "t", scriptPath: "s", remixedVideoPath: "" }), 2);
});

test("saved details: trimmed fields with the save time, copied into the list item", () => {
  const patch = selectedRecordingMetadataPatch(
    { projectName: "  Acme ", useCase: "Onboarding\n", takeNote: "", extra: "ignored" },
    new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
  );
  assert.deepEqual(patch, {
    version: 1,
    app: "LumiVane",
    updatedAt: "2026-01-02T03:04:05.000Z",
    projectName: "Acme",
    useCase: "Onboarding",
    takeNote: "",
    recordingNotes: "",
  });
  const item = applyRecordingMetadataFields(
    { path: "/r/x.webm", takeNote: "old" },
    patch,
    "/r/t.json",
  );
  assert.deepEqual(item, {
    path: "/r/x.webm",
    takeNote: "",
    projectName: "Acme",
    useCase: "Onboarding",
    recordingNotes: "",
    metadataPath: "/r/t.json",
  });
});

test("the status once a take is saved keeps why it stopped and says when it is not seekable", () => {
  const path = "/home/u/Downloads/LumiVane-Recordings/recording_x/rough-video.webm";
  const full =
    "Recording stopped: the recording could not be written to disk (No space left on device (os error 28)). What was recorded so far is saved.";
  const noRoom = "Could not make the recording seekable: ffmpeg failed: No space left on device";
  for (const [given, expected] of [
    [
      { message: "Recording saved locally.", path, seekable: true },
      `Recording saved locally. ${path}`,
    ],
    [{ path, seekable: true }, `Saved ${path}`],
    [
      { stopReason: full, message: "Recording saved locally.", path, seekable: true },
      `${full} Saved as ${path}.`,
    ],
    [
      {
        stopReason: full,
        message: "Recording saved locally.",
        path,
        seekable: false,
        seekMessage: noRoom,
      },
      `${full} Saved as ${path}. ${noRoom}. It plays from the start but cannot be scrubbed.`,
    ],
    [
      { message: "Recording saved locally.", path, seekable: false },
      `Recording saved locally. ${path} Could not make the recording seekable. It plays from the start but cannot be scrubbed.`,
    ],
  ]) {
    assert.equal(savedTakeStatus(given), expected);
  }
});
