// Product capture and the capture area: crop validity, the editor's geometry, the
// controls, the sharing requests, and a window cut out of a shared screen.
import test from "node:test";
import assert from "node:assert/strict";
import {
  CAPTURE_BLOCKED,
  applyDraft,
  captureAreaControl,
  captureCropForMode,
  chooserControl,
  clampDraft,
  containedMediaRect,
  displayMediaRequests,
  dragTo,
  pickerEntries,
  pointToFraction,
  productCaptureErrorText,
  screenCrop,
  selectionPixels,
  sidecarCaptureAreaControl,
  sidecarChooserControl,
  startDrag,
  validCaptureCrop,
  windowRegion,
} from "../../frontend/src/tour/capture-logic.js";

const near = (actual, expected, what) => {
  for (const key of Object.keys(expected)) {
    assert.ok(
      Math.abs(actual[key] - expected[key]) < 1e-9,
      `${what}: ${key} ${actual[key]} != ${expected[key]}`,
    );
  }
};

test("a crop counts only when both sides are at least 0.02 after clamping", () => {
  const cases = [
    [null, null],
    [{ x: 0, y: 0, width: 0.01, height: 0.5 }, null],
    [{ x: 0.99, y: 0, width: 0.5, height: 0.5 }, null], // 0.01 left after clamping
    [{ x: 0.1, y: 0.2, width: Number.NaN, height: 0.5 }, null],
    [
      { x: -0.2, y: 0.1, width: 0.5, height: 0.5 },
      { x: 0, y: 0.1, width: 0.5, height: 0.5 },
    ],
    [
      { x: 0.1, y: 0.1, width: 0.98, height: 0.2 },
      { x: 0.1, y: 0.1, width: 0.9, height: 0.2 },
    ],
    [
      { x: 0.5, y: 0.5, width: 0.02, height: 0.02 },
      { x: 0.5, y: 0.5, width: 0.02, height: 0.02 },
    ],
  ];
  for (const [crop, expected] of cases) {
    const got = validCaptureCrop(crop);
    if (expected === null) assert.equal(got, null, JSON.stringify(crop));
    else near(got, expected, JSON.stringify(crop));
  }
  const crops = {
    stage: { x: 0, y: 0, width: 0.01, height: 1 },
    tour: { x: 0, y: 0, width: 0.5, height: 0.5 },
  };
  assert.equal(captureCropForMode(crops, "stage"), null, "a width of 0.01 records as none");
  assert.deepEqual(captureCropForMode(crops, "tour"), crops.tour);
});

test("Use Area keeps a crop, or none when the rectangle is the full frame", () => {
  assert.deepEqual(applyDraft({ x: 0.0005, y: 0, width: 0.9995, height: 1 }, "tour"), {
    crop: null,
    message: "Full product window frame will be recorded.",
  });
  assert.deepEqual(applyDraft({ x: 0.25, y: 0.5, width: 0.5, height: 0.25 }, "stage"), {
    crop: { x: 0.25, y: 0.5, width: 0.5, height: 0.25 },
    message: "Capture area set for the prompt stage.",
  });
  // Clamped first: a rectangle hanging over the edge is moved back inside.
  assert.deepEqual(applyDraft({ x: 0.9, y: 0.9, width: 0.5, height: 0.5 }, "tour").crop, {
    x: 0.5,
    y: 0.5,
    width: 0.5,
    height: 0.5,
  });
});

test("the edited rectangle stays inside, at least 0.04 each way", () => {
  near(
    clampDraft({ x: 0.9, y: 0.99, width: 0.3, height: 0.001 }),
    {
      x: 0.7,
      y: 0.96,
      width: 0.3,
      height: 0.04,
    },
    "overflow",
  );
  near(
    clampDraft({ x: -1, y: 2, width: 5, height: 0.5 }),
    { x: 0, y: 0.5, width: 1, height: 0.5 },
    "wild",
  );
});

test("drawing, moving and resizing the selection", () => {
  const draft = { x: 0.2, y: 0.2, width: 0.4, height: 0.4 };
  // Draw: a small rectangle where the press was, then the span to the pointer.
  const drawn = startDrag("backdrop", "", { x: 0.5, y: 0.5 }, draft);
  assert.equal(drawn.drag.action, "draw");
  near(drawn.draft, { x: 0.5, y: 0.5, width: 0.04, height: 0.04 }, "press");
  near(dragTo(drawn.drag, { x: 0.2, y: 0.9 }), { x: 0.2, y: 0.5, width: 0.3, height: 0.4 }, "span");
  near(
    dragTo(drawn.drag, { x: 0.51, y: 0.5 }),
    { x: 0.5, y: 0.5, width: 0.04, height: 0.04 },
    "tiny",
  );
  near(
    startDrag("backdrop", "", { x: 0.99, y: 0.99 }, draft).draft,
    { x: 0.96, y: 0.96 },
    "corner",
  );

  // Move: shifted by the pointer's travel, and kept inside.
  const moved = startDrag("selection", "", { x: 0.3, y: 0.3 }, draft);
  assert.equal(moved.drag.action, "move");
  near(
    dragTo(moved.drag, { x: 0.4, y: 0.25 }),
    { x: 0.3, y: 0.15, width: 0.4, height: 0.4 },
    "move",
  );
  near(dragTo(moved.drag, { x: 1, y: 1 }), { x: 0.6, y: 0.6, width: 0.4, height: 0.4 }, "move far");

  const resize = (handle, point) =>
    dragTo(startDrag("handle", handle, { x: 0, y: 0 }, draft).drag, point);
  const cases = [
    ["e", { x: 0.9, y: 0.1 }, { x: 0.2, y: 0.2, width: 0.7, height: 0.4 }],
    ["e", { x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2, width: 0.04, height: 0.4 }],
    ["s", { x: 0.1, y: 0.5 }, { x: 0.2, y: 0.2, width: 0.4, height: 0.3 }],
    ["w", { x: 0.1, y: 0.9 }, { x: 0.1, y: 0.2, width: 0.5, height: 0.4 }],
    // the left edge stops 0.04 short of the right edge
    ["w", { x: 0.95, y: 0.9 }, { x: 0.56, y: 0.2, width: 0.04, height: 0.4 }],
    ["nw", { x: 0, y: 0.1 }, { x: 0, y: 0.1, width: 0.6, height: 0.5 }],
    ["se", { x: 1, y: 1 }, { x: 0.2, y: 0.2, width: 0.8, height: 0.8 }],
    ["ne", { x: 0.5, y: 0.7 }, { x: 0.2, y: 0.56, width: 0.3, height: 0.04 }],
  ];
  for (const [handle, point, expected] of cases) {
    near(resize(handle, point), expected, `${handle} to ${JSON.stringify(point)}`);
  }
});

test("pointer positions map onto the contained media", () => {
  const rect = containedMediaRect({ width: 800, height: 600 }, { width: 1600, height: 900 });
  near(rect, { x: 0, y: 75, width: 800, height: 450 }, "wide media");
  near(pointToFraction({ x: 400, y: 300 }, rect), { x: 0.5, y: 0.5 }, "centre");
  near(pointToFraction({ x: -20, y: 10 }, rect), { x: 0, y: 0 }, "outside clamps");
  near(
    selectionPixels({ x: 0.25, y: 0.5, width: 0.5, height: 0.5 }, rect),
    { left: 200, top: 300, width: 400, height: 225 },
    "selection",
  );
  near(
    containedMediaRect({ width: 800, height: 600 }, { width: 300, height: 600 }),
    {
      x: 250,
      y: 0,
      width: 300,
      height: 600,
    },
    "tall media",
  );
});

test("the controls' texts follow the picker, the capture and the recording", () => {
  assert.deepEqual(chooserControl({ starting: true, ready: true, recording: false }), {
    label: "Choosing...",
    disabled: true,
  });
  assert.deepEqual(chooserControl({ starting: false, ready: true, recording: false }), {
    label: "Change Window",
    disabled: false,
  });
  assert.deepEqual(chooserControl({ starting: false, ready: false, recording: true }), {
    label: "Choose Window",
    disabled: true,
  });
  assert.deepEqual(sidecarChooserControl({ starting: false, ready: true, recording: false }), {
    disabled: true,
    tooltip: "Window selected",
    title: "Product window already selected",
  });
  assert.deepEqual(sidecarChooserControl({ starting: false, ready: false, recording: false }), {
    disabled: false,
    tooltip: "Choose window",
    title: "Choose product window",
  });
  assert.deepEqual(captureAreaControl({ hasCrop: true, recording: false, saving: true }), {
    label: "Edit Area",
    disabled: true,
    title: "Edit the recording capture area",
  });
  assert.deepEqual(
    sidecarCaptureAreaControl({ hasCrop: false, recording: false, saving: false, ready: false }),
    {
      disabled: true,
      tooltip: "Capture area",
      title: "Set capture area",
      aria: "Set product capture area",
    },
  );
});

test("sharing requests and their failures", () => {
  const [normal, retry, ...rest] = displayMediaRequests();
  assert.equal(rest.length, 0);
  assert.equal(normal.video.displaySurface, "window");
  assert.equal(normal.video.cursor, "never");
  assert.equal(normal.audio, false);
  assert.deepEqual(retry, { video: { displaySurface: "window" }, audio: false });
  assert.deepEqual(displayMediaRequests({ basic: true }), [{ video: true, audio: false }]);

  const refused = Object.assign(new Error("x"), { name: "NotAllowedError" });
  assert.equal(productCaptureErrorText(refused), CAPTURE_BLOCKED);
  assert.equal(productCaptureErrorText(new Error("Permission DENIED by system"), "here"), "here");
  assert.equal(
    productCaptureErrorText(new Error("no source")),
    "Product capture failed: no source",
  );
});

test("a window chosen from a shared screen: its part of the screen, with the capture area", () => {
  const frame = { x: 480, y: 270, width: 960, height: 540, screenWidth: 1920, screenHeight: 1080 };
  assert.equal(windowRegion({ ...frame, visible: false }), null);
  const region = windowRegion({ ...frame, visible: true });
  near(region, { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, "region");
  near(screenCrop(region, null), region, "whole window");
  near(
    screenCrop(region, { x: 0.5, y: 0, width: 0.5, height: 0.5 }),
    {
      x: 0.5,
      y: 0.25,
      width: 0.25,
      height: 0.25,
    },
    "area",
  );
  // Partly off the screen: only what is on it; wholly off: nothing.
  const left = windowRegion({ ...frame, x: -480, visible: true });
  near(screenCrop(left, null), { x: 0, y: 0.25, width: 0.25, height: 0.5 }, "clipped");
  assert.equal(screenCrop(left, { x: 0, y: 0, width: 0.4, height: 1 }), null);
  assert.equal(screenCrop(null, null), null);

  assert.deepEqual(
    pickerEntries([
      { windowId: 12, title: " notes.txt ", appName: "Editor" },
      { windowId: 13, title: "", appName: "XTerm" },
      { title: "no id" },
    ]),
    [
      { windowId: 12, title: "notes.txt", appName: "Editor", label: "notes.txt" },
      { windowId: 13, title: "Untitled window", appName: "XTerm", label: "XTerm" },
    ],
  );
});
