// The product tour's windows in the desktop app: the cue bar follows the stage and moves
// to the bottom of the display, the camera bubble opens and closes, and the main window
// docks as a narrow ribbon on either side and comes back to its full frame.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  bounded,
  connectCdp,
  findWindow,
  startApp,
  startXvfb,
  waitFor,
  windowFrame as frame,
} from "./lib/desktop.mjs";

// The visible X window with that title, or null (xdotool fails when there is none).
function visibleWindow(display, title) {
  try {
    return findWindow(display, title) ?? null;
  } catch {
    return null;
  }
}

function netState(display, id) {
  return execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  });
}

const LONG = { timeout: 90000, interval: 250 };

test("cue bar, camera bubble and the docked sidecar", { timeout: 480000 }, async (t) => {
  const x = await startXvfb();
  const app = await startApp({ display: x.display });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  const page = await app.page("lumivane://localhost/index.html");
  t.after(() => page.close());
  const run = (expression) => bounded(page.evaluate(expression));
  await waitFor(() => run("!!window.__lumivaneApp"), { ...LONG, what: "boot" });
  await run(`(() => {
    document.getElementById("splash").classList.add("splash--hidden");
    const box = document.getElementById("script-text");
    box.value = "Cue: Open the dashboard\\nWelcome.\\n\\nCue: Show the report\\nHere it is.";
    box.dispatchEvent(new Event("input", { bubbles: true }));
  })()`);
  const status = () => run("window.__lumivaneApp.state.tourStatus");
  const click = (id) => run(`document.getElementById(${JSON.stringify(id)}).click()`);

  // The cue bar: a floating window above the others, unfocused, showing the stage's cue.
  await run("window.__lumivaneApp.actions.setRecordingMode('tour')");
  await click("cue-bar-button");
  await waitFor(async () => (await status()).startsWith("Cue Bar opened."), {
    ...LONG,
    what: "cue bar opened status",
  });
  const cueTarget = await waitFor(
    async () => (await app.targets()).find((t) => t.url.includes("tour-cue-bar.html")),
    { ...LONG, what: "cue bar page" },
  );
  const cue = await connectCdp(cueTarget.webSocketDebuggerUrl);
  t.after(() => cue.close());
  const shown = () =>
    bounded(
      cue.evaluate(
        "document.getElementById('cue-step').textContent + ' ' + document.getElementById('cue-text').textContent",
      ),
    );
  await waitFor(async () => (await shown()) === "STEP 1/2 Open the dashboard", {
    ...LONG,
    what: "first cue on the bar",
  });
  await click("next-slide");
  await waitFor(async () => (await shown()) === "STEP 2/2 Show the report", {
    ...LONG,
    what: "second cue on the bar",
  });
  const bar = await waitFor(() => findWindow(x.display, "^LumiVane Cue Bar$"), {
    ...LONG,
    what: "cue bar X window",
  });
  assert.match(netState(x.display, bar), /_NET_WM_STATE_ABOVE/);
  await waitFor(() => frame(x.display, bar).y === 36, { ...LONG, what: "cue bar at the top" });
  assert.deepEqual(frame(x.display, bar), { x: 180, y: 36, width: 820, height: 64 });

  // "bottom" moves it 36 px above the display's bottom edge, keeping x and size.
  await click("sidecar-cue-bottom");
  await waitFor(() => frame(x.display, bar).y === 1080 - 64 - 36, {
    ...LONG,
    what: "cue bar at the bottom",
  });
  assert.equal(await status(), "Cue Bar moved to bottom.");
  assert.equal(frame(x.display, bar).x, 180);
  await click("sidecar-cue-top");
  await waitFor(() => frame(x.display, bar).y === 36, { ...LONG, what: "cue bar back on top" });

  // Its × closes the window; the toggle then opens it again.
  // Not awaited: the page that would answer goes away with its window.
  cue.evaluate("document.getElementById('cue-close').click()").catch(() => {});
  await waitFor(() => !visibleWindow(x.display, "^LumiVane Cue Bar$"), {
    ...LONG,
    what: "cue bar closed",
  });

  // The camera bubble: opened and closed from the stage button.
  await click("camera-bubble");
  await waitFor(async () => (await status()).startsWith("Camera Bubble opened."), {
    ...LONG,
    what: "camera bubble opened",
  });
  const bubble = await waitFor(() => findWindow(x.display, "^LumiVane Camera Bubble$"), {
    ...LONG,
    what: "camera bubble X window",
  });
  assert.deepEqual(frame(x.display, bubble), { x: 80, y: 80, width: 280, height: 210 });
  await click("camera-bubble");
  await waitFor(async () => (await status()) === "Camera Bubble closed.", {
    ...LONG,
    what: "camera bubble closed",
  });

  // Docking: 72 x 560 on a 1080-high display, centred, 10 px from the chosen edge.
  // Changing the window's flags gives it a new X window: look it up each time.
  const mainFrame = () => frame(x.display, visibleWindow(x.display, "^LumiVane$"));
  const full = await waitFor(mainFrame, { ...LONG, what: "main window" });
  await click("dock-left");
  const ribbon = { x: 10, y: 260, width: 72, height: 560 };
  await waitFor(() => JSON.stringify(mainFrame()) === JSON.stringify(ribbon), {
    ...LONG,
    what: "docked left",
  });
  await waitFor(async () => (await status()).startsWith("LumiVane docked left."), {
    ...LONG,
    what: "docked status",
  });
  assert.equal(await run("document.body.classList.contains('is-docked')"), true);
  await click("dock-right");
  await waitFor(() => JSON.stringify(mainFrame()) === JSON.stringify({ ...ribbon, x: 1838 }), {
    ...LONG,
    what: "docked right",
  });

  // "Full LumiVane" restores the frame saved at the first docking.
  await click("sidecar-full");
  await waitFor(
    async () =>
      (await status()) ===
      "Full LumiVane view restored. Choose the product window to start the tour.",
    { ...LONG, what: "restored status" },
  );
  await waitFor(
    () => {
      const now = mainFrame();
      return now.width === full.width && now.height === full.height;
    },
    { ...LONG, what: "full frame back" },
  );
  assert.equal(await run("document.body.classList.contains('is-docked')"), false);
  // A notice covers the sidecar's status line until it ends; the standing status, set
  // meanwhile, comes back after it.
  const line = () => run("document.getElementById('sidecar-status').textContent");
  await run("window.__lumivaneApp.actions.showSidecarNotice('Saving recording...', 600000)");
  await run("window.__lumivaneApp.actions.setTourStatus('Standing status')");
  assert.equal(await line(), "Saving recording...");
  await run("window.__lumivaneApp.actions.clearSidecarNotice()");
  assert.equal(await line(), "Standing status");

  // Ending the product tour stage closes the cue bar and returns to the prompt stage.
  await click("cue-bar-button");
  await waitFor(() => visibleWindow(x.display, "^LumiVane Cue Bar$"), {
    ...LONG,
    what: "cue bar open again",
  });
  await run("window.__lumivaneApp.actions.endProductTour()");
  await waitFor(() => !visibleWindow(x.display, "^LumiVane Cue Bar$"), {
    ...LONG,
    what: "cue bar closed at the end",
  });
  assert.equal(await run("window.__lumivaneApp.state.stageMode"), "stage");
  assert.equal(await status(), "Product Tour Stage ended.");
});
