// The command bridge belongs to LumiVane's own pages. A window taken to another page (a
// file: page here) still gets the bridge's script, but its calls are refused, it hears no
// answers and no events, and a file dropped on a window never replaces the app's page.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchDesktop, MAIN_PAGE, BOOTED } from "./lib/launch.mjs";
import { bounded, connectCdp, removeTree, sleep, waitFor } from "./lib/desktop.mjs";

const REFUSED = "Only LumiVane's own pages can use its commands.";

// What a page's bridge makes of a call: its answer, or its refusal.
const call = (page, name, args = {}) =>
  page.evaluate(`window.__LUMIVANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);

// Records every `probe` event the page hears.
const LISTEN = `window.__heard = [];
  window.__LUMIVANE__.listen("probe", (e) => window.__heard.push(e.payload)).then(() => true)`;

test(
  "a file: page in a LumiVane window gets no answers and no events from the bridge",
  { timeout: 240000 },
  async (t) => {
    const { app, page } = await launchDesktop(t);
    const dir = mkdtempSync(path.join(tmpdir(), "lumivane-origin-"));
    t.after(() => removeTree(dir));
    const foreign = path.join(dir, "page.html");
    writeFileSync(foreign, "<!doctype html><title>not LumiVane</title><p>file page</p>");

    // LumiVane's own page: a take to list, and the phone address with its token.
    const saved = await call(page, "save_recording", { fileName: "take.webm", data: [26, 69, 223, 163] });
    assert.ok(saved.ok, JSON.stringify(saved));
    const status = await waitFor(
      async () => {
        const r = await call(page, "remote_server_status");
        return r.ok && r.value.running && r.value;
      },
      { what: "phone server" },
    );
    const token = status.url.match(/\/r\/([A-Za-z0-9_-]{32})\//)[1];
    const takes = await call(page, "list_audio_enhancement_items");
    assert.ok(takes.ok && JSON.stringify(takes.value).includes(path.dirname(saved.value.path)));

    // A second own window, to send events to every window.
    assert.ok((await call(page, "open_floating_prompt", {})).ok);
    const floatTarget = await waitFor(
      async () => (await app.targets()).find((x) => x.url.includes("floating-prompt.html")),
      { what: "floating prompt window", timeout: 60000 },
    );
    const float = await connectCdp(floatTarget.webSocketDebuggerUrl);
    t.after(() => float.close());
    await waitFor(() => float.evaluate("!!window.__LUMIVANE__"), { what: "floating prompt page" });
    await float.evaluate(LISTEN);
    // Sends a probe to every window and waits until the sender heard its own.
    let probes = 0;
    const broadcast = async () => {
      const n = ++probes;
      await float.evaluate(`window.__LUMIVANE__.emit("probe", { n: ${n}, token: ${JSON.stringify(token)} })`);
      await waitFor(() => float.evaluate(`window.__heard.some((p) => p.n === ${n})`), {
        what: `probe ${n} back at its sender`,
      });
    };
    await page.evaluate(LISTEN);
    await broadcast();
    await waitFor(() => page.evaluate("window.__heard.length === 1"), { what: "own page hears" });

    // The main window taken to a file: page.
    await page.send("Page.navigate", { url: `file://${foreign}` });
    await waitFor(
      () => page.evaluate("location.protocol === 'file:' && document.title === 'not LumiVane' && !!window.__LUMIVANE__"),
      { what: "file page with the bridge's script" },
    );
    await page.evaluate(LISTEN);
    for (const [name, args] of [
      ["remote_server_status", {}],
      ["list_audio_enhancement_items", {}],
      ["save_recording_metadata", { recordingPath: saved.value.path, metadata: { by: "file page" } }],
    ]) {
      const r = await bounded(call(page, name, args));
      assert.deepEqual(r, { ok: false, error: REFUSED }, name);
    }
    // Its own events go nowhere, and those of LumiVane's pages do not reach it.
    await page.evaluate(`window.__LUMIVANE__.emit("probe", { n: 100 })`);
    await broadcast();
    await sleep(500);
    assert.deepEqual(await page.evaluate("window.__heard"), []);
    assert.ok(!(await float.evaluate("window.__heard.some((p) => p.n === 100)")));
    // Closing the window is refused as well.
    await page.evaluate(`window.__LUMIVANE__.window.close()`);
    await sleep(500);
    assert.ok((await app.targets()).some((x) => x.url.startsWith("file:")), "window still open");

    // Back on LumiVane's page, the same window answers again.
    await page.send("Page.navigate", { url: MAIN_PAGE });
    await waitFor(() => page.evaluate(BOOTED), { what: "main page again" });
    const again = await call(page, "remote_server_status");
    assert.equal(again.ok && again.value.url, status.url);
  },
);

test("a file dropped on a LumiVane window does not replace its page", { timeout: 240000 }, async (t) => {
  const { app, page } = await launchDesktop(t);
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-drop-"));
  t.after(() => removeTree(dir));
  const dropped = path.join(dir, "dropped.html");
  writeFileSync(dropped, "<!doctype html><title>dropped</title><p>dropped page</p>");

  await page.send("Page.enable");
  const navigations = [];
  page.on("Page.frameRequestedNavigation", (p) => navigations.push(p.url));
  page.on("Page.frameStartedLoading", () => navigations.push("started"));
  // The page marks itself, and sees the drag arrive.
  await page.evaluate(`window.__dropProbe = { over: 0 };
    window.addEventListener("dragover", () => window.__dropProbe.over++, true); true`);

  // A spot with nothing of the page's own under it: the splash is gone, the stage's middle.
  const at = await page.evaluate(`(() => {
    const r = document.documentElement.getBoundingClientRect();
    return { x: Math.round(r.width / 2), y: Math.round(r.height - 20) };
  })()`);
  for (const [data, what] of [
    [{ items: [], files: [dropped], dragOperationsMask: 1 }, "file"],
    [{ items: [{ mimeType: "text/uri-list", data: `file://${dropped}` }], dragOperationsMask: 1 }, "file link"],
  ]) {
    const before = await page.evaluate("window.__dropProbe.over");
    for (const type of ["dragEnter", "dragOver", "drop"])
      await page.send("Input.dispatchDragEvent", { type, x: at.x, y: at.y, data });
    await waitFor(() => page.evaluate(`window.__dropProbe.over > ${before}`), { what: `${what} dragged over` });
    // A drop that navigates starts at once, in the same step as the drop.
    await sleep(1500);
    assert.deepEqual(navigations, [], `${what}: the window navigated`);
    assert.equal(await page.evaluate("location.href"), MAIN_PAGE, what);
  }
  assert.ok(!(await app.targets()).some((x) => x.url.startsWith("file:")));
  assert.equal(await page.evaluate("document.title === 'dropped' || !window.__dropProbe"), false);
});
