import test from "node:test";
import assert from "node:assert/strict";
import { launchDesktop } from "./lib/launch.mjs";
import { findWindow, windowGeometry, xdo, waitFor, sleep } from "./lib/desktop.mjs";

test(
  "the desktop app boots, answers commands, and delivers menu events",
  { timeout: 240000 },
  async (t) => {
    const { x, app, page } = await launchDesktop(t);
    const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "main window" });
    assert.deepEqual(windowGeometry(x.display, win), { width: 1360, height: 860 });

    // The splash goes away by itself after 1.8 s, and not before.
    const hiddenAt = await waitFor(
      () =>
        page.evaluate(
          "document.getElementById('splash').classList.contains('splash--hidden') && performance.now()",
        ),
      { what: "splash hidden" },
    );
    assert.ok(hiddenAt >= 1800, `splash hidden at ${hiddenAt} ms`);
    assert.equal(await page.evaluate("window.__LUMIVANE__.label"), "main");
    assert.equal(
      await page.evaluate("document.getElementById('bridge-status').textContent"),
      "Desktop app",
    );

    const call = (name, args) =>
      page.evaluate(`window.__LUMIVANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
    assert.deepEqual(await call("nope", {}), { ok: false, error: "command nope not found" });
    const bad = await call("update_remote_prompt_state", {
      pages: [],
      notes: [],
      titles: [],
      cues: [],
      pageIndex: -1,
      wpm: 145,
      scrollSeconds: 0,
      autoScroll: false,
    });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /^invalid args `pageIndex` for command `update_remote_prompt_state`/);
    // Bad input never takes the process down.
    for (const [name, args] of [
      ["", {}],
      ["update_remote_prompt_state", [1, 2]],
      ["update_remote_prompt_state", null],
    ]) {
      assert.equal((await call(name, args)).ok, false);
    }

    // Byte arguments keep their shape whatever form they travel in: a JSON array, a small
    // Uint8Array (Base64 text made in script), a middling one (encoded by the engine) and a
    // large one (sent ahead in slices).
    const saved = await page.evaluate(`(async () => {
    const make = (n) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 31 + 7) & 255; return b; };
    const out = [];
    for (const data of [Array.from(make(300)), make(300), make(200 * 1024 + 1), make(9 * 1024 * 1024 + 5)]) {
      const r = await window.__LUMIVANE__.invoke("save_recording", { fileName: "bytes.webm", data });
      out.push(r.path);
    }
    return out;
  })()`);
    const { readFileSync } = await import("node:fs");
    const expected = (n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 31 + 7) & 255));
    assert.ok(readFileSync(saved[0]).equals(expected(300)));
    assert.ok(readFileSync(saved[1]).equals(expected(300)));
    assert.ok(readFileSync(saved[2]).equals(expected(200 * 1024 + 1)));
    assert.ok(readFileSync(saved[3]).equals(expected(9 * 1024 * 1024 + 5)));
    assert.equal(new Set(saved).size, 4);
    // The large one was spooled into the recordings folder and moved: nothing is left beside the takes.
    const { readdirSync } = await import("node:fs");
    const { dirname } = await import("node:path");
    assert.deepEqual(
      readdirSync(dirname(dirname(saved[3]))).filter((f) => !f.startsWith("recording_")),
      [],
    );

    await page.screenshot("e2e-main-window.png");

    // Each menu item, by its accelerator, reaches this window's page.
    await page.evaluate(`window.__menuEvents = [];
    for (const name of ["lumivane://set-mode", "lumivane://open-settings", "lumivane://open-enhance-audio"])
      window.__LUMIVANE__.listen(name, (e) => window.__menuEvents.push([e.event, e.payload]));`);
    xdo(x.display, "windowfocus", "--sync", win);
    for (const key of ["ctrl+2", "ctrl+1", "ctrl+comma", "Escape", "ctrl+3"]) {
      xdo(x.display, "key", key);
      await sleep(250);
    }
    const events = await waitFor(
      async () => {
        const e = await page.evaluate("window.__menuEvents");
        return e.length >= 4 && e;
      },
      { what: "menu events" },
    );
    assert.deepEqual(events, [
      ["lumivane://set-mode", "tour"],
      ["lumivane://set-mode", "stage"],
      ["lumivane://open-settings", null],
      ["lumivane://open-enhance-audio", null],
    ]);
    assert.equal(await page.evaluate("document.getElementById('studio-surface').hidden"), false);
    assert.equal(app.proc.exitCode, null, "the app is still running");
  },
);

test("without a display the app says why it cannot start", async () => {
  const { spawnSync } = await import("node:child_process");
  const { BIN } = await import("./lib/desktop.mjs");
  const r = spawnSync(BIN, [], {
    env: { ...process.env, DISPLAY: "", QT_QPA_PLATFORM: "" },
    encoding: "utf8",
  });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /failed to initialize LumiVane native system engine/);
  const cli = spawnSync(BIN, ["--invoke", "nope", "{}"], {
    env: { ...process.env, DISPLAY: "" },
    encoding: "utf8",
  });
  assert.equal(cli.status, 1);
  assert.equal(cli.stderr, "command nope not found\n");
});

test(
  "the development option loads the frontend from the loopback development server",
  { timeout: 240000 },
  async (t) => {
    const { serveFrontend } = await import("./lib/browser.mjs");
    const dev = await serveFrontend(async () => false, 5173);
    t.after(() => dev.close());
    const { page } = await launchDesktop(t, {
      args: ["--dev"],
      page: "http://127.0.0.1:5173/index.html",
      boot: "!!window.__lumivaneApp",
    });
    // The bridge is there for the development page too.
    assert.deepEqual(
      await page.evaluate(`window.__LUMIVANE__.invoke("nope", {}).then(() => "", (e) => e)`),
      "command nope not found",
    );
  },
);

test("quitting stops the app's own threads and ends it cleanly", { timeout: 240000 }, async (t) => {
  const { x, app, page } = await launchDesktop(t);
  const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "main window" });
  const call = (name, args) =>
    page.evaluate(`window.__LUMIVANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
  // The phone server and discovery run from setup; the guided pointer's follower and a
  // take being written are started here, so that all of them are running at the quit.
  const status = await waitFor(
    async () => {
      const r = await call("remote_server_status", {});
      return r.ok && r.value.running && r.value;
    },
    { what: "phone server running" },
  );
  assert.ok(status.url.startsWith("http://127.0.0.1:"), status.url);
  assert.deepEqual(await call("set_guided_cursor_overlay_enabled", { enabled: true }), {
    ok: true,
    value: null,
  });
  const take = await call("begin_recording_stream", { fileName: "quit.webm", metadata: {} });
  assert.ok(take.ok, JSON.stringify(take));

  xdo(x.display, "windowfocus", "--sync", win);
  xdo(x.display, "key", "ctrl+q");
  const ended = await Promise.race([app.exited, sleep(20000).then(() => null)]);
  assert.deepEqual(ended, { code: 0, signal: null }, app.logs.join("").slice(-2000));
});
