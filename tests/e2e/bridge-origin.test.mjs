// The command bridge belongs to LumiVane's own pages. A window taken to another page (a
// file: page here) still gets the bridge's script, but its calls are refused and it hears
// no answers and no events.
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
    const { app, page } = await launchDesktop(t, { bootTimeout: 90000 });
    const dir = mkdtempSync(path.join(tmpdir(), "lumivane-origin-"));
    t.after(() => removeTree(dir));
    const foreign = path.join(dir, "page.html");
    writeFileSync(foreign, "<!doctype html><title>not LumiVane</title><p>file page</p>");

    // LumiVane's own page: a take to list, and the phone address with its token.
    const saved = await call(page, "save_recording", {
      fileName: "take.webm",
      data: [26, 69, 223, 163],
    });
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

    // Audio comes back as bytes (the system voice's WAV here), not an array of numbers.
    const audio = await page.evaluate(`window.__LUMIVANE__
      .invoke("synthesize_script_speech", { text: "Hello there.", voice: "apple:Samantha" })
      .then((r) => ({ bytes: r.data instanceof Uint8Array, size: r.data.length,
        head: String.fromCharCode(...Array.prototype.slice.call(r.data, 0, 4)) }))`);
    assert.equal(audio.bytes, true);
    assert.equal(audio.head, "RIFF");
    assert.ok(audio.size > 1000, String(audio.size));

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
      await float.evaluate(
        `window.__LUMIVANE__.emit("probe", { n: ${n}, token: ${JSON.stringify(token)} })`,
      );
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
      () =>
        page.evaluate(
          "location.protocol === 'file:' && document.title === 'not LumiVane' && !!window.__LUMIVANE__",
        ),
      { what: "file page with the bridge's script" },
    );
    await page.evaluate(LISTEN);
    for (const [name, args] of [
      ["remote_server_status", {}],
      ["list_audio_enhancement_items", {}],
      [
        "save_recording_metadata",
        { recordingPath: saved.value.path, metadata: { by: "file page" } },
      ],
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
    assert.ok(
      (await app.targets()).some((x) => x.url.startsWith("file:")),
      "window still open",
    );

    // Back on LumiVane's page, the same window answers again.
    await page.send("Page.navigate", { url: MAIN_PAGE });
    await waitFor(() => page.evaluate(BOOTED), { what: "main page again" });
    const again = await call(page, "remote_server_status");
    assert.equal(again.ok && again.value.url, status.url);
  },
);
