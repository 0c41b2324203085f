// The last setup comes back after a restart of the real app: script, notes, deck, pace,
// text size and the stage's switches, and the phone address of the last run (same port
// and token), so a phone page opened before the restart answers after it. A damaged kept
// state never stops the app from starting. Run bare and under openbox; the app runs with
// LUMIVANE_REMOTE_LOOPBACK.
import test from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { makePdf } from "./lib/pdf.mjs";
import { findWindow, removeTree, sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const dataDir = (home) => path.join(home, ".local", "share", "LumiVane");

async function choose(desk, selector, file) {
  const { root } = await desk.send("DOM.getDocument", {});
  const { nodeId } = await desk.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  await desk.send("DOM.setFileInputFiles", { nodeId, files: [file] });
}

// Sets a range input as a user's drag does (its input event).
const slide = (desk, id, value) =>
  desk.evaluate(`(() => {
    const input = document.getElementById(${JSON.stringify(id)});
    input.value = ${JSON.stringify(String(value))};
    input.dispatchEvent(new Event("input", { bubbles: true }));
  })()`);

const SHOWN = `(() => {
  const s = window.__lumivaneApp.state;
  const checked = (id) => document.getElementById(id)?.checked;
  return {
    script: document.getElementById("script-text").value,
    scriptStatus: document.getElementById("script-status").textContent,
    pages: s.pages.length,
    notes: s.rawNotesPages,
    deckName: document.getElementById("deck-name").textContent,
    deckSlides: s.deckSlideCount,
    wpm: s.wpm,
    pace: document.getElementById("pace-value").textContent,
    textSize: document.getElementById("prompt-text-size-value").textContent,
    mirror: checked("toggle-mirror"),
    glass: checked("toggle-glass"),
    autoAdvance: checked("toggle-auto-advance"),
    countdown: checked("toggle-countdown"),
    hover: checked("toggle-hover-pause"),
  };
})()`;

// Quits the way a user does (Ctrl+Q in the focused window). Should the key not reach the
// window, the app is ended as a session's logout ends it (SIGTERM): what is kept was
// written as it changed, not at quit.
async function quit(t, display, app) {
  try {
    const id = findWindow(display, "LumiVane");
    if (id) xdo(display, "windowfocus", "--sync", id);
    xdo(display, "key", "--clearmodifiers", "ctrl+q");
  } catch (error) {
    t.diagnostic(`Ctrl+Q could not be sent: ${error.message}`);
  }
  const ended = await Promise.race([app.exited.then(() => true), sleep(15000).then(() => false)]);
  if (!ended) {
    t.diagnostic("the app did not quit on Ctrl+Q; ending it with SIGTERM");
    await app.stop();
  }
}

for (const windowManager of [null, "openbox"]) {
  const where = windowManager ? "under openbox" : "on bare Xvfb";
  test(
    `the last setup and the phone address come back after a restart ${where}`,
    {
      timeout: 420000,
    },
    async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), "lumivane-kept-e2e-"));
      const files = mkdtempSync(path.join(tmpdir(), "lumivane-kept-files-"));
      t.after(() => {
        removeTree(home);
        removeTree(files);
      });
      const script = path.join(files, "talk.txt");
      writeFileSync(script, "SLIDE 1: Welcome\nHello and welcome\n\nSLIDE 2: Plan\nThe plan\n");
      const notes = path.join(files, "notes.txt");
      writeFileSync(notes, "First slide note\n\nSecond slide note\n\nThird slide note\n");
      const deck = path.join(files, "launch.pdf");
      writeFileSync(
        deck,
        makePdf([
          [1, 0, 0],
          [0, 1, 0],
          [0, 0, 1],
        ]),
      );

      const first = await launchDesktop(t, { home, windowManager });
      const desk = first.page;
      const status = await desk.evaluate("window.__LUMIVANE__.invoke('remote_server_status', {})");
      assert.equal(status.running, true, status.message);
      await waitFor(() => desk.evaluate("!!window.__lumivaneApp.state.remoteServerUrl"), {
        what: "server address",
      });
      await choose(desk, "#deck-file", deck);
      await waitFor(
        () =>
          desk.evaluate(
            "document.getElementById('deck-status').textContent.startsWith('launch.pdf converted to 3')",
          ),
        { what: "deck converted", timeout: 90000 },
      );
      await choose(desk, "#script-file", script);
      await waitFor(() => desk.evaluate("window.__lumivaneApp.state.rawScriptPages.length === 2"), {
        what: "script loaded",
      });
      await choose(desk, "#notes-file", notes);
      await waitFor(() => desk.evaluate("window.__lumivaneApp.state.rawNotesPages.length === 3"), {
        what: "notes loaded",
      });
      // An edit in the script box is part of the script that is kept.
      await desk.evaluate(`(() => {
      const box = document.getElementById("script-text");
      box.value = box.value.replace("The plan", "The plan, edited");
      box.dispatchEvent(new Event("input", { bubbles: true }));
    })()`);
      await slide(desk, "pace-slider", 180);
      await slide(desk, "prompt-text-size", 150);
      await desk.evaluate(`(() => {
      for (const id of ["toggle-mirror", "toggle-glass", "toggle-auto-advance", "toggle-countdown"])
        document.getElementById(id).click();
    })()`);
      const before = await desk.evaluate(SHOWN);
      assert.equal(before.wpm, 180);
      assert.equal(before.textSize, "150%");
      assert.match(before.script, /The plan, edited/);
      assert.deepEqual(
        [before.mirror, before.glass, before.autoAdvance, before.countdown],
        [true, false, false, true],
      );

      // A phone opens its page (and its state and a slide) before the restart.
      const phoneUrl = status.url;
      const phonePage = await fetch(phoneUrl);
      assert.equal(phonePage.status, 200);
      const slideBefore = Buffer.from(
        await (await fetch(new URL("slide/2.png", phoneUrl))).arrayBuffer(),
      );

      const phoneBefore = await waitFor(
        async () => {
          const s = await (await fetch(new URL("state", phoneUrl))).json();
          return s.wpm === 180 && s.pages?.length === 3 ? s : null;
        },
        { what: "phone state before the restart" },
      );
      // The setup is written as it changes: wait until the last change is on disk.
      const sessionFile = path.join(dataDir(home), "session.json");
      await waitFor(
        () => {
          if (!existsSync(sessionFile)) return false;
          const kept = JSON.parse(readFileSync(sessionFile, "utf8"));
          return kept.wpm === 180 && kept.textScale === 1.5 && kept.toggles?.countdown === true;
        },
        { what: "setup kept" },
      );
      const linkFile = path.join(dataDir(home), "phone-link.json");
      assert.equal(statSync(linkFile).mode & 0o777, 0o600);
      assert.equal(statSync(sessionFile).mode & 0o777, 0o600);
      assert.equal(statSync(dataDir(home)).mode & 0o777, 0o700);
      const token = new URL(phoneUrl).pathname.split("/")[2];
      assert.ok(!first.app.logs.join("").includes(token), "the token reached the log");

      await quit(t, first.display, first.app);

      const second = await launchDesktop(t, { home, windowManager });
      const again = second.page;
      await waitFor(() => again.evaluate("window.__lumivaneApp.state.wpm === 180"), {
        what: "setup restored",
      });
      await waitFor(() => again.evaluate("window.__lumivaneApp.state.deckSlideCount === 3"), {
        what: "deck restored",
      });
      const after = await again.evaluate(SHOWN);
      assert.deepEqual(after, before);
      // The deck's pictures are there on the desktop.
      const picture = await waitFor(
        () =>
          again.evaluate(`(() => {
          const img = document.getElementById("deck-image");
          return img.complete && img.naturalWidth > 0 ? img.getAttribute("src") : null;
        })()`),
        { what: "slide picture" },
      );
      assert.match(picture, /\/slide\/\d\.png/);

      // The same phone address answers, with the same deck and the restored script.
      const statusAfter = await again.evaluate(
        "window.__LUMIVANE__.invoke('remote_server_status', {})",
      );
      assert.equal(statusAfter.url, phoneUrl);
      assert.equal((await fetch(phoneUrl)).status, 200);
      const slideAfter = Buffer.from(
        await (await fetch(new URL("slide/2.png", phoneUrl))).arrayBuffer(),
      );
      assert.ok(slideAfter.equals(slideBefore), "slide 2 differs after the restart");
      const phoneState = await waitFor(
        async () => {
          const s = await (await fetch(new URL("state", phoneUrl))).json();
          return s.slideCount === 3 && s.wpm === 180 && s.pages?.length === 3 ? s : null;
        },
        { what: "phone state" },
      );
      assert.equal(phoneState.deckLoaded, true);
      assert.deepEqual(phoneState.pages, phoneBefore.pages, "the phone has the restored script");

      // "New phone link" replaces the address: the old one is refused from then on, and the
      // new one is what the next start keeps.
      await again.evaluate("document.getElementById('new-phone-link').click()");
      const renewed = await waitFor(
        async () => {
          const s = await again.evaluate("window.__LUMIVANE__.invoke('remote_server_status', {})");
          return s.url !== phoneUrl ? s : null;
        },
        { what: "new link" },
      );
      assert.equal(new URL(renewed.url).port, new URL(phoneUrl).port);
      assert.equal((await fetch(new URL("state", phoneUrl))).status, 401);
      assert.equal((await fetch(new URL("state", renewed.url))).status, 200);
      await waitFor(
        () =>
          again.evaluate(
            `document.querySelector('#remote-panel .remote__url')?.getAttribute('href') === ${JSON.stringify(renewed.url)}`,
          ),
        { what: "panel shows the new address" },
      );
      assert.equal(
        JSON.parse(readFileSync(linkFile, "utf8")).token,
        new URL(renewed.url).pathname.split("/")[2],
      );
    },
  );
}

test("a damaged kept state never stops the app from starting", { timeout: 240000 }, async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), "lumivane-kept-bad-"));
  t.after(() => removeTree(home));
  const dir = dataDir(home);
  mkdirSync(path.join(dir, "deck"), { recursive: true });
  writeFileSync(path.join(dir, "session.json"), '{"wpm": 180, "script": {"te');
  writeFileSync(path.join(dir, "phone-link.json"), "\u0000\u0001 not json");
  writeFileSync(path.join(dir, "deck", "deck.json"), '{"fileName": "gone.pdf", "slideCount": 4}');

  const { app, page } = await launchDesktop(t, { home });
  const status = await page.evaluate("window.__LUMIVANE__.invoke('remote_server_status', {})");
  assert.equal(status.running, true, status.message);
  // As a first start: the default pace, no script, no deck.
  await sleep(1500);
  const shown = await page.evaluate(
    "({ wpm: window.__lumivaneApp.state.wpm, pages: window.__lumivaneApp.state.rawScriptPages.length, deck: window.__lumivaneApp.state.deckSlideCount })",
  );
  assert.deepEqual(shown, { wpm: 145, pages: 0, deck: 0 });
  // The log says what was wrong, and the damaged files are kept aside.
  const log = app.logs.join("");
  assert.match(log, /session\.json is not readable .*kept as .*session\.json\.unreadable-1/);
  assert.match(log, /phone-link\.json is not readable/);
  assert.match(log, /The kept deck gone\.pdf is missing slide 1/);
  assert.equal(
    readFileSync(path.join(dir, "session.json.unreadable-1"), "utf8"),
    '{"wpm": 180, "script": {"te',
  );
  // A new link was made and kept.
  const link = JSON.parse(readFileSync(path.join(dir, "phone-link.json"), "utf8"));
  assert.equal(link.token, new URL(status.url).pathname.split("/")[2]);
});
