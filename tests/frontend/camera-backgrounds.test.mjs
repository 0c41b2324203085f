// The camera's drawn backgrounds, cover placement, messages and overlay classes, drawn
// on a context that records what is asked of it.
import test from "node:test";
import assert from "node:assert/strict";
import {
  BACKGROUND_CHOICES,
  CAMERA_TEXTS,
  backgroundChange,
  backgroundImageProblem,
  bookshelfBooks,
  CAMERA_BLOCKED_LINUX,
  cameraBlockedText,
  cameraErrorText,
  cameraOverlayClasses,
  cameraReadyText,
  coverSourceRect,
  customBackgroundText,
  drawImageCover,
  drawProfessionalBackground,
  needsSegmentation,
  panelStyle,
  slatPositions,
} from "../../frontend/src/camera/camera-backgrounds.js";

const MAC_AGENT =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36";
const LINUX_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36";
const ANDROID_AGENT =
  "Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36";

// A 2D context that records every call (with the fill style, alpha and composition in
// force) and checks that save and restore pair up.
function recordingContext() {
  const calls = [];
  const gradients = [];
  let depth = 0;
  const ctx = {
    calls,
    gradients,
    get depth() {
      return depth;
    },
    globalAlpha: 1,
    fillStyle: "#000",
    strokeStyle: "#000",
    lineWidth: 1,
    globalCompositeOperation: "source-over",
    save() {
      depth += 1;
    },
    restore() {
      depth -= 1;
    },
    createLinearGradient(...points) {
      const gradient = { points, stops: [], addColorStop: (o, c) => gradient.stops.push([o, c]) };
      gradients.push(gradient);
      return gradient;
    },
  };
  for (const name of [
    "fillRect",
    "strokeRect",
    "drawImage",
    "beginPath",
    "moveTo",
    "lineTo",
    "arc",
    "arcTo",
    "ellipse",
    "bezierCurveTo",
    "closePath",
    "fill",
    "stroke",
  ]) {
    ctx[name] = (...args) =>
      calls.push({ name, args, fillStyle: ctx.fillStyle, alpha: ctx.globalAlpha });
  }
  return ctx;
}

const W = 960;
const H = 540;

test("cover placement crops the source around its centre to the target's shape", () => {
  for (const [source, target, crop] of [
    [[1280, 720], [960, 540], { x: 0, y: 0, width: 1280, height: 720 }],
    [[640, 480], [960, 540], { x: 0, y: 60, width: 640, height: 360 }],
    [[2000, 900], [1600, 900], { x: 200, y: 0, width: 1600, height: 900 }],
    [[300, 300], [100, 200], { x: 75, y: 0, width: 150, height: 300 }],
  ]) {
    assert.deepEqual(coverSourceRect(...source, ...target), crop, `${source} into ${target}`);
  }
  const ctx = recordingContext();
  assert.equal(drawImageCover(ctx, { videoWidth: 640, videoHeight: 480 }, 10, 20, 960, 540), true);
  assert.deepEqual(ctx.calls[0].args.slice(1), [0, 60, 640, 360, 10, 20, 960, 540]);
  // A video without a frame yet has no size: nothing is drawn.
  assert.equal(drawImageCover(ctx, { videoWidth: 0, videoHeight: 0 }, 0, 0, 960, 540), false);
  assert.equal(ctx.calls.length, 1);
});

test("every choice draws, with its gradient corner to corner and the context left as it was", () => {
  const expectedStops = {
    original: [
      [0, "#ffffff"],
      [0.5, "#f4fbfb"],
      [1, "#e9f1f5"],
    ],
    "studio-dark": [
      [0, "#071320"],
      [0.5, "#102233"],
      [1, "#0a1020"],
    ],
    bookshelf: [
      [0, "#f8f6f1"],
      [0.56, "#ece2d4"],
      [1, "#d8c5af"],
    ],
    "soft-blue": [
      [0, "#f6fbff"],
      [0.55, "#dfedf7"],
      [1, "#d7e2f3"],
    ],
    "custom-image": [
      [0, "#ffffff"],
      [0.5, "#f4fbfb"],
      [1, "#e9f1f5"],
    ],
    "no-such-room": [
      [0, "#ffffff"],
      [0.5, "#f4fbfb"],
      [1, "#e9f1f5"],
    ],
  };
  for (const mode of [...BACKGROUND_CHOICES.map(([key]) => key), "no-such-room"]) {
    const ctx = recordingContext();
    drawProfessionalBackground(ctx, W, H, mode);
    assert.equal(ctx.gradients.length, 1, mode);
    assert.deepEqual(ctx.gradients[0].points, [0, 0, W, H], mode);
    if (expectedStops[mode]) assert.deepEqual(ctx.gradients[0].stops, expectedStops[mode], mode);
    assert.equal(ctx.calls[0].name, "fillRect", mode);
    assert.deepEqual(ctx.calls[0].args, [0, 0, W, H], mode);
    assert.equal(ctx.depth, 0, mode);
  }
});

test("the two soft discs: colours, places and alpha by choice", () => {
  for (const [mode, alpha, colours] of [
    ["studio-dark", 0.14, ["#1fcfc6", "#322cc5"]],
    ["studio-light", 0.22, ["#ffffff", "#cfecea"]],
    ["office", 0.22, ["#ffffff", "#cfecea"]],
  ]) {
    const ctx = recordingContext();
    drawProfessionalBackground(ctx, W, H, mode);
    const arcs = ctx.calls.filter((c) => c.name === "arc").slice(0, 2);
    assert.deepEqual(
      arcs.map((c) => c.args.slice(0, 3)),
      [
        [0.12 * W, 0.16 * H, 0.2 * W],
        [0.9 * W, 0.08 * H, 0.22 * W],
      ],
    );
    const fills = ctx.calls.filter((c) => c.name === "fill").slice(0, 2);
    assert.deepEqual(
      fills.map((c) => [c.fillStyle, c.alpha]),
      colours.map((c) => [c, alpha]),
      mode,
    );
  }
});

test("scene elements: books, slats, chairs and panels", () => {
  const books = bookshelfBooks(W, H);
  assert.equal(books.length, 30);
  assert.equal(books.filter((b) => b.alpha === 0.35).length, 9);
  // Shelf 1, book 0: colour (1 + 0) mod 5; shelf 2, book 9: (2 + 9) mod 5.
  assert.equal(books[10].color, "#322cc5");
  assert.equal(books[29].color, "#322cc5");
  assert.deepEqual(
    [books[29].x, books[29].y, books[29].width, books[29].height].map((v) => +v.toFixed(3)),
    [0.736 * W, 0.51 * H, 0.018 * W, 0.091 * H].map((v) => +v.toFixed(3)),
  );
  const ctx = recordingContext();
  drawProfessionalBackground(ctx, W, H, "bookshelf");
  const rects = ctx.calls.filter((c) => c.name === "fillRect" && c.alpha !== 1);
  assert.equal(rects.length, 30);

  assert.deepEqual(
    slatPositions(100).map((x) => Math.round(x)),
    [8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88],
  );

  const conference = recordingContext();
  drawProfessionalBackground(conference, W, H, "conference");
  const chairs = conference.calls.filter((c) => c.name === "arc").slice(2);
  assert.deepEqual(
    chairs.map((c) => [c.args[0], c.args[1], c.args[2]]),
    [0.24, 0.36, 0.64, 0.76].map((x) => [x * W, 0.68 * H, 0.045 * W]),
  );
  const ellipses = conference.calls.filter((c) => c.name === "ellipse");
  assert.deepEqual(
    ellipses.map((c) => c.args.slice(0, 4)),
    [
      [0.5 * W, 0.84 * H, 0.36 * W, 0.11 * H],
      [0.5 * W, 0.78 * H, 0.34 * W, 0.1 * H],
    ],
  );

  for (const [width, style] of [
    [268.8, { radius: 8, lineWidth: 1.344 }],
    [1075.2, { radius: 27, lineWidth: 5.376 }],
    [100, { radius: 8, lineWidth: 1 }],
  ]) {
    const got = panelStyle(width);
    assert.equal(got.radius, style.radius, `${width}`);
    assert.ok(Math.abs(got.lineWidth - style.lineWidth) < 1e-9, `${width}`);
  }
});

test("a custom image covers the canvas alone; without one the default room is drawn", () => {
  const image = { naturalWidth: 400, naturalHeight: 400 };
  const ctx = recordingContext();
  drawProfessionalBackground(ctx, W, H, "custom-image", image);
  assert.equal(ctx.gradients.length, 0);
  assert.deepEqual(
    ctx.calls.map((c) => c.name),
    ["drawImage"],
  );
  assert.deepEqual(ctx.calls[0].args.slice(1), [0, 87.5, 400, 225, 0, 0, W, H]);
  // An image chosen for "custom-image" is not drawn for another choice.
  const other = recordingContext();
  drawProfessionalBackground(other, W, H, "office", image);
  assert.equal(other.calls.filter((c) => c.name === "drawImage").length, 0);
});

test("camera messages", () => {
  for (const [error, text] of [
    [{ name: "NotAllowedError", message: "" }, CAMERA_TEXTS.blocked],
    [{ name: "Error", message: "Permission dismissed" }, CAMERA_TEXTS.blocked],
    [new Error("Access DENIED by system"), CAMERA_TEXTS.blocked],
    [
      { name: "NotReadableError", message: "Could not start video source" },
      "Camera failed: Could not start video source",
    ],
    ["device busy", "Camera failed: device busy"],
  ]) {
    assert.equal(cameraErrorText(error), text);
  }
  assert.equal(cameraErrorText({ name: "NotAllowedError" }, "custom"), "custom");
  // A refusal names the system's own setting: the privacy pane on macOS, the camera
  // device's group on Linux.
  for (const [agent, text] of [
    [MAC_AGENT, CAMERA_TEXTS.blocked],
    [LINUX_AGENT, CAMERA_BLOCKED_LINUX],
    [ANDROID_AGENT, CAMERA_TEXTS.blocked],
  ]) {
    assert.equal(cameraErrorText({ name: "NotAllowedError" }, cameraBlockedText(agent)), text);
  }
  // Each system's refusal points at that system's own setting and says to restart.
  for (const [agent, names, never] of [
    [LINUX_AGENT, /\bvideo group\b/, /macOS|Privacy/],
    [MAC_AGENT, /macOS Privacy & Security > Camera/, /video group/],
  ]) {
    const text = cameraBlockedText(agent);
    assert.match(text, names, agent);
    assert.doesNotMatch(text, never, agent);
    assert.match(text, /restart LumiVane\.$/, agent);
  }
  assert.equal(cameraReadyText("original"), "Camera ready. Room background is unchanged.");
  assert.equal(
    cameraReadyText("bookshelf"),
    "Camera ready. Virtual background is active for preview and recordings.",
  );
  assert.equal(customBackgroundText("beach.png"), "Using custom background: beach.png");
  assert.equal(needsSegmentation("original"), false);
  assert.equal(needsSegmentation("custom-image"), true);
});

test("what a change of background choice says and does", () => {
  for (const [mode, context, expected] of [
    [
      "original",
      { hasImage: false, cameraRunning: true },
      { status: "Room background is unchanged for preview and recordings.", clearFailure: false },
    ],
    [
      "custom-image",
      { hasImage: false, cameraRunning: true },
      {
        status: "Choose an image to use a custom camera background.",
        openChooser: true,
        clearFailure: false,
      },
    ],
    [
      "custom-image",
      { hasImage: true, cameraRunning: true },
      { status: "Virtual background is active for preview and recordings.", clearFailure: true },
    ],
    [
      "office",
      { hasImage: false, cameraRunning: false },
      { status: "Virtual background will be applied when the camera starts.", clearFailure: true },
    ],
  ]) {
    assert.deepEqual(
      backgroundChange(mode, context),
      expected,
      `${mode} ${JSON.stringify(context)}`,
    );
  }
});

test("custom background files must be images", () => {
  for (const [file, problem] of [
    [{ name: "a.png", type: "image/png" }, null],
    [{ name: "a.jpg", type: "image/jpeg" }, null],
    [{ name: "a.webp", type: "image/webp" }, null],
    [{ name: "a.gif", type: "IMAGE/GIF" }, null],
    [{ name: "photo.JPEG", type: "" }, null],
    [{ name: "notes.txt", type: "text/plain" }, CAMERA_TEXTS.imageType],
    [{ name: "clip.webm", type: "video/webm" }, CAMERA_TEXTS.imageType],
    [{ name: "noextension", type: "" }, CAMERA_TEXTS.imageType],
  ]) {
    assert.equal(backgroundImageProblem(file), problem, file.name);
  }
  // A file without a type goes by its name: the formats the refusal names are exactly
  // the ones taken.
  const refusal = backgroundImageProblem({ name: "notes.txt", type: "" });
  const named = refusal.match(/\b(PNG|JPEG|WebP|GIF)\b/g);
  assert.deepEqual(named, ["PNG", "JPEG", "WebP", "GIF"]);
  for (const format of named) {
    assert.equal(backgroundImageProblem({ name: `room.${format.toLowerCase()}`, type: "" }), null);
  }
  for (const unnamed of ["room.bmp", "room.tiff", "room.svg", "room.heic"]) {
    assert.equal(backgroundImageProblem({ name: unnamed, type: "" }), refusal, unnamed);
    assert.ok(!refusal.includes(unnamed.split(".")[1].toUpperCase()), unnamed);
  }
});

test("overlay classes follow the Position and Size choices, with their defaults", () => {
  for (const [position, size, classes] of [
    ["top-left", "small", ["camera-composite--top-left", "camera-composite--small"]],
    ["bottom-left", "large", ["camera-composite--bottom-left", "camera-composite--large"]],
    [undefined, undefined, ["camera-composite--bottom-right", "camera-composite--medium"]],
    ["middle", "huge", ["camera-composite--bottom-right", "camera-composite--medium"]],
  ]) {
    assert.deepEqual(cameraOverlayClasses(position, size), classes);
  }
});
