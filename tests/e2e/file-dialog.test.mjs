// The real app's file dialog, on bare Xvfb and under openbox: the deck's Load PDF opens
// it in the home folder (not the folder the program was started from), then in the
// folder the last file came from; a text file named .pdf chosen there says it is not a
// PDF. Files are chosen by typing their names, relative to the folder the dialog shows.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { findWindow, removeTree, sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { makePdf } from "./lib/pdf.mjs";

for (const windowManager of [null, "openbox"]) {
  test(
    `Load PDF's dialog opens at home, then in the last folder used (${windowManager ?? "no window manager"})`,
    { timeout: 300000 },
    async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-dialog-"));
      writeFileSync(path.join(home, "notes.pdf"), "These are my notes, not a PDF.\n");
      mkdirSync(path.join(home, "Decks"));
      writeFileSync(
        path.join(home, "Decks", "first.pdf"),
        makePdf([
          [1, 0, 0],
          [0, 1, 0],
        ]),
      );
      writeFileSync(
        path.join(home, "Decks", "second.pdf"),
        makePdf([
          [0, 0, 1],
          [1, 1, 0],
          [0, 1, 1],
        ]),
      );
      const { x, page } = await launchDesktop(t, { home, windowManager });
      // (after the app has stopped: its hooks run first)
      t.after(() => removeTree(home));
      await waitFor(() => page.evaluate("!!window.__lumivaneApp.state.remoteServerUrl"), {
        what: "phone server address",
      });
      await waitFor(
        () =>
          page.evaluate("document.getElementById('splash').classList.contains('splash--hidden')"),
        { what: "splash gone" },
      );
      const main = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
      const deckStatus = () => page.evaluate("document.getElementById('deck-status').textContent");
      const visible = () =>
        xdo(x.display, "search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean);

      // Opens the dialog as a click would, types the name and presses Return.
      const choose = async (typed) => {
        const before = new Set(visible());
        await page.send("Runtime.evaluate", {
          expression: "document.getElementById('load-pdf').click()",
          userGesture: true,
        });
        const dialog = await waitFor(() => visible().find((id) => !before.has(id) && id !== main), {
          what: "file dialog",
        });
        xdo(x.display, "windowfocus", "--sync", dialog);
        await sleep(300);
        xdo(x.display, "type", "--delay", "40", typed);
        await sleep(200);
        xdo(x.display, "key", "Return");
        await waitFor(() => !visible().includes(dialog), { what: `dialog closed for ${typed}` });
      };

      await choose("notes.pdf");
      await waitFor(async () => (await deckStatus()).includes("notes.pdf was not loaded"), {
        what: "notes.pdf refused",
        timeout: 60000,
      });
      assert.equal(
        await deckStatus(),
        "PDF conversion failed: Error: The file is not a PDF.\nnotes.pdf was not loaded.",
      );

      await choose(path.join("Decks", "first.pdf"));
      await waitFor(() => page.evaluate("window.__lumivaneApp.state.deckSlideCount === 2"), {
        what: "first deck",
        timeout: 60000,
      });
      // The next dialog starts in Decks: the bare name is found there.
      await choose("second.pdf");
      await waitFor(() => page.evaluate("window.__lumivaneApp.state.deckSlideCount === 3"), {
        what: "second deck from the last folder",
        timeout: 60000,
      });
      assert.equal(await page.evaluate("window.__lumivaneApp.state.deckName"), "second.pdf");
    },
  );
}
