// A product tour of a real X window: an xterm painted in four coloured quadrants is
// chosen in LumiVane's own window picker, a capture area is drawn over one quadrant in
// the editor, and the saved take shows that quadrant alone, also after the window has
// moved. Closing the window ends the share.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { waitFor, sleep, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { chooseDeck } from "./lib/pdf.mjs";

const TITLE = "LumiVane Product Window";
const WIDTH = 1280;
const HEIGHT = 720;

// 24 rows of 80 columns: red | green above, blue | yellow below.
const PAINT = [
  'printf "\\033[?25l\\033[H"',
  'i=0; while [ $i -lt 12 ]; do printf "\\033[41m%40s\\033[42m%40s" "" ""; i=$((i+1)); done',
  'i=0; while [ $i -lt 12 ]; do printf "\\033[44m%40s\\033[43m%40s" "" ""; i=$((i+1)); done',
  "exec sleep 600",
].join("; ");

function colourName([r, g, b]) {
  const hi = (v) => v > 140;
  const lo = (v) => v < 90;
  if (hi(r) && hi(g) && lo(b)) return "yellow";
  if (hi(r) && lo(g) && lo(b)) return "red";
  if (lo(r) && hi(g) && lo(b)) return "green";
  if (lo(r) && lo(g) && hi(b)) return "blue";
  if (r < 30 && g < 30 && b < 30) return "black";
  return `rgb(${r},${g},${b})`;
}

// One decoded frame of the take at `seconds`, as RGB bytes.
function frameAt(file, seconds) {
  return execFileSync(
    "ffmpeg",
    ["-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1"].concat([
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgb24",
      "-",
    ]),
    { maxBuffer: WIDTH * HEIGHT * 3 + 1024 },
  );
}

const pixel = (frame, x, y) => {
  const i = (Math.round(y) * WIDTH + Math.round(x)) * 3;
  return [frame[i], frame[i + 1], frame[i + 2]];
};

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

// Chooses the xterm in the picker that the chooser opened, checking what it lists.
async function chooseXterm(page) {
  const entries = await waitFor(
    async () => {
      const rows = await page.evaluate(`(() => {
        const picker = document.getElementById("product-window-picker");
        if (!picker.open) return null;
        return [...picker.querySelectorAll(".capture-picker__window")].map((b) =>
          [b.querySelector(".capture-picker__title").textContent,
           b.querySelector(".capture-picker__app").textContent]);
      })()`);
      return rows?.length ? rows : null;
    },
    { timeout: 30000, what: "the window picker's list" },
  );
  assert.deepEqual(
    entries,
    [[TITLE, "XTerm"]],
    "only the xterm: LumiVane's own windows are left out",
  );
  await page.evaluate(
    `[...document.querySelectorAll("#product-window-picker .capture-picker__window")][0].click()`,
  );
  await waitFor(() => state(page, "window.__lumivaneApp.actions.productCaptureReady()"), {
    timeout: 30000,
    what: "product capture ready",
  });
}

async function mouse(page, type, x, y) {
  await page.send("Input.dispatchMouseEvent", {
    type,
    x,
    y,
    button: "left",
    buttons: type === "mouseReleased" ? 0 : 1,
    clickCount: 1,
  });
}

test(
  "a product tour records the xterm chosen in the picker, cropped to the capture area, and follows it",
  { timeout: 360000 },
  async (t) => {
    const { x, app, page } = await launchDesktop(t);
    let xterm = null;
    t.after(() => xterm?.kill("SIGKILL"));

    xterm = spawn(
      "xterm",
      ["-title", TITLE, "-geometry", "80x24+60+80", "-bg", "black", "-e", "sh", "-c", PAINT],
      { env: { ...process.env, DISPLAY: x.display }, stdio: "ignore" },
    );
    await waitFor(() => xdo(x.display, "search", "--name", TITLE), { what: "the xterm window" });

    // The tour: LumiVane docks at the right edge, clear of the product window.
    await page.evaluate("window.__lumivaneApp.actions.dockSidecar('right')");
    await waitFor(() => state(page, "s.sidecarDocked && s.stageMode === 'tour'"), {
      what: "docked tour",
    });
    // The sidecar's chooser opens the picker on the press itself (a real mouse press).
    const chooser = await waitFor(
      () =>
        page.evaluate(`(() => {
          const b = document.getElementById("sidecar-choose-window");
          const r = b.getBoundingClientRect();
          return !b.disabled && r.width > 0 && { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        })()`),
      { what: "the sidecar's chooser" },
    );
    await mouse(page, "mousePressed", chooser.x, chooser.y);
    await chooseXterm(page);
    await mouse(page, "mouseReleased", chooser.x, chooser.y);
    assert.equal(await state(page, "s.productCaptureLabel"), TITLE);
    await waitFor(() => state(page, "s.tourStatus === 'Product capture ready: " + TITLE + "'"), {
      what: "ready status",
    });
    await waitFor(() => state(page, "s.sidecarDocked && !s.productCaptureStarting"), {
      what: "docked again after the picker",
    });

    // The capture area, set in the editor over the lower right (yellow) quadrant: the
    // full-frame selection's corners are dragged inwards.
    await page.evaluate("document.getElementById('sidecar-capture-area').click()");
    await waitFor(
      () =>
        page.evaluate(
          "document.getElementById('capture-area-dialog').open && document.getElementById('capture-area-canvas').width > 0",
        ),
      { timeout: 30000, what: "capture-area editor" },
    );
    // The full view grows back around the editor: measured once it has settled.
    const box = await editorBox(page);
    const at = (fx, fy) => [box.x + fx * box.w, box.y + fy * box.h];
    for (const [from, to] of [
      // 3 px inside each corner: on its handle, within the preview.
      [[box.x + 3, box.y + 3], at(0.58, 0.6)],
      [[box.x + box.w - 3, box.y + box.h - 3], at(0.94, 0.92)],
    ]) {
      await mouse(page, "mousePressed", ...from);
      await mouse(page, "mouseMoved", (from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
      await mouse(page, "mouseMoved", ...to);
      await mouse(page, "mouseReleased", ...to);
    }
    await page.evaluate("document.getElementById('capture-area-apply').click()");
    const crop = await state(page, "s.captureCrops.tour");
    assert.ok(crop, "a crop is stored");
    for (const [key, want] of Object.entries({ x: 0.58, y: 0.6, width: 0.36, height: 0.32 })) {
      assert.ok(Math.abs(crop[key] - want) < 0.01, `crop ${key} ${crop[key]} ≈ ${want}`);
    }
    await waitFor(() => state(page, "s.sidecarDocked"), { what: "docked after Use Area" });
    assert.equal(await state(page, "s.tourStatus"), "Capture area set for the product window.");

    // Record, move the window half-way, record on, stop.
    await page.evaluate("document.getElementById('sidecar-record').click()");
    await waitFor(() => state(page, "s.recording"), { timeout: 30000, what: "recording" });
    const startedAt = await state(page, "s.recordingStartedAt");
    const takeTime = () => (Date.now() - startedAt) / 1000;
    await sleep(2500);
    const beforeMove = takeTime();
    const id = xdo(x.display, "search", "--name", TITLE);
    xdo(x.display, "windowmove", id, "420", "360");
    await waitFor(
      () =>
        state(page, "s.productWindowRegion && Math.abs(s.productWindowRegion.x * 1920 - 420) < 4"),
      { what: "the new frame followed" },
    );
    const afterMove = takeTime();
    await sleep(2500);
    await page.evaluate("document.getElementById('sidecar-record').click()");
    await waitFor(() => state(page, "s.recordingUiState === 'saved'"), {
      timeout: 60000,
      what: "saved",
    });
    await waitFor(() => state(page, "s.lastSeekableRecording"), {
      timeout: 60000,
      what: "take made seekable",
    });
    const video = await state(page, "s.lastRecordingPath");
    const timeline = JSON.parse(
      readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"),
    );
    assert.equal(timeline.recordingMode, "tour");
    assert.equal(timeline.productCaptureLabel, TITLE);
    assert.deepEqual(timeline.captureCrop, crop);

    // The content rectangle: the cropped part of the window, contained in the canvas.
    const wh = execFileSync("xwininfo", ["-id", id], {
      env: { ...process.env, DISPLAY: x.display },
      encoding: "utf8",
    });
    const num = (label) => Number(wh.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    const border = num("Border width");
    const fw = num("Width") + 2 * border;
    const fh = num("Height") + 2 * border;
    const aspect = (crop.width * fw) / (crop.height * fh);
    let cw = WIDTH;
    let ch = Math.round(WIDTH / aspect);
    if (ch > HEIGHT) {
      ch = HEIGHT;
      cw = Math.round(HEIGHT * aspect);
    }
    const cx = (WIDTH - cw) / 2;
    const cy = (HEIGHT - ch) / 2;
    for (const seconds of [Math.max(0.5, beforeMove - 1), afterMove + 1]) {
      const image = frameAt(video, seconds);
      const seen = [];
      for (const [fx, fy] of [
        [0.1, 0.1],
        [0.9, 0.1],
        [0.5, 0.5],
        [0.1, 0.9],
        [0.9, 0.9],
      ]) {
        seen.push(colourName(pixel(image, cx + fx * cw, cy + fy * ch)));
      }
      assert.deepEqual(seen, Array(5).fill("yellow"), `inside the content at ${seconds} s`);
      if (cx > 20) {
        assert.equal(colourName(pixel(image, cx / 2, HEIGHT / 2)), "black", "left of the content");
        assert.equal(colourName(pixel(image, WIDTH - cx / 2, HEIGHT / 2)), "black");
      }
    }

    // Shared again, then the window closes: the share ends like a stopped track.
    await page.evaluate("document.getElementById('choose-product-window').click()");
    await chooseXterm(page);
    assert.equal(await state(page, "s.captureCrops.tour"), null, "a new share resets the crop");
    xterm.kill("SIGKILL");
    await waitFor(() => state(page, "!window.__lumivaneApp.actions.productCaptureReady()"), {
      timeout: 30000,
      what: "share ended",
    });
    assert.equal(
      await page.evaluate("document.getElementById('recording-status').textContent"),
      "Product capture ended. Capture the product again before recording.",
    );
    assert.equal(await state(page, "s.productCaptureLabel"), "");
  },
);

// The media rectangle of the editor's preview once its layout has settled.
async function editorBox(page) {
  let last = null;
  return waitFor(
    async () => {
      const now = await page.evaluate(`(() => {
        const r = document.getElementById("capture-area-preview").getBoundingClientRect();
        const c = document.getElementById("capture-area-canvas");
        if (!c.width || !r.width) return null;
        const scale = Math.min(r.width / c.width, r.height / c.height);
        const w = c.width * scale, h = c.height * scale;
        return { x: r.left + (r.width - w) / 2, y: r.top + (r.height - h) / 2, w, h,
                 wide: window.innerWidth > 800 };
      })()`);
      const same = now?.wide && last && JSON.stringify(last) === JSON.stringify(now);
      last = now;
      return same ? now : null;
    },
    { interval: 300, what: "the editor's layout" },
  );
}

test(
  "the prompt stage's capture area: set on the slide, back to the full frame, and left unchanged",
  {
    timeout: 240000,
  },
  async (t) => {
    const { app, page } = await launchDesktop(t);
    const status = () => page.evaluate("document.getElementById('recording-status').textContent");
    const areaButton = () =>
      page.evaluate("document.getElementById('capture-area-button').textContent");

    await page.evaluate("document.getElementById('capture-area-button').click()");
    await waitFor(
      async () =>
        (await status()) === "Load a PDF deck before setting the Prompt Stage capture area.",
      {
        what: "no deck yet",
      },
    );

    await chooseDeck(page, [[0.9, 0.2, 0.2]], "one.pdf");
    await waitFor(() => state(page, "s.deckSlideCount === 1"), { timeout: 60000, what: "deck" });

    await page.evaluate("document.getElementById('capture-area-button').click()");
    await waitFor(() => page.evaluate("document.getElementById('capture-area-dialog').open"), {
      timeout: 30000,
      what: "the editor",
    });
    assert.equal(
      await page.evaluate("document.querySelector('#capture-area-dialog h2').textContent"),
      "Select prompt stage capture area",
    );
    assert.equal(
      await page.evaluate("document.getElementById('capture-area-help').textContent"),
      "Drag the rectangle around the prompt stage content you want in the recording.",
    );
    const box = await editorBox(page);
    const from = [box.x + box.w - 3, box.y + box.h - 3];
    const to = [box.x + box.w / 2, box.y + box.h / 2];
    await mouse(page, "mousePressed", ...from);
    await mouse(page, "mouseMoved", ...to);
    await mouse(page, "mouseReleased", ...to);
    await page.evaluate("document.getElementById('capture-area-apply').click()");
    assert.equal(await status(), "Capture area set for the prompt stage.");
    const crop = await state(page, "s.captureCrops.stage");
    for (const [key, want] of Object.entries({ x: 0, y: 0, width: 0.5, height: 0.5 })) {
      assert.ok(Math.abs(crop[key] - want) < 0.01, `crop ${key} ${crop[key]} ≈ ${want}`);
    }
    assert.equal(await areaButton(), "Edit Area");

    // Escape leaves it as it was; Full Frame then Use Area clears it.
    await page.evaluate("document.getElementById('capture-area-button').click()");
    await waitFor(() => page.evaluate("document.getElementById('capture-area-dialog').open"), {
      what: "the editor again",
    });
    await page.send("Input.dispatchKeyEvent", {
      type: "keyDown",
      key: "Escape",
      code: "Escape",
      windowsVirtualKeyCode: 27,
    });
    await page.send("Input.dispatchKeyEvent", {
      type: "keyUp",
      key: "Escape",
      code: "Escape",
      windowsVirtualKeyCode: 27,
    });
    await waitFor(
      async () =>
        (await page.evaluate("!document.getElementById('capture-area-dialog').open")) &&
        (await status()) === "Capture area unchanged.",
      { what: "closed by Escape" },
    );
    assert.deepEqual(await state(page, "s.captureCrops.stage"), crop);

    await page.evaluate("document.getElementById('capture-area-button').click()");
    await waitFor(() => page.evaluate("document.getElementById('capture-area-dialog').open"), {
      what: "the editor a third time",
    });
    await page.evaluate("document.getElementById('capture-area-full').click()");
    await page.evaluate("document.getElementById('capture-area-apply').click()");
    assert.equal(await status(), "Full prompt stage frame will be recorded.");
    assert.equal(await state(page, "s.captureCrops.stage"), null);
    assert.equal(await areaButton(), "Capture Area");
  },
);
