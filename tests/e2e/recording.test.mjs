// Recording in the real app: Chromium's fake camera and microphone, a real deck, the
// take streamed to disk while it records, and a take recovered after the app is killed.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { removeTree, startXvfb, startApp, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { chooseDeck } from "./lib/pdf.mjs";
import { WATCH_RECORDER, takeOnDisk } from "./lib/takes.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

const TIMELINE_KEYS = [
  "version",
  "app",
  "savedAt",
  "recordingMode",
  "deckName",
  "productCaptureLabel",
  "captureCrop",
  "pageIndex",
  "pageCount",
  "wpm",
  "readAloud",
  "presenterVideo",
  "microphone",
  "recordingQuality",
  "recordingWidth",
  "recordingHeight",
  "startedAtEpochMs",
  "durationMs",
  "promptPages",
  "notesPages",
  "events",
  "recordingPath",
  "recordingFolderPath",
  "guidedCleanTake",
  "guidedSourceRecordingPath",
];

function probe(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "json", file],
    { encoding: "utf8" },
  );
  const data = JSON.parse(out);
  return {
    kinds: data.streams.map((s) => s.codec_type).sort(),
    duration: Number(data.format.duration),
  };
}

// Every entry of the recordings folder, recursively, folders ending in "/".
function listing(root) {
  const out = [];
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const name = prefix + entry.name;
      if (entry.isDirectory()) {
        out.push(`${name}/`);
        walk(path.join(dir, entry.name), `${name}/`);
      } else out.push(name);
    }
  };
  walk(root, "");
  return out.sort();
}

async function bootedPage(app) {
  const page = await app.page("lumivane://localhost/index.html");
  await waitFor(
    () => page.evaluate("document.readyState === 'complete' && !!window.__lumivaneApp"),
    {
      what: "boot",
    },
  );
  return page;
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

test(
  "a deck recorded with the microphone: a seekable WebM with sound, its timeline, and the controls' states",
  { timeout: 300000 },
  async (t) => {
    const { app, page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    await waitFor(() => state(page, "s.remoteServerUrl"), { what: "phone server address" });

    // Load a three-slide deck through the deck picker.
    await chooseDeck(
      page,
      [
        [0.9, 0.2, 0.2],
        [0.2, 0.8, 0.3],
        [0.2, 0.3, 0.9],
      ],
      "launch deck.pdf",
    );
    await waitFor(() => state(page, "s.deckRemoteUploaded && s.deckSlideCount === 3"), {
      timeout: 60000,
      what: "deck converted",
    });

    // The record button's states, as they change.
    await page.evaluate(`(() => {
      const button = document.getElementById("record-button");
      window.__recordStates = [button.dataset.state];
      new MutationObserver(() => {
        const last = window.__recordStates[window.__recordStates.length - 1];
        if (button.dataset.state !== last) window.__recordStates.push(button.dataset.state);
      }).observe(button, { attributes: true, attributeFilter: ["data-state"] });
    })()`);
    assert.equal(
      await page.evaluate("document.getElementById('record-button').textContent"),
      "Start Recording",
    );

    await page.evaluate(WATCH_RECORDER);
    await page.evaluate("document.getElementById('microphone-toggle').click()");
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recording"), { what: "recording" });
    assert.equal(
      await page.evaluate("document.getElementById('record-button').textContent"),
      "Stop & Save",
    );
    assert.equal(
      await page.evaluate("document.getElementById('microphone-toggle').disabled"),
      true,
    );
    // The slides change and the take ends as the recorder hands over its 1 s chunks.
    const chunks = (n) =>
      waitFor(() => page.evaluate(`window.__recorder.chunks >= ${n}`), {
        timeout: 60000,
        what: `${n} recorded chunks`,
      });
    await chunks(2);
    await page.evaluate("document.getElementById('next-slide').click()");
    await chunks(3);
    await page.evaluate("document.getElementById('next-slide').click()");
    await chunks(5);
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recordingUiState === 'saved'"), {
      timeout: 60000,
      what: "saved",
    });
    await waitFor(() => state(page, "s.lastSeekableRecording"), {
      timeout: 60000,
      what: "take made seekable",
    });
    assert.deepEqual(await page.evaluate("window.__recordStates"), [
      "idle",
      "recording",
      "saving",
      "saved",
    ]);

    const root = path.join(app.home, "Downloads", "LumiVane-Recordings");
    const entries = listing(root);
    assert.equal(entries.length, 3, entries.join("\n"));
    const folder = entries[0].slice(0, -1);
    assert.match(folder, /^recording_lumivane-recording-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    assert.deepEqual(entries, [
      `${folder}/`,
      `${folder}/rough-video.webm`,
      `${folder}/timeline.json`,
    ]);
    const video = path.join(root, folder, "rough-video.webm");
    assert.equal(await state(page, "s.lastRecordingPath"), video);
    assert.equal(
      await page.evaluate("document.getElementById('recording-status').textContent"),
      `Recording saved locally. ${video}`,
    );

    const timeline = JSON.parse(readFileSync(path.join(root, folder, "timeline.json"), "utf8"));
    assert.deepEqual(Object.keys(timeline), TIMELINE_KEYS);
    // (frame-rate events come and go with the machine's load; sound-gaps events with the
    // sound source: the one on this test machine leaves a hole of about 9 ms every 180 ms)
    const gaps = timeline.events.find((e) => e.type === "sound-gaps");
    if (gaps) t.diagnostic(`sound gaps: ${JSON.stringify(gaps.detail)}`);
    const events = timeline.events.filter((e) => !["frame-rate", "sound-gaps"].includes(e.type));
    assert.deepEqual(
      events.map((e) => e.type),
      ["recording-start", "slide", "slide", "recording-stop"],
    );
    assert.deepEqual(
      events.slice(1, 3).map((e) => [e.label, e.detail.fromPageIndex, e.detail.toPageIndex]),
      [
        ["Next slide", 0, 1],
        ["Next slide", 1, 2],
      ],
    );
    assert.equal(timeline.events[0].detail.microphone, true);
    assert.equal(timeline.microphone, true);
    assert.equal(timeline.deckName, "launch deck.pdf");
    assert.equal(timeline.pageCount, 3);
    assert.equal(timeline.recordingPath, video);
    assert.equal(timeline.recordingFolderPath, path.join(root, folder));

    const media = probe(video);
    assert.deepEqual(media.kinds, ["audio", "video"]);
    // The media begins once the recorder has started (at the latest when it hands over
    // its first data) and ends when it has stopped: the file lasts as long as that
    // bracket allows, give or take half a second, and so does the take's recorded
    // duration, widened by how late the recorder began and stopped.
    const r = await page.evaluate("window.__recorder");
    const shortest = (r.stopCalled - r.firstChunk) / 1000 - 0.5;
    const longest = (r.stopped - r.startCalled) / 1000 + 0.5;
    const recorded = timeline.durationMs / 1000;
    const lag = (r.firstChunk - r.startCalled + (r.stopped - r.stopCalled)) / 1000;
    const figures = `file lasts ${media.duration} s, recording lasted ${recorded} s, recorder ${JSON.stringify(r)}`;
    assert.ok(media.duration >= shortest && media.duration <= longest, figures);
    assert.ok(Math.abs(media.duration - recorded) <= 0.5 + lag, figures);
    assert.ok(recorded >= 3, figures);
  },
);

test(
  "a take cut off by kill -9 comes back at the next start as a recovered take",
  { timeout: 300000 },
  async (t) => {
    const x = await startXvfb();
    const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-home-"));
    const apps = [];
    // Hooks run in the order they were added: this one stops every app before their
    // display goes and their home is removed (the web engine's helpers may still be
    // writing its cache for a moment after the app has gone, hence the retries).
    t.after(async () => {
      for (const app of apps.reverse()) await app.stop();
      x.stop();
      removeTree(home);
    });
    const first = await startApp({
      display: x.display,
      home,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    apps.push(first);
    const page = await bootedPage(first);
    await page.evaluate("document.getElementById('microphone-toggle').click()");
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state(page, "s.recording"), { what: "recording" });
    // Killed once at least 4.5 s of the take are on disk.
    const written = await takeOnDisk(home, 4.5);
    page.close();
    first.proc.kill("SIGKILL");
    await first.exited;

    const root = path.join(home, "Downloads", "LumiVane-Recordings");
    const left = listing(root);
    assert.equal(left.filter((n) => n.startsWith(".lumivane-take-")).length, 2, left.join("\n"));

    const second = await startApp({
      display: x.display,
      home,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    apps.push(second);
    const again = await bootedPage(second);
    t.after(() => again.close());
    const recovered = await waitFor(
      () => state(again, "s.recoveredRecordings.length && s.recoveredRecordings"),
      {
        timeout: 60000,
        what: "recovered take",
      },
    );
    assert.equal(recovered.length, 1);
    const { path: video, folderPath } = recovered[0];
    assert.equal(
      await again.evaluate("document.getElementById('recording-status').textContent"),
      `Recovered an unfinished recording: ${folderPath}`,
    );
    const entries = listing(root);
    const folder = path.basename(folderPath);
    assert.deepEqual(entries, [
      `${folder}/`,
      `${folder}/rough-video.webm`,
      `${folder}/timeline.json`,
    ]);
    const media = probe(video);
    assert.ok(media.kinds.includes("video"));
    // Nothing that had reached the disk is lost.
    assert.ok(
      media.duration >= 4 && media.duration >= written - 0.1,
      `recovered ${media.duration} s of ${written} s on disk`,
    );
    const timeline = JSON.parse(readFileSync(path.join(folderPath, "timeline.json"), "utf8"));
    assert.equal(timeline.recovered, true);
    assert.equal(timeline.recordingMode, "stage");
    assert.equal(timeline.microphone, true);
    // (sound the recorder had not yet written when it was killed is silence in the
    // recovered take, and its timeline says so)
    assert.deepEqual(
      timeline.events.filter((e) => e.type !== "sound-gaps").map((e) => e.type),
      ["recording-start", "recording-stop"],
    );
    // The video decodes to its end.
    execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", video, "-f", "null", "-"]);
  },
);
