// The presenter camera in the real app under Xvfb: Chromium's fake camera, the person
// segmentation model running in the app's web engine (WebGL through the software
// renderer), every background choice, and a recording whose camera layer sits where the
// Size and Position choices put it.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { ARTIFACTS, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { takeOnDisk } from "./lib/takes.mjs";
import { cameraOverlayRect } from "../../frontend/src/recording/recording-logic.js";

// No --disable-gpu: the model needs WebGL (the app adds --ignore-gpu-blocklist itself).
const CAMERA_FLAGS = "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

const BACKGROUNDS = [
  "original",
  "studio-light",
  "studio-dark",
  "conference",
  "classroom",
  "office",
  "bookshelf",
  "warm-studio",
  "soft-blue",
  "custom-image",
];

// Page errors are collected so a background that throws fails the test.
async function prepared(page) {
  await page.evaluate(`(() => {
    window.__pageErrors = [];
    window.addEventListener("error", (e) => window.__pageErrors.push(String(e.message)));
    window.addEventListener("unhandledrejection", (e) =>
      window.__pageErrors.push(String(e.reason?.message ?? e.reason)));
  })()`);
  return page;
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

const statusLine = (page) =>
  page.evaluate("document.getElementById('recording-status').textContent");

// Mean red, green and blue of the composite canvas.
const compositeMean = (page) =>
  page.evaluate(`(() => {
    const c = document.getElementById("camera-composite");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) { sum[0] += d[i]; sum[1] += d[i + 1]; sum[2] += d[i + 2]; }
    const n = d.length / 4;
    return sum.map((v) => Math.round(v / n));
  })()`);

// Waits until the model has composed `count` more frames.
async function segmentedFrames(page, count, what) {
  const from = await state(page, "s.cameraFramesSegmented");
  await waitFor(() => state(page, `s.cameraFramesSegmented >= ${from + count}`), {
    timeout: 60000,
    what,
  });
}

async function chooseBackground(page, mode) {
  await page.evaluate(`(() => {
    const select = document.getElementById("camera-background");
    select.value = ${JSON.stringify(mode)};
    select.dispatchEvent(new Event("change"));
  })()`);
}

function recordingsIn(home) {
  const root = path.join(home, "Downloads", "LumiVane-Recordings");
  return readdirSync(root, { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => path.join(root, e.name, "rough-video.webm"));
}

// One decoded frame of a video as RGB bytes.
function frameAt(file, seconds, width, height) {
  const rgb = execFileSync(
    "ffmpeg",
    ["-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1"].concat([
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgb24",
      "-",
    ]),
    { maxBuffer: width * height * 3 + 1024 },
  );
  assert.equal(rgb.length, width * height * 3);
  return (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return [rgb[i], rgb[i + 1], rgb[i + 2]];
  };
}

const brightness = ([r, g, b]) => (r + g + b) / 3;

test(
  "the camera runs the segmentation model, shows every background and records its layer in place",
  { timeout: 600000 },
  async (t) => {
    const { app, page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: CAMERA_FLAGS },
    });
    await prepared(page);
    await page.evaluate("document.getElementById('splash-enter')?.click()");

    // The engine has WebGL (the model draws with it).
    assert.equal(
      await page.evaluate("!!document.createElement('canvas').getContext('webgl2')"),
      true,
      "WebGL 2 in the app's engine",
    );

    // Start: the button, the message and the composite.
    assert.equal(
      await page.evaluate("document.getElementById('camera-toggle').textContent"),
      "Start Camera",
    );
    await page.evaluate("document.getElementById('camera-toggle').click()");
    await waitFor(
      async () =>
        (await statusLine(page)) ===
        "Camera ready. Virtual background is active for preview and recordings.",
      { timeout: 30000, what: "camera ready" },
    );
    assert.equal(
      await page.evaluate("document.getElementById('camera-toggle').textContent"),
      "Stop Camera",
    );
    assert.equal(await page.evaluate("document.getElementById('camera-composite').hidden"), false);

    // The model loads from the app's own files and reports ready.
    await waitFor(() => state(page, "s.cameraSegmenterReady || s.cameraSegmentationFailed"), {
      timeout: 120000,
      what: "segmentation model",
    });
    assert.equal(
      await state(page, "s.cameraSegmentationFailed"),
      false,
      `model failed: ${await statusLine(page)}`,
    );
    assert.equal(await state(page, "s.cameraSegmenterReady"), true);
    await segmentedFrames(page, 2, "segmented frames");

    // The composite follows the background choice: the dark studio is darker.
    const light = await compositeMean(page);
    await chooseBackground(page, "studio-dark");
    assert.equal(
      await statusLine(page),
      "Virtual background is active for preview and recordings.",
    );
    await segmentedFrames(page, 2, "frames over the dark studio");
    const dark = await compositeMean(page);
    assert.ok(brightness(dark) < brightness(light) - 60, `light ${light} against dark ${dark}`);

    // A custom image: a file that is no image is refused, a PNG is used.
    await page.evaluate(`(() => {
      const input = document.getElementById("camera-background-file");
      const dt = new DataTransfer();
      dt.items.add(new File(["not an image"], "notes.txt", { type: "text/plain" }));
      input.files = dt.files;
      input.dispatchEvent(new Event("change"));
    })()`);
    assert.equal(await statusLine(page), "Choose a PNG, JPEG, WebP, or GIF background image.");
    await page.evaluate(`(async () => {
      const c = document.createElement("canvas");
      c.width = 320; c.height = 180;
      const g = c.getContext("2d");
      g.fillStyle = "#c52c50"; g.fillRect(0, 0, 320, 180);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const input = document.getElementById("camera-background-file");
      const dt = new DataTransfer();
      dt.items.add(new File([blob], "red wall.png", { type: "image/png" }));
      input.files = dt.files;
      input.dispatchEvent(new Event("change"));
    })()`);
    await waitFor(
      async () => (await statusLine(page)) === "Using custom background: red wall.png",
      {
        what: "custom background",
      },
    );
    assert.equal(
      await page.evaluate("document.getElementById('camera-background').value"),
      "custom-image",
    );

    // Every choice renders (a screenshot of each in test-artifacts/).
    for (const mode of BACKGROUNDS) {
      await chooseBackground(page, mode);
      if (mode === "original") {
        const raw = await state(page, "s.cameraFramesRaw");
        await waitFor(() => state(page, `s.cameraFramesRaw > ${raw + 2}`), { what: "raw frames" });
      } else {
        await segmentedFrames(page, 2, `frames over ${mode}`);
      }
      const png = await page.evaluate(
        "document.getElementById('camera-composite').toDataURL('image/png').split(',')[1]",
      );
      mkdirSync(ARTIFACTS, { recursive: true });
      writeFileSync(
        path.join(ARTIFACTS, `camera-background-${mode}.png`),
        Buffer.from(png, "base64"),
      );
    }
    await page.screenshot("camera-in-main-window.png");
    const custom = await compositeMean(page);
    assert.ok(custom[0] > custom[1] + 60, `the red wall shows: ${custom}`);
    assert.deepEqual(await page.evaluate("window.__pageErrors"), []);

    // A 3 s recording with the camera as a large layer at the top left.
    await chooseBackground(page, "studio-light");
    await page.evaluate(`(() => {
      for (const [id, value] of [["camera-size", "large"], ["camera-position", "top-left"]]) {
        const select = document.getElementById(id);
        select.value = value;
        select.dispatchEvent(new Event("change"));
      }
      document.getElementById("presenter-video-toggle").checked = true;
    })()`);
    assert.equal(
      await page.evaluate(
        "document.getElementById('camera-composite').classList.contains('camera-composite--top-left')",
      ),
      true,
    );
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recording"), { what: "recording" });
    // The camera cannot be turned off while recording.
    await page.evaluate("document.getElementById('camera-toggle').click()");
    assert.equal(await state(page, "!!s.cameraStream"), true);
    assert.equal(await statusLine(page), "Stop the recording before turning the camera off.");
    await takeOnDisk(app.home, 3);
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recordingUiState === 'saved'"), {
      timeout: 60000,
      what: "saved",
    });
    const [take] = recordingsIn(app.home);
    const W = 1280;
    const H = 720;
    const r = cameraOverlayRect(W, H, "large", "top-left");
    assert.deepEqual(r, { x: 32, y: 50, width: 410, height: 231 });
    const at = frameAt(take, 2, W, H);
    // Inside: the light studio; the frame edge in the accent colour; beyond the white
    // card, the black canvas.
    const inside = at(r.x + r.width / 2, r.y + r.height / 2);
    assert.ok(brightness(inside) > 200, `inside ${inside}`);
    const edge = at(r.x, r.y + r.height / 2);
    assert.ok(edge[1] > 150 && edge[2] > 140 && edge[0] < 120, `edge ${edge}`);
    const card = at(r.x - 6, r.y + r.height / 2);
    assert.ok(brightness(card) > 200, `card ${card}`);
    const outside = at(r.x + r.width + 40, r.y + 20);
    assert.ok(brightness(outside) < 40, `outside ${outside}`);

    // Stop: back to "Start Camera", both elements hidden.
    await page.evaluate("document.getElementById('camera-toggle').click()");
    assert.equal(await statusLine(page), "Camera off.");
    assert.equal(await state(page, "s.cameraStream"), null);
    assert.equal(await page.evaluate("document.getElementById('camera-composite').hidden"), true);
    assert.equal(
      await page.evaluate("document.getElementById('camera-toggle').textContent"),
      "Start Camera",
    );
  },
);

test(
  "when the model cannot load, the raw camera shows and the user is told why",
  { timeout: 300000 },
  async (t) => {
    // Without WebGL (--disable-gpu: the engine then has none) the model cannot start.
    const { app, page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${CAMERA_FLAGS}` },
    });
    await prepared(page);
    await page.evaluate("document.getElementById('camera-toggle').click()");
    await waitFor(() => state(page, "s.cameraSegmentationFailed"), {
      timeout: 120000,
      what: "model failure",
    });
    const message = await statusLine(page);
    assert.match(message, /^Camera background model failed to load: .+/);
    assert.equal(
      message,
      "Camera background model failed to load: WebGL is not available in this window",
    );
    assert.equal(await state(page, "s.cameraSegmenterReady"), false);
    const raw = await state(page, "s.cameraFramesRaw");
    await waitFor(() => state(page, `s.cameraFramesRaw > ${raw + 3}`), { what: "raw frames" });
    assert.equal(await state(page, "s.cameraFramesSegmented"), 0);
  },
);
