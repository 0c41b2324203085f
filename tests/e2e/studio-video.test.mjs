// The studio's Video step in the real app, against a loopback speech service that answers
// each segment's words with its own MP3 (espeak-ng + ffmpeg): after Generate Voice,
// Create Video renders the final video from the kept clips (no further request) while the
// progress panel walks through the render's phases, lists the video, and it plays in the
// viewer with the picture lasting as long as the narration.
//
// The narration key lives in the login keyring, so the test runs itself again inside a
// private keyring session (tests/fixtures/bin/with-keyring).
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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

function probe(file, entry) {
  return Number(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-show_entries",
      entry,
      "-of",
      "default=noprint_wrappers=1:nokey=1",
      file,
    ])
      .toString()
      .trim(),
  );
}

// Three 2-second windows; the second clip (3.5 s) outlasts its window.
const WORDS = ["Open the report", "Pick the last quarter and press export", "Done"];
const CLIP_SECONDS = [1, 3.5, 0.8];

function segment(i) {
  return {
    id: `seg_00${i + 1}`,
    stepNumber: i + 1,
    timeWindow: { startMs: i * 2000, endMs: (i + 1) * 2000 },
    event: { type: "timeline", label: "Natural narration beat", shortcutTriggered: "none" },
    roughTranscript: "",
    revisedScript: WORDS[i],
    ttsAudioCachePath: "",
    pacing: { targetWpm: 120, pauseAfterMs: 650, maxWords: 0 },
  };
}

if (!insideKeyring()) {
  rerunInsideKeyring("studio video step (inside a private keyring)", SELF, 400000);
} else {
  test(
    "Create Video from the kept clips, with the progress panel, and play it",
    {
      timeout: 360000,
    },
    async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-video-"));
      const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-clips-"));
      const folder = path.join(home, "Downloads", "LumiVane-Recordings", "recording_report");
      const take = path.join(folder, "rough-video.webm");
      mkdirSync(folder, { recursive: true });
      ffmpeg("-f", "lavfi", "-i", "testsrc=duration=6:size=160x90:rate=30", "-c:v", "libvpx", take);
      writeFileSync(
        path.join(folder, "timeline.json"),
        JSON.stringify({ version: 1, durationMs: 6000, events: [] }, null, 2),
      );
      writeFileSync(
        path.join(folder, "studio-segments.json"),
        JSON.stringify([0, 1, 2].map(segment), null, 2),
      );
      const clips = new Map(
        WORDS.map((w, i) => [w, spokenClip(work, `clip${i}`, w, CLIP_SECONDS[i])]),
      );
      const service = await startSpeechService(clips);

      const { x, page } = await launchDesktop(t, {
        home,
        env: { LUMIVANE_OPENAI_BASE_URL: service.url },
        bootTimeout: 120000,
      });
      t.after(() => {
        service.close();
        removeTree(home);
        rmSync(work, { recursive: true, force: true });
      });
      const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
      const until = (fn, what, ...args) =>
        waitFor(() => evaluate(fn, ...args), { what, timeout: 120000 });
      await evaluate(() =>
        window.__LUMIVANE__.invoke("save_openai_api_key", { apiKey: "sk-e2e-0123456789abcdef" }),
      );
      await evaluate(() => window.__lumivaneApp.actions.openStudio());
      await until(
        () => document.querySelectorAll("#studio-list .studio-recording").length === 1,
        "listed take",
      );

      await evaluate(() => document.getElementById("studio-generate-voice").click());
      await until(
        () => /voice file generated\.$/.test(document.getElementById("studio-status").textContent),
        "voice generated",
      );
      assert.equal(service.requests.length, 3);

      // What the panel shows after each progress event, in order.
      await evaluate(() => {
        window.__shown = [];
        const actions = window.__lumivaneApp.actions;
        const original = actions.handleStudioProgress;
        const panel = document.getElementById("studio-progress");
        actions.handleStudioProgress = (event) => {
          original(event);
          const label = panel.querySelector(".studio-progress__label").textContent;
          const percent = panel.querySelector(".studio-progress__percent").textContent;
          if (!panel.hidden) window.__shown.push(`${label} ${percent}`);
        };
      });
      await evaluate(() => document.getElementById("studio-create-video").click());
      await until(
        () => document.getElementById("studio-status").textContent.includes(" Saved: "),
        "video created",
      );
      const shown = await evaluate(() => window.__shown);
      assert.deepEqual(shown, [
        "Checking recording 5%",
        "Saving script 16%",
        "Finding voice 30%",
        "Finding source media 12%",
        "Preparing timeline 22%",
        "Mixing narration 43%",
        "Mixing narration 55%",
        "Mixing narration 66%",
        "Mixing audio 70%",
        "Mixing video 76%",
        "Saving metadata 88%",
        "Complete 100%",
      ]);
      assert.match(
        await evaluate(() => document.querySelector(".studio-progress__time").textContent),
        /^Started \d+:\d\d:\d\d \| Ended \d+:\d\d:\d\d \| Took \d+s$/,
      );
      assert.equal(service.requests.length, 3, "the render used the kept clips");
      // The recorder's own line tells of the new video, and its folder button is offered.
      assert.deepEqual(
        await evaluate(() => [
          document.getElementById("show-recordings").hidden,
          document.getElementById("recording-status").textContent,
        ]),
        [
          false,
          `Enhanced video saved: ${path.join(folder, "final-video-coral-calm-executive-product-walkthrough-02.mp4")}`,
        ],
      );

      const video = path.join(
        folder,
        "final-video-coral-calm-executive-product-walkthrough-02.mp4",
      );
      assert.equal(
        await evaluate(() => document.getElementById("studio-status").textContent),
        `Regenerated video with timed narration across 3 segments. Saved: ${video}`,
      );
      // Deliberate pacing: 2 s (1 s clip and 0.45 s pause, filled with silence), 3.95 s (the
      // held frame covers the long clip and its pause) and 2 s.
      const seconds = probe(video, "format=duration");
      assert.ok(Math.abs(seconds - 7.95) < 0.05, `duration ${seconds}`);

      await until(
        () => document.querySelectorAll("#studio-videos .studio-variant").length === 1,
        "video listed",
      );
      await evaluate(() =>
        document.querySelector("#studio-videos .studio-variant__preview").click(),
      );
      const played = await evaluate(async () => {
        const v = document.getElementById("studio-viewer-video");
        v.muted = true;
        await v.play();
        const start = v.currentTime;
        await new Promise((resolve) =>
          v.addEventListener("timeupdate", function on() {
            if (v.currentTime > start + 0.3) {
              v.removeEventListener("timeupdate", on);
              resolve();
            }
          }),
        );
        return { src: v.currentSrc, duration: v.duration };
      });
      assert.match(played.src, /final-video-coral-calm-executive-product-walkthrough-02\.mp4$/);
      assert.ok(Math.abs(played.duration - 7.95) < 0.1, `duration ${played.duration}`);

      // The panel goes away ten seconds after the end.
      await until(() => document.getElementById("studio-progress").hidden, "progress hidden");
    },
  );
}
