// On Linux the page names Linux's keys and words: the marker shortcut is Ctrl+Z wherever it
// is shown (its field, the stage's marker button, the tour's statuses) and no text on
// either stage speaks of a Mac or of Cmd (headless Chromium on Linux, with a stand-in
// desktop bridge so the desktop's controls show).
import test from "node:test";
import assert from "node:assert/strict";
import { desktopBridge, openFrontend } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const BRIDGE = desktopBridge();

// Every text a user can see: the rendered text of the page and the values of its fields.
const SHOWN = `(() => [
  document.body.innerText,
  ...[...document.querySelectorAll("input, textarea")]
    .filter((f) => f.getClientRects().length > 0 && f.type !== "checkbox" && f.type !== "range")
    .map((f) => f.value),
  ...[...document.querySelectorAll("[title]")].map((e) => e.title),
].join("\\n"))()`;

const MAC_WORDS = /\bCmd\b|⌘|\bMac\b|macOS|Command\+/;

test("keys and platform words follow Linux on both stages", { timeout: 120000 }, async (t) => {
  const { server, browser, page } = await openFrontend(t, { bridge: BRIDGE });
  await browser.goto(`${server.url}/index.html`);
  await page.evaluate("document.getElementById('splash-enter')?.click()");
  await waitFor(
    () => page.evaluate("document.getElementById('splash').classList.contains('splash--hidden')"),
    { what: "splash gone" },
  );
  const value = (expr) => page.evaluate(expr);

  await value(`window.__lumivaneApp.actions.setRecordingMode("stage")`);
  assert.equal(await value("document.getElementById('marker-button').textContent"), "Use Ctrl+Z");
  const stageText = await value(SHOWN);
  assert.doesNotMatch(stageText, MAC_WORDS, stageText.match(MAC_WORDS)?.[0]);

  await value(`window.__lumivaneApp.actions.setRecordingMode("tour")`);
  assert.equal(await value("document.getElementById('shortcut-marker').value"), "Ctrl+Z");
  // A marker typed the Mac way is kept and shown the Linux way.
  await value(`(() => {
    const field = document.getElementById("shortcut-marker");
    field.value = "Cmd+Shift+K";
    field.dispatchEvent(new Event("blur"));
  })()`);
  assert.equal(await value("document.getElementById('shortcut-marker').value"), "Ctrl+Shift+K");
  assert.equal(await value("window.__lumivaneApp.state.tourShortcuts.marker"), "Ctrl+Shift+K");
  const tourText = await value(SHOWN);
  assert.doesNotMatch(tourText, MAC_WORDS, tourText.match(MAC_WORDS)?.[0]);
});
