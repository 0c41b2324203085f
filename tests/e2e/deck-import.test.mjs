// Deck import in the real app: a file that does not convert leaves the loaded deck in
// place on the desktop and on the phone server, and says so; the next script load is
// mapped onto the deck that is really loaded. The app runs with LUMIVANE_REMOTE_LOOPBACK.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { makePdf } from "./lib/pdf.mjs";
import { sleep, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

test("a failed deck import keeps the previous deck", { timeout: 180000 }, async (t) => {
  const { app, page: desk } = await launchDesktop(t, { page: "index.html" });
  const status = await desk.evaluate("window.__LUMIVANE__.invoke('remote_server_status', {})");
  assert.equal(status.running, true, status.message);
  await waitFor(() => desk.evaluate("!!window.__lumivaneApp.state.remoteServerUrl"), {
    what: "server address",
  });

  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-deck-e2e-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const good = path.join(dir, "good.pdf");
  writeFileSync(
    good,
    makePdf([
      [1, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
    ]),
  );
  const notes = path.join(dir, "notes.pdf");
  writeFileSync(notes, "These are my notes, not a PDF.\n");
  const script = path.join(dir, "talk.txt");
  writeFileSync(script, "SLIDE 1: One\nFirst\n\nSLIDE 2: Two\nSecond\n");

  const { root } = await desk.send("DOM.getDocument", {});
  const choose = async (selector, file) => {
    const { nodeId } = await desk.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    await desk.send("DOM.setFileInputFiles", { nodeId, files: [file] });
  };
  const deckStatus = () => desk.evaluate("document.getElementById('deck-status').textContent");

  await choose("#deck-file", good);
  await waitFor(
    async () =>
      (await deckStatus()) === "good.pdf converted to 3 slide images for LumiVane and phone/DeX.",
    { what: "good deck", timeout: 60000 },
  );

  await choose("#deck-file", notes);
  await waitFor(
    () => desk.evaluate("document.getElementById('deck-status').classList.contains('is-error')"),
    { what: "refused deck", timeout: 60000 },
  );
  assert.equal(
    await deckStatus(),
    "PDF conversion failed: Error: The file is not a PDF.\n" +
      "notes.pdf was not loaded. good.pdf is still loaded.",
  );
  // Several state pulls later the desktop still shows the deck that is loaded, under its name.
  await sleep(2500);
  const shown = await desk.evaluate(`({
    name: document.getElementById('deck-name').textContent,
    count: window.__lumivaneApp.state.deckSlideCount,
    src: document.getElementById('deck-image').getAttribute('src'),
  })`);
  assert.equal(shown.name, "good.pdf");
  assert.equal(shown.count, 3);
  assert.match(shown.src ?? "", /\/slide\/1\.png\?v=1$/);
  // The phone is still served the good deck.
  const phone = await (await fetch(new URL("state", status.url))).json();
  assert.equal(phone.deckLoaded, true);
  assert.equal(phone.slideCount, 3);

  // The next script load is mapped onto the deck that is loaded.
  await choose("#script-file", script);
  await waitFor(
    () =>
      desk.evaluate(
        "document.getElementById('script-status').textContent === 'talk.txt loaded with 2 script slides mapped to 3 deck slides.'",
      ),
    { what: "script mapped" },
  );
  await desk.screenshot("e2e-deck-import-refused.png");
  assert.equal(app.proc.exitCode, null, "the app is still running");
});
