// The camera bubble window in the real app: with the main window's camera off it shows
// its own camera; while the main window's camera runs it shows the same processed
// camera (the person over the chosen background), relayed from the main window.
import test from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

// No --disable-gpu: the model needs WebGL (the app adds --ignore-gpu-blocklist itself).
const CAMERA_FLAGS = "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

const meanOf = (id) => `(() => {
  const c = document.getElementById(${JSON.stringify(id)});
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let sum = 0;
  for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
  return Math.round(sum / (d.length / 4) / 3);
})()`;

test(
  "the camera bubble shows the main window's processed camera while it runs, else its own",
  { timeout: 600000 },
  async (t) => {
    const { app, page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: CAMERA_FLAGS },
    });
    const state = (expr) =>
      page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
    await waitFor(
      () => page.evaluate("document.readyState === 'complete' && !!window.__lumivaneApp"),
      { what: "boot" },
    );
    await page.evaluate("document.getElementById('splash-enter')?.click()");
    const segmented = async (count, what) => {
      const from = await state("s.cameraFramesSegmented");
      await waitFor(() => state(`s.cameraFramesSegmented >= ${from + count}`), {
        timeout: 60000,
        what,
      });
    };

    // The main camera is off: the bubble runs its own.
    await page.evaluate("window.__LUMIVANE__.invoke('open_camera_bubble', {})");
    const bubble = await app.page("camera-bubble.html");
    t.after(() => bubble.close());
    const inBubble = (expr) => bubble.evaluate(expr);
    const ownCamera = () =>
      waitFor(
        () =>
          inBubble(
            "document.body.dataset.source === 'camera' && !!document.getElementById('bubble-video').srcObject && document.getElementById('bubble-video').currentTime > 0",
          ),
        { timeout: 60000, what: "the bubble's own camera" },
      );
    await ownCamera();
    assert.equal(await inBubble("document.getElementById('bubble-canvas').hidden"), true);

    // The main camera starts with the model: the bubble switches to its frames.
    await page.evaluate("document.getElementById('camera-toggle').click()");
    await waitFor(() => state("s.cameraSegmenterReady || s.cameraSegmentationFailed"), {
      timeout: 120000,
      what: "segmentation model",
    });
    assert.equal(await state("s.cameraSegmentationFailed"), false);
    const relayed = (count, what) =>
      waitFor(
        async () =>
          Number(await inBubble("document.getElementById('bubble-canvas').dataset.frames ?? 0")) >=
          count,
        { timeout: 60000, what },
      );
    await segmented(2, "segmented frames");
    await relayed(3, "relayed frames");
    assert.deepEqual(
      await inBubble(`[
        document.body.dataset.source,
        document.getElementById('bubble-canvas').hidden,
        document.getElementById('bubble-video').hidden,
        document.getElementById('bubble-video').srcObject,
        document.getElementById('bubble-status').hidden,
      ]`),
      ["main", false, true, null, true],
    );

    // It follows the background: the dark studio darkens the bubble as it does the main
    // window's composite.
    const lightMain = await page.evaluate(meanOf("camera-composite"));
    const lightBubble = await inBubble(meanOf("bubble-canvas"));
    await page.evaluate(`(() => {
      const select = document.getElementById("camera-background");
      select.value = "studio-dark";
      select.dispatchEvent(new Event("change"));
    })()`);
    await segmented(2, "frames over the dark studio");
    const shown = Number(await inBubble("document.getElementById('bubble-canvas').dataset.frames"));
    await relayed(shown + 3, "relayed dark frames");
    const darkMain = await page.evaluate(meanOf("camera-composite"));
    const darkBubble = await inBubble(meanOf("bubble-canvas"));
    const figures = `main ${lightMain} → ${darkMain}, bubble ${lightBubble} → ${darkBubble}`;
    assert.ok(lightMain - darkMain > 60, figures);
    assert.ok(lightBubble - darkBubble > 60, figures);
    assert.ok(
      Math.abs(lightBubble - lightMain) < 40 && Math.abs(darkBubble - darkMain) < 40,
      figures,
    );

    // The main camera stops: the bubble goes back to its own camera.
    await page.evaluate("document.getElementById('camera-toggle').click()");
    await ownCamera();
    assert.equal(await inBubble("document.getElementById('bubble-canvas').hidden"), true);

    // Closed from the main window (its page goes with it), the bubble gets no more
    // frames once it is no longer heard from.
    await page.evaluate("document.getElementById('camera-toggle').click()");
    await relayed(shown + 6, "relayed frames again");
    await page.evaluate("window.__LUMIVANE__.invoke('close_camera_bubble', {})");
    await waitFor(
      async () =>
        !(await app.targets()).some((p) => p.type === "page" && p.url.includes("camera-bubble")),
      { what: "bubble closed" },
    );
    await waitFor(() => page.evaluate("!window.__lumivaneApp.actions.cameraBubbleListening()"), {
      timeout: 60000,
      what: "relay stopped",
    });
    const sent = await state("s.cameraFramesRelayed");
    await segmented(3, "frames after the bubble closed");
    assert.ok((await state("s.cameraFramesRelayed")) <= sent + 1);
  },
);
