// The studio's Voice step in the real app, against a loopback speech service that
// answers each segment's words with its own MP3 (espeak-ng + ffmpeg): Generate Voice
// names each segment as it is voiced, lists the new voice take, and a second run asks
// the service for nothing; Guided Re-record sets the take up with that voice, which
// plays through the app's file addresses; saving the guided take keeps the voice and
// re-times the blocks onto it.
//
// The narration key lives in the login keyring, so the test runs itself again inside a
// private keyring session (tests/fixtures/bin/with-keyring).
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { removeTree, waitFor } from "./lib/desktop.mjs";
import { insideKeyring, rerunInsideKeyring } from "./lib/keyring.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { spokenClip, startClipService as startSpeechService } from "./lib/speech-service.mjs";

const SELF = fileURLToPath(import.meta.url);

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

const WORDS = [
  "Open the billing settings",
  "Choose the yearly plan",
  "Confirm and download the invoice",
];

function segment(i, startMs, endMs, type) {
  return {
    id: `seg_00${i + 1}`,
    stepNumber: i + 1,
    timeWindow: { startMs, endMs },
    event: { type, label: `${type}: step ${i + 1}`, shortcutTriggered: "none", coordinates: null },
    roughTranscript: "",
    revisedScript: WORDS[i],
    ttsAudioCachePath: "",
    pacing: { targetWpm: 120, pauseAfterMs: 650, maxWords: 0 },
  };
}

if (!insideKeyring()) {
  rerunInsideKeyring("studio voice step (inside a private keyring)", SELF, 400000);
} else {
  test(
    "Generate Voice, a second run from kept clips, and a guided re-record with that voice",
    { timeout: 360000 },
    async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-voice-"));
      const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-clips-"));
      const recordings = path.join(home, "Downloads", "LumiVane-Recordings");
      const take = path.join(recordings, "recording_billing", "rough-video.webm");
      mkdirSync(path.dirname(take), { recursive: true });
      ffmpeg("-f", "lavfi", "-i", "testsrc=duration=9:size=160x90:rate=10", "-c:v", "libvpx", take);
      writeFileSync(
        path.join(path.dirname(take), "timeline.json"),
        JSON.stringify({ version: 1, durationMs: 9000, events: [] }, null, 2),
      );
      writeFileSync(
        path.join(path.dirname(take), "studio-segments.json"),
        JSON.stringify(
          [
            segment(0, 0, 3000, "marker"),
            segment(1, 3000, 6000, "slide"),
            segment(2, 6000, 9000, "timeline"),
          ],
          null,
          2,
        ),
      );
      const clips = new Map(WORDS.map((w, i) => [w, spokenClip(work, `clip${i}`, w, 1 + i * 0.5)]));
      const service = await startSpeechService(clips);

      const { x, page } = await launchDesktop(t, {
        home,
        env: { LUMIVANE_OPENAI_BASE_URL: service.url },
        bootTimeout: 90000,
      });
      t.after(() => {
        service.close();
        removeTree(home);
        rmSync(work, { recursive: true, force: true });
      });
      const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
      const until = (fn, what, ...args) =>
        waitFor(() => evaluate(fn, ...args), { what, timeout: 90000 });

      await evaluate(() =>
        window.__LUMIVANE__.invoke("save_openai_api_key", { apiKey: "sk-e2e-0123456789abcdef" }),
      );
      await evaluate(() => window.__lumivaneApp.actions.openStudio());
      await until(
        () => document.querySelectorAll("#studio-list .studio-recording").length === 1,
        "listed take",
      );

      // Every status line the studio shows, in order.
      await evaluate(() => {
        window.__statuses = [];
        const line = document.getElementById("studio-status");
        new MutationObserver(() => window.__statuses.push(line.textContent)).observe(line, {
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
      await evaluate(() => document.getElementById("studio-generate-voice").click());
      await until(
        () => /voice file generated\.$/.test(document.getElementById("studio-status").textContent),
        "voice generated",
      );
      const statuses = await evaluate(() => window.__statuses);
      const voicing = statuses.filter((s) => s.startsWith("Creating studio voice for segment"));
      assert.deepEqual(
        [...new Set(voicing)],
        [1, 2, 3].map((i) => `Creating studio voice for segment ${i} of 3...`),
      );
      assert.equal(
        statuses.at(-1),
        "Coral - Calm Executive Product Walkthrough voice file generated.",
      );
      assert.equal(service.requests.length, 3);
      assert.deepEqual(new Set(service.requests.map((r) => r.input)), new Set(WORDS));
      assert.ok(service.requests.every((r) => r.auth === "Bearer sk-e2e-0123456789abcdef"));
      const voiceFile = path.join(
        path.dirname(take),
        "studio-narration-coral-calm-executive-product-walkthrough.mp3",
      );
      assert.ok(existsSync(voiceFile));
      await until(
        () => document.querySelectorAll("#studio-voices .studio-variant").length === 1,
        "voice take listed",
      );
      assert.equal(
        await evaluate(() => window.__lumivaneApp.state.selectedStudioNarrationPath),
        voiceFile,
      );

      // Nothing changed: the kept clips voice it again without the service.
      await evaluate(() => document.getElementById("studio-generate-voice").click());
      await until(
        () => document.querySelectorAll("#studio-voices .studio-variant").length === 2,
        "second take listed",
      );
      assert.equal(service.requests.length, 3);
      const clipFolder = path.join(path.dirname(take), "studio-clips");
      assert.equal(readdirSync(clipFolder).length, 3);
      const stored = JSON.parse(
        readFileSync(path.join(path.dirname(take), "studio-segments.json"), "utf8"),
      );
      assert.ok(stored.every((s) => path.dirname(s.ttsAudioCachePath) === clipFolder));

      // One block edited in the studio: only that block is voiced again.
      const edited = "Choose the monthly plan instead";
      clips.set(edited, spokenClip(work, "edited", edited, 1.5));
      await evaluate((text) => {
        const editor = document.querySelectorAll("#studio-segments .studio-segment__editor")[1];
        editor.value = text;
        editor.dispatchEvent(new Event("input"));
        document.getElementById("studio-generate-voice").click();
      }, edited);
      await until(
        () => document.querySelectorAll("#studio-voices .studio-variant").length === 3,
        "third take listed",
      );
      assert.equal(service.requests.length, 4);
      assert.equal(service.requests[3].input, edited);
      WORDS[1] = edited;

      // Guided re-record with the selected take: the studio closes, the blocks become the
      // prompt pages, and the voice plays through the app's file address.
      const chosen = await evaluate(() => window.__lumivaneApp.state.selectedStudioNarrationPath);
      await evaluate(() => document.getElementById("studio-guided-rerecord").click());
      await until(() => window.__lumivaneApp.state.guidedRecording?.narrationPath, "guided set-up");
      await until(() => document.getElementById("studio-surface").hidden, "studio closed");
      const setup = await evaluate(() => ({
        mode: document.body.dataset.mode,
        prompts: window.__lumivaneApp.state.pages,
        source: window.__lumivaneApp.state.guidedRecording.sourceRecordingPath,
        narration: window.__lumivaneApp.state.guidedRecording.narrationPath,
      }));
      assert.equal(setup.mode, "tour");
      assert.deepEqual(setup.prompts, WORDS);
      assert.equal(setup.source, take);
      assert.equal(setup.narration, chosen);
      const played = await evaluate(async () => {
        const audio = window.__lumivaneApp.actions.guidedNarrationElement();
        audio.muted = true;
        await audio.play();
        const start = audio.currentTime;
        await new Promise((resolve) =>
          audio.addEventListener("timeupdate", function on() {
            if (audio.currentTime > start + 0.3) {
              audio.removeEventListener("timeupdate", on);
              resolve();
            }
          }),
        );
        window.__lumivaneApp.actions.stopGuidedNarrationAudio();
        return audio.duration;
      });
      // Deliberate pacing: 950 ms after the marker, 1250 ms after the slide, 400 ms at the end.
      assert.ok(
        Math.abs(played - (1 + 1.5 + 2 + 0.95 + 1.25 + 0.4)) < 0.3,
        `narration ${played} s`,
      );

      // The guided take is saved: its blocks are re-timed from its markers and it keeps a
      // copy of the voice it was recorded with.
      const guided = path.join(recordings, "recording_billing-guided", "rough-video.webm");
      mkdirSync(path.dirname(guided), { recursive: true });
      ffmpeg(
        "-f",
        "lavfi",
        "-i",
        "testsrc=duration=8:size=160x90:rate=10",
        "-c:v",
        "libvpx",
        guided,
      );
      await evaluate(
        (guidedPath) =>
          window.__lumivaneApp.actions.saveGuidedRecordingSegments(guidedPath, {
            durationMs: 8000,
            events: [
              { type: "marker", atMs: 2000 },
              { type: "shortcut", atMs: 5000, detail: { action: "marker" } },
            ],
          }),
        guided,
      );
      const kept = path.join(path.dirname(guided), path.basename(chosen));
      assert.deepEqual(readFileSync(kept), readFileSync(chosen));
      const guidedSegments = JSON.parse(
        readFileSync(path.join(path.dirname(guided), "studio-segments.json"), "utf8"),
      );
      assert.deepEqual(
        guidedSegments.map((s) => [s.timeWindow.startMs, s.timeWindow.endMs, s.revisedScript]),
        [
          [0, 2000, WORDS[0]],
          [2000, 5000, WORDS[1]],
          [5000, 8000, WORDS[2]],
        ],
      );
      assert.equal(await evaluate(() => window.__lumivaneApp.state.guidedRecording), null);
      assert.equal(
        await evaluate(() => window.__lumivaneApp.state.selectedStudioNarrationPath),
        kept,
      );
    },
  );
}
