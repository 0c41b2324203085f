// A stage take of still slides in the real app: the picture only changes when the slide
// does, so the take is not painted (nor encoded) thirty times a second. It still keeps
// its time: frames a few times a second through the stillness, the new slide in the
// very next frames, and a file as long as its timeline.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { sleep, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { chooseDeck } from "./lib/pdf.mjs";
import { FRAME_SECONDS, MAX_FRAME_GAP_SECONDS, colourAt, takeFacts } from "./lib/take-clock.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";
// Two slides, each held this long.
const HOLD_SECONDS = 5;

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

test(
  "a take of still slides paints only when the slide changes, and keeps its time",
  { timeout: 300000 },
  async (t) => {
    const { page } = await launchDesktop(t, {
      windowManager: "openbox",
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    await chooseDeck(
      page,
      [
        [0.9, 0.2, 0.2],
        [0.2, 0.3, 0.9],
      ],
      "still deck.pdf",
    );
    await waitFor(() => state(page, "s.deckSlideCount === 2"), {
      timeout: 60000,
      what: "deck converted",
    });
    await page.evaluate("document.getElementById('microphone-toggle').click()");
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recording"), { what: "recording" });
    await sleep(HOLD_SECONDS * 1000);
    await page.evaluate("document.getElementById('next-slide').click()");
    await sleep(HOLD_SECONDS * 1000);
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.lastSeekableRecording"), {
      timeout: 60000,
      what: "take made seekable",
    });
    const video = await state(page, "s.lastRecordingPath");
    const timeline = JSON.parse(readFileSync(await state(page, "s.lastMetadataPath"), "utf8"));
    const facts = takeFacts(video);
    const pts = facts.video.pts;
    const gaps = pts.slice(1).map((p, i) => p - pts[i]);
    const largest = Math.max(...gaps);
    const largestAt = pts[gaps.indexOf(largest)];
    const slide = timeline.events.find((e) => e.type === "slide").atMs / 1000;
    const figures = `${facts.video.packets} frames in ${facts.duration.toFixed(2)} s, timeline ${timeline.durationMs} ms, largest gap ${largest.toFixed(3)} s after ${largestAt.toFixed(2)} s (frames at ${pts.map((p) => p.toFixed(2)).join(" ")}), slide at ${slide} s`;
    t.diagnostic(figures);

    // Far fewer frames than the 30 a second of a take whose every slot is painted.
    assert.ok(facts.video.packets <= facts.duration * 8, figures);
    // Yet never a long wait (a still picture is painted again four times a second; a busy
    // machine may stretch that), and the file lasts what the timeline says.
    assert.ok(largest <= MAX_FRAME_GAP_SECONDS, figures);
    assert.ok(Math.abs(facts.duration - timeline.durationMs / 1000) <= FRAME_SECONDS, figures);
    // The picture is each slide's, on its side of the change.
    const shows = [
      [1, "red"],
      [slide - 0.5, "red"],
      [slide + 2, "blue"],
      [facts.duration - 0.3, "blue"],
    ].map(([at, colour]) => [at.toFixed(2), colour, colourAt(video, facts, at)]);
    for (const [at, wanted, seen] of shows) {
      assert.equal(seen, wanted, `at ${at} s: ${JSON.stringify(shows)}; ${figures}`);
    }
  },
);
