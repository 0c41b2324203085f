// The studio as a place of its own, in the real app, on a take the app records itself
// (a slide change and a marker in its timeline), under openbox and on a bare X server:
// Show Recordings opens the studio's library on the take, named by when it was recorded
// and how long it lasts; while the studio is open the stage's keys (the arrows, space, f
// and a system-wide Ctrl+Right set as the next-cue key) leave the slides alone, and they
// turn them again once it is closed; Play Take plays; the segment headings name the
// marker and the slide change in plain words; Revise through a loopback speech service
// replaces the script the user typed, and Previous Version brings it back in both
// editors, the side editor's Save writing that same text.
//
// The narration key lives in the login keyring, so the test runs itself again inside a
// private keyring session (tests/fixtures/bin/with-keyring).
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { findWindow, removeTree, sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { insideKeyring, rerunInsideKeyring } from "./lib/keyring.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { startSpeechService } from "./lib/speech-service.mjs";

const SELF = fileURLToPath(import.meta.url);
const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";
const DECK = [1, 2, 3, 4, 5, 6]
  .map((n) => `SLIDE ${n}: Part ${n}\nThis is what slide ${n} says, in a few plain words.`)
  .join("\n");
const TYPED = "Welcome to the tour.\n\nHere is the chart I typed myself.\n\nThat is all.";
const SERVICE_WORDS = ["The service opens.", "The service points.", "The service closes."];

if (!insideKeyring()) {
  rerunInsideKeyring("studio place (inside a private keyring)", SELF, 900000);
} else {
  for (const windowManager of ["openbox", null]) {
    test(
      `the studio owns the keyboard, plays, labels takes and keeps the typed script (${windowManager ?? "bare Xvfb"})`,
      { timeout: 420000 },
      (t) => studioPlace(t, windowManager),
    );
  }
}

async function studioPlace(t, windowManager) {
  const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-place-"));
  const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-place-work-"));
  // The revision's answer, filled in once the take's own segments are known.
  const revised = [];
  const service = await startSpeechService({ transcript: "", segments: revised, clipDir: work });
  const { x, page } = await launchDesktop(t, {
    home,
    windowManager,
    env: { LUMIVANE_OPENAI_BASE_URL: service.url, QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    bootTimeout: 180000,
  });
  t.after(() => {
    service.close();
    removeTree(home);
    rmSync(work, { recursive: true, force: true });
  });
  const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
  const until = (fn, what, ...args) =>
    waitFor(() => evaluate(fn, ...args), { what, timeout: 120000, interval: 200 });
  const click = (id) => evaluate((i) => document.getElementById(i).click(), id);
  const value = (id) => evaluate((i) => document.getElementById(i).value, id);
  const text = (id) => evaluate((i) => document.getElementById(i).textContent, id);
  const pageIndex = () => evaluate(() => window.__lumivaneApp.state.pageIndex);
  const studioOpen = () => evaluate(() => !document.getElementById("studio-surface").hidden);

  await evaluate(() => document.getElementById("splash-enter")?.click());
  await evaluate(() =>
    window.__LUMIVANE__.invoke("save_openai_api_key", { apiKey: "sk-e2e-place-0123456789" }),
  );
  await evaluate((deck) => {
    const area = document.getElementById("script-text");
    area.value = deck;
    area.dispatchEvent(new Event("input"));
  }, DECK);
  await until(() => window.__lumivaneApp.state.pages.length === 6, "six slides loaded");

  const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
  const press = async (key) => {
    xdo(x.display, "windowfocus", "--sync", win);
    await sleep(200);
    xdo(x.display, "key", key);
  };
  // A press the busy desktop dropped is pressed again until the page shows its effect.
  const pressUntil = async (key, fn, what, ...args) => {
    for (let attempt = 0; ; attempt++) {
      await press(key);
      try {
        return await waitFor(() => evaluate(fn, ...args), { what, timeout: 8000 });
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  };
  // The next-cue key with a modifier is taken system-wide.
  await evaluate(() => {
    const field = document.getElementById("shortcut-next");
    field.focus();
    field.value = "Ctrl+Right";
    field.blur();
  });
  await until(() => window.__lumivaneApp.state.tourShortcuts.next === "Ctrl+Right", "next key");
  await pressUntil("ctrl+Right", () => window.__lumivaneApp.state.pageIndex >= 1, "Ctrl+Right");

  // A take of about five seconds with the (fake) microphone: a slide change, then the
  // marker shortcut.
  await evaluate(() => {
    document.getElementById("microphone-toggle").checked = true;
  });
  await click("record-button");
  await until(() => window.__lumivaneApp.state.recording, "recording");
  await sleep(1500);
  await click("next-slide");
  await sleep(1500);
  const marked = () =>
    window.__lumivaneApp.state.recordingTimeline.some((e) => e.detail?.action === "marker");
  await pressUntil("ctrl+z", marked, "marker in the timeline");
  await sleep(1500);
  await click("record-button");
  await until(
    () =>
      window.__lumivaneApp.state.recordingUiState === "saved" &&
      Boolean(window.__lumivaneApp.state.lastSeekableRecording),
    "take saved",
  );
  const video = await evaluate(() => window.__lumivaneApp.state.lastSeekableRecording);
  const timeline = JSON.parse(
    readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"),
  );

  // Show Recordings opens the studio's own library on the take.
  await until(() => !document.getElementById("show-recordings").hidden, "Show Recordings");
  await click("show-recordings");
  await until(
    () => document.querySelectorAll("#studio-list .studio-recording").length === 1,
    "listed",
  );
  assert.equal(await studioOpen(), true);
  const started = new Date(timeline.startedAtEpochMs);
  const two = (n) => String(n).padStart(2, "0");
  const seconds = Math.round(timeline.durationMs / 1000);
  assert.ok(seconds >= 4, `take of ${timeline.durationMs} ms`);
  const month = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split(" ")[started.getMonth()];
  assert.equal(
    await text("studio-item-title"),
    `${started.getDate()} ${month} ${started.getFullYear()}, ` +
      `${two(started.getHours())}:${two(started.getMinutes())} · 0:${two(seconds)}`,
  );

  // The stage's keys do nothing behind the studio: the slide stays where it is.
  const before = await pageIndex();
  for (const key of ["Right", "space", "ctrl+Right", "f"]) await press(key);
  await sleep(2000);
  assert.equal(await pageIndex(), before, "a key turned the slide behind the studio");
  assert.equal(await evaluate(() => Boolean(window.__lumivaneApp.actions.isPromptOnly())), false);
  assert.equal(await studioOpen(), true);

  // Play Take plays the take in the studio.
  await click("studio-preview-raw");
  await until(() => document.getElementById("studio-viewer-video").currentTime > 0.5, "take plays");
  assert.equal(await text("studio-status"), "Playing the take as it was recorded.");
  await pressUntil("Escape", () => document.getElementById("studio-viewer").hidden, "viewer shut");

  // Revised on this computer: the typed script over the take's own timeline. Its headings
  // name the slide change and the marker in plain words.
  await evaluate((typed) => {
    const pick = document.getElementById("studio-transcriber");
    pick.value = "local";
    pick.dispatchEvent(new Event("change"));
    const script = document.getElementById("studio-script");
    script.value = typed;
    script.dispatchEvent(new Event("input"));
  }, TYPED);
  await click("studio-revise");
  await until(
    () => document.querySelectorAll("#studio-segments .studio-segment").length > 0,
    "segments",
  );
  await until(() => !window.__lumivaneApp.state.studioBusy, "revised here");
  const headings = await evaluate(() =>
    [...document.querySelectorAll("#studio-segments .studio-segment__event")].map(
      (e) => e.textContent,
    ),
  );
  assert.ok(headings.includes("Marker 1"), headings.join(" | "));
  assert.ok(headings.includes("Next slide"), headings.join(" | "));
  for (const heading of headings) assert.doesNotMatch(heading, /:|\(|Ctrl/, heading);
  const segmentNumbers = await evaluate(() =>
    [...document.querySelectorAll("#studio-segments .studio-segment__head strong")].map(
      (e) => e.textContent.match(/^Segment (\d+)/)[1],
    ),
  );
  assert.equal(segmentNumbers[0], "1");

  // The service's revision replaces the typed script; the side editor, open on the script
  // all along, shows what the step's editor shows.
  const own = await evaluate(() => window.__lumivaneApp.state.studioSegments);
  revised.push(
    ...own.map((s, i) => ({ ...s, revisedScript: SERVICE_WORDS[i % SERVICE_WORDS.length] })),
  );
  await evaluate(() => {
    const pick = document.getElementById("studio-transcriber");
    pick.value = "service";
    pick.dispatchEvent(new Event("change"));
    const rough = document.getElementById("studio-transcript");
    rough.value = "um so here is the chart";
    rough.dispatchEvent(new Event("input"));
  });
  await click("studio-open-script");
  assert.equal(await value("studio-viewer-text"), TYPED);
  await click("studio-revise");
  await until(() => !window.__lumivaneApp.state.studioBusy, "revised by the service");
  const serviceScript = await value("studio-script");
  assert.ok(serviceScript.startsWith(SERVICE_WORDS[0]), serviceScript);
  assert.equal(await value("studio-viewer-text"), serviceScript);
  assert.match(await text("studio-status"), /earlier script is kept/);

  // Previous Version brings the typed script back in both editors, and Save in the side
  // editor writes that very text.
  await until(() => !document.getElementById("studio-previous-script").hidden, "Previous Version");
  await click("studio-previous-script");
  await until(
    (typed) => document.getElementById("studio-script").value === typed,
    "typed back",
    TYPED,
  );
  assert.equal(await value("studio-viewer-text"), TYPED);
  await until(() => !window.__lumivaneApp.state.studioBusy, "restored");
  await click("studio-viewer-save");
  await until(() => !window.__lumivaneApp.state.studioBusy, "saved");
  const onDisk = readFileSync(path.join(path.dirname(video), "studio-script.txt"), "utf8");
  assert.equal(onDisk.trim().replace(/\s+/g, " "), TYPED.replace(/\s+/g, " "));
  // The list row now opens with the script's first words.
  assert.match(await text("studio-list"), /“Welcome to the tour\. Here is the…”/);
  await page.screenshot(`e2e-studio-place-${windowManager ?? "bare"}.png`);

  // Escape closes the studio; the stage's keys turn the slides again.
  await pressUntil("Escape", () => document.getElementById("studio-surface").hidden, "closed");
  const after = await pageIndex();
  await pressUntil("Right", (n) => window.__lumivaneApp.state.pageIndex > n, "Right", after);
  const moved = await pageIndex();
  await pressUntil(
    "ctrl+Right",
    (n) => window.__lumivaneApp.state.pageIndex > n,
    "Ctrl+Right",
    moved,
  );
}
