// Pointer services on a real X server: the drawn guided pointer follows the real one as
// XTest moves it, and a marker placed with the global marker shortcut during a take is
// saved in the take's timeline at the pointer's place.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import {
  bounded,
  connectCdp,
  findWindow,
  startApp,
  startXvfb,
  waitFor,
  windowFrame,
  xdo,
} from "./lib/desktop.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";
const LONG = { timeout: 90000, interval: 200 };

// The frame of the visible X window with that title, or null.
function frameOf(display, title) {
  let id;
  try {
    id = findWindow(display, title);
  } catch {
    return null;
  }
  return id ? windowFrame(display, id) : null;
}

test("guided pointer and markers in a take", { timeout: 400000 }, async (t) => {
  const x = await startXvfb();
  const app = await startApp({
    display: x.display,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
  });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  const page = await app.page("lumivane://localhost/index.html");
  t.after(() => page.close());
  const run = (expression) => bounded(page.evaluate(expression));
  const call = (name, args) =>
    run(`window.__LUMIVANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
  await waitFor(() => run("!!window.__lumivaneApp"), { ...LONG, what: "boot" });
  await run("document.getElementById('splash').classList.add('splash--hidden')");

  // The guided pointer: its top-left corner 2 px up and left of the real pointer.
  assert.deepEqual(await call("set_guided_cursor_overlay_enabled", { enabled: true }), {
    ok: true,
    value: null,
  });
  for (const [px, py] of [
    [700, 500],
    [250, 300],
  ]) {
    xdo(x.display, "mousemove", String(px), String(py));
    await waitFor(
      () => {
        const f = frameOf(x.display, "^LumiVane Guided Cursor$");
        return f && f.x === px - 2 && f.y === py - 2 && f.width === 34 && f;
      },
      { ...LONG, what: `guided pointer at ${px - 2},${py - 2}` },
    );
  }
  assert.deepEqual(await call("set_guided_cursor_overlay_enabled", { enabled: false }), {
    ok: true,
    value: null,
  });
  await waitFor(() => !frameOf(x.display, "^LumiVane Guided Cursor$"), {
    ...LONG,
    what: "guided pointer gone",
  });

  // The pointer's marker record: over LumiVane's own window only, so the display is the
  // source.
  xdo(x.display, "mousemove", "900", "420");
  const point = await call("cursor_marker_position", {});
  assert.deepEqual(point.value, {
    cursorX: 900,
    cursorY: 420,
    monitorX: 0,
    monitorY: 0,
    monitorWidth: 1920,
    monitorHeight: 1080,
    sourceX: 0,
    sourceY: 0,
    sourceWidth: 1920,
    sourceHeight: 1080,
    radius: 64,
    color: "#1fcfc6",
  });

  // A take with the microphone; Ctrl+Z (the default marker shortcut) marks the pointer.
  await waitFor(
    async () => (await run("window.__lumivaneApp.state.tourShortcuts.marker")) === "Ctrl+Z",
    {
      ...LONG,
      what: "shortcuts loaded",
    },
  );
  await run("document.getElementById('microphone-toggle').click()");
  await run("document.getElementById('record-button').click()");
  await waitFor(() => run("window.__lumivaneApp.state.recording"), { ...LONG, what: "recording" });
  xdo(x.display, "key", "ctrl+z");
  await waitFor(
    () => run("window.__lumivaneApp.state.recordingTimeline.some((e) => e.type === 'marker')"),
    { ...LONG, what: "marker in the timeline" },
  );
  await run("document.getElementById('record-button').click()");
  await waitFor(() => run("window.__lumivaneApp.state.recordingUiState === 'saved'"), {
    ...LONG,
    what: "take saved",
  });

  const root = path.join(app.home, "Downloads", "LumiVane-Recordings");
  const folder = readdirSync(root).find((name) => name.startsWith("recording_"));
  const timeline = JSON.parse(readFileSync(path.join(root, folder, "timeline.json"), "utf8"));
  const shortcut = timeline.events.find((e) => e.type === "shortcut");
  assert.equal(shortcut.label, "Ctrl+Z");
  assert.deepEqual(shortcut.detail, { action: "marker" });
  const marker = timeline.events.find((e) => e.type === "marker");
  assert.ok(marker, JSON.stringify(timeline.events));
  assert.equal(marker.detail.x, 900 / 1920);
  assert.equal(marker.detail.y, 420 / 1080);
  assert.equal(marker.detail.color, "#1fcfc6");
  // The marker target covers the display; a primary click marks that spot, a right
  // click closes it without a marker.
  await run(`(() => {
    window.__marked = [];
    window.__LUMIVANE__.listen("tour-marker-added", (event) => window.__marked.push(event.payload));
  })()`);
  assert.deepEqual(await call("arm_tour_marker", {}), { ok: true, value: null });
  await waitFor(
    () => {
      const f = frameOf(x.display, "^LumiVane Marker Target$");
      return f && f.x === 0 && f.y === 0 && f.width === 1920 && f.height === 1080;
    },
    { ...LONG, what: "marker target over the display" },
  );
  // The page answers clicks once its script has run.
  const target = await waitFor(
    async () => (await app.targets()).find((t) => t.url.includes("tour-marker-target.html")),
    { ...LONG, what: "marker target page" },
  );
  const targetPage = await connectCdp(target.webSocketDebuggerUrl);
  await waitFor(() => bounded(targetPage.evaluate("document.readyState === 'complete'")), {
    ...LONG,
    what: "marker target loaded",
  });
  targetPage.close();
  xdo(x.display, "mousemove", "1500", "700");
  xdo(x.display, "click", "1");
  const marked = await waitFor(async () => (await run("window.__marked"))?.[0], {
    ...LONG,
    what: "marker from the target",
  });
  assert.equal(marked.cursorX, 1500);
  assert.equal(marked.cursorY, 700);
  assert.equal(marked.radius, 72);
  await waitFor(() => !frameOf(x.display, "^LumiVane Marker Target$"), {
    ...LONG,
    what: "marker target closed after the click",
  });
  assert.deepEqual(await call("arm_tour_marker", {}), { ok: true, value: null });
  await waitFor(() => frameOf(x.display, "^LumiVane Marker Target$"), {
    ...LONG,
    what: "marker target again",
  });
  const again = await waitFor(
    async () => (await app.targets()).find((t) => t.url.includes("tour-marker-target.html")),
    { ...LONG, what: "marker target page again" },
  );
  const againPage = await connectCdp(again.webSocketDebuggerUrl);
  await waitFor(() => bounded(againPage.evaluate("document.readyState === 'complete'")), {
    ...LONG,
    what: "marker target loaded again",
  });
  againPage.close();
  xdo(x.display, "click", "3");
  await waitFor(() => !frameOf(x.display, "^LumiVane Marker Target$"), {
    ...LONG,
    what: "marker target closed by a right click",
  });
  assert.equal(await run("window.__marked.length"), 1);
});
