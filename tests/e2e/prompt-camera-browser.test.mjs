// The presenter camera floats over the prompt stage; the prompt text keeps out of its way,
// in headless Chromium with its fake camera: for every corner and size the camera can
// take, in the stage and the prompt-only view, at the top, the middle and the end of a
// long page, no word that shows in the prompt lies under the camera.
import test from "node:test";
import assert from "node:assert/strict";
import { openFrontend } from "./lib/browser.mjs";
import { sleep, waitFor } from "./lib/desktop.mjs";

const PAGE = Array.from(
  { length: 12 },
  () => "Every line of the prompt stays readable while the presenter camera is on.",
).join(" ");

// The words drawn inside the prompt's visible area that the camera overlaps.
const COVERED = `(() => {
  const camera = document.getElementById("camera-composite").getBoundingClientRect();
  const view = document.getElementById("prompt-viewport").getBoundingClientRect();
  const node = document.getElementById("prompt-text").firstChild;
  const range = document.createRange();
  const covered = [];
  let shown = 0;
  for (const m of node.data.matchAll(/\\S+/g)) {
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    for (const r of range.getClientRects()) {
      const top = Math.max(r.top, view.top);
      const bottom = Math.min(r.bottom, view.bottom);
      if (bottom - top < 1) continue;
      shown += 1;
      const across = Math.min(r.right, camera.right) - Math.max(r.left, camera.left);
      const down = Math.min(bottom, camera.bottom) - Math.max(top, camera.top);
      if (across > 0 && down > 0) covered.push(m[0]);
    }
  }
  return { covered, shown, camera: [camera.left, camera.top, camera.width, camera.height].map(Math.round) };
})()`;

test("the presenter camera never covers the prompt text", { timeout: 180000 }, async (t) => {
  const { server, browser, page } = await openFrontend(t, {
    args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
  await browser.goto(`${server.url}/index.html`);
  await page.evaluate(`(() => {
    document.getElementById("splash-enter")?.click();
    const area = document.getElementById("script-text");
    area.value = ${JSON.stringify(`${PAGE}\n\nThe end.`)};
    area.dispatchEvent(new Event("input"));
    // The room as it is: the person model would only slow the page down here.
    const background = document.getElementById("camera-background");
    background.value = "original";
    background.dispatchEvent(new Event("change"));
    document.getElementById("camera-toggle").click();
  })()`);
  await waitFor(() => page.evaluate(`!document.getElementById("camera-composite").hidden`), {
    what: "camera on",
    timeout: 30000,
  });

  const failures = [];
  let checked = 0;
  for (const promptOnly of [false, true])
    for (const position of ["bottom-right", "top-right", "bottom-left", "top-left"])
      for (const size of ["small", "medium", "large"]) {
        await page.evaluate(`(() => {
          const app = window.__lumivaneApp;
          if (app.state.promptOnly !== ${promptOnly}) app.actions.togglePromptOnly();
          for (const [id, value] of [["camera-position", "${position}"], ["camera-size", "${size}"]]) {
            const select = document.getElementById(id);
            select.value = value;
            select.dispatchEvent(new Event("change"));
          }
          app.state.promptOffset = 0;
          app.render();
        })()`);
        for (const where of ["top", "middle", "end"]) {
          // Moved as a reader would move it (the wheel's nudge), then a frame to settle.
          await page.evaluate(`(() => {
            const app = window.__lumivaneApp;
            app.actions.nudgePrompt(-1000);
            const lines = ${where === "top" ? 0 : where === "middle" ? 5 : 1000};
            app.actions.nudgePrompt(lines);
          })()`);
          await sleep(150);
          const result = await page.evaluate(COVERED);
          checked += result.shown;
          const view = promptOnly ? "prompt-only" : "stage";
          if (result.shown === 0)
            failures.push(`${view} ${position} ${size} ${where}: no text shown`);
          if (result.covered.length)
            failures.push(
              `${view} ${position} ${size} ${where}: camera ${result.camera} covers ${result.covered.length} of ${result.shown} words`,
            );
        }
      }
  t.diagnostic(`${checked} words checked`);
  await page.screenshot("prompt-camera.png");
  assert.deepEqual(failures, []);
});
