// The studio on a take the app itself recorded, on the take's clock: a deck take whose
// screen sits still for seconds between two slide changes, its microphone a tone every
// 1.3 s. Speech to Text extracts rough audio as long as the take with every tone where
// the take has it (read from the take's own packet times); Create Video opens every
// segment on the picture the take showed when the segment's window opened (one window
// opening inside the stillness) and starts each narration with its segment.
//
// The narration key lives in the login keyring, so the test runs itself again inside a
// private keyring session (tests/fixtures/bin/with-keyring).
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ARTIFACTS, waitFor } from "./lib/desktop.mjs";
import { frameAt, frameTimes, psnr, toneOnsets } from "./lib/frames.mjs";
import { insideKeyring, rerunInsideKeyring } from "./lib/keyring.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { chooseDeck } from "./lib/pdf.mjs";
import { startSpeechService } from "./lib/speech-service.mjs";
import { WATCH_RECORDER, recordedChunks } from "./lib/takes.mjs";

const SELF = fileURLToPath(import.meta.url);
const TONE_PERIOD = 1.3;

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

function probeNumber(file, entry) {
  return Number(
    execFileSync("ffprobe", ["-v", "error", "-show_entries", entry, "-of", "csv=p=0", file], {
      encoding: "utf8",
    }).trim(),
  );
}

// Where sound starts after at least 0.2 s of quiet, in a file's own seconds.
function soundOnsets(file) {
  const run = spawnSync(
    "ffmpeg",
    [
      "-hide_banner",
      "-nostats",
      "-i",
      file,
      "-map",
      "0:a",
      "-af",
      "silencedetect=n=-40dB:d=0.2",
    ].concat(["-f", "null", "-"]),
    { encoding: "utf8" },
  );
  return [...run.stderr.matchAll(/silence_end: ([\d.]+)/g)].map((m) => Number(m[1]));
}

// How long a segment lasts (the render's rule): its window when the narration (clip and
// pause) is shorter, the narration when it is longer, the shorter within 0.04 s.
function segmentSeconds(windowSeconds, narration) {
  if (narration + 0.04 < windowSeconds) return windowSeconds;
  if (narration - windowSeconds > 0.04) return narration;
  return Math.min(windowSeconds, narration);
}

const WORDS = ["The first slide.", "Nothing moves.", "The last slide."];

if (!insideKeyring()) {
  rerunInsideKeyring("studio on a recorded take's clock (inside a private keyring)", SELF, 560000);
} else {
  test(
    "rough audio and the final video keep the clock of a take the app recorded",
    { timeout: 540000 },
    async (t) => {
      const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-clock-"));
      // The microphone: a 0.15 s tone every 1.3 s, looped.
      const tones = path.join(work, "tones.wav");
      ffmpeg(
        "-f",
        "lavfi",
        "-i",
        `sine=f=1000:r=48000:d=${TONE_PERIOD * 40},volume='if(lt(mod(t,${TONE_PERIOD}),0.15),0.6,0)':eval=frame`,
        "-ac",
        "1",
        tones,
      );
      const service = await startSpeechService({
        transcript: WORDS.join(" "),
        segments: [],
        clipDir: work,
      });
      const { app, page } = await launchDesktop(t, {
        env: {
          QTWEBENGINE_CHROMIUM_FLAGS:
            "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream " +
            `--use-file-for-fake-audio-capture=${tones}`,
          LUMIVANE_OPENAI_BASE_URL: service.url,
        },
        bootTimeout: 120000,
      });
      t.after(() => {
        service.close();
        rmSync(work, { recursive: true, force: true });
      });
      const state = (expr) =>
        page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
      const invoke = (name, args) =>
        page.evaluate(
          `window.__LUMIVANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`,
        );
      await page.evaluate("document.getElementById('splash-enter')?.click()");
      await invoke("save_openai_api_key", { apiKey: "sk-e2e-clock-0123456789" });

      // A three-slide deck, recorded with the microphone: one slide for 2 s, the next
      // still for about 7 s, the last for 2 s.
      await chooseDeck(
        page,
        [
          [0.9, 0.2, 0.2],
          [0.2, 0.8, 0.3],
          [0.2, 0.3, 0.9],
        ],
        "clock deck.pdf",
      );
      await waitFor(() => state("s.deckSlideCount === 3"), { timeout: 60000, what: "deck" });
      await page.evaluate(WATCH_RECORDER);
      await page.evaluate("document.getElementById('microphone-toggle').click()");
      await page.evaluate("document.getElementById('record-button').click()");
      await waitFor(() => state("s.recording"), { what: "recording" });
      await recordedChunks(page, 2);
      await page.evaluate("document.getElementById('next-slide').click()");
      await recordedChunks(page, 9);
      await page.evaluate("document.getElementById('next-slide').click()");
      await recordedChunks(page, 13);
      await page.evaluate("document.getElementById('record-button').click()");
      await waitFor(() => state("s.recordingUiState === 'saved' && s.lastSeekableRecording"), {
        timeout: 90000,
        what: "take saved and made seekable",
      });
      const take = await state("s.lastSeekableRecording");
      const folder = path.dirname(take);
      const timeline = JSON.parse(readFileSync(path.join(folder, "timeline.json"), "utf8"));
      const slides = timeline.events.filter((e) => e.type === "slide").map((e) => e.atMs / 1000);
      assert.equal(slides.length, 2, JSON.stringify(timeline.events));
      const frames = frameTimes(take);
      const gaps = frames.slice(1).map((t, i) => [frames[i], t]);
      const longest = gaps.reduce((a, b) => (b[1] - b[0] > a[1] - a[0] ? b : a), [0, 0]);
      t.diagnostic(
        `take: ${frames.length} frames over ${probeNumber(take, "format=duration")} s, timeline ` +
          `${timeline.durationMs} ms, longest gap between frames ${longest[0]}-${longest[1]} s`,
      );
      // The take lasts from Start to Stop, as its timeline says, or as long as its file when
      // that runs on a moment longer (a file written before the recorder kept frames through
      // stillness can end earlier, at its last change): the studio takes the longer of the two.
      const takeSeconds = Math.max(
        timeline.durationMs / 1000,
        probeNumber(take, "format=duration"),
      );

      // Speech to Text: the rough audio lasts the take and keeps its tones in place.
      const prepared = await invoke("prepare_recording_narration", {
        recordingPath: take,
        metadata: timeline,
      });
      const rough = prepared.audioPath;
      const decoded = execFileSync(
        "ffmpeg",
        ["-v", "error", "-i", rough, "-f", "s16le", "-ac", "1", "-ar", "16000", "-"],
        { maxBuffer: 64 * 1024 * 1024 },
      );
      const roughSeconds = decoded.length / 2 / 16000;
      assert.ok(
        Math.abs(roughSeconds - takeSeconds) <= 0.05,
        `rough audio ${roughSeconds} s, take ${takeSeconds} s`,
      );
      const made = toneOnsets(take, { clock: true, period: TONE_PERIOD });
      const heard = toneOnsets(rough, { period: TONE_PERIOD });
      t.diagnostic(
        `tones in the take at ${made.join(", ")}; in the rough audio at ${heard.join(", ")}`,
      );
      assert.ok(made.length >= 5, `tones in the take: ${made.join(", ")}`);
      for (const at of made) {
        const nearest = heard.reduce((a, b) => (Math.abs(b - at) < Math.abs(a - at) ? b : a), -1);
        assert.ok(
          Math.abs(nearest - at) <= 0.05,
          `the tone at ${at} s in the take is at ${nearest} s in the rough audio`,
        );
      }

      // Three windows: the first slide, one opening in the middle of the still slide (in
      // the longest gap between frames when the take has one), and one opening 0.1 s
      // after the last slide change.
      const still = longest[1] - longest[0] > 0.5 ? (longest[0] + longest[1]) / 2 : slides[0] + 3;
      const starts = [0, Math.round(still * 1000), Math.round((slides[1] + 0.1) * 1000)];
      const ends = [starts[1], starts[2], Math.round(takeSeconds * 1000)];
      const segments = WORDS.map((text, i) => ({
        id: `seg_00${i + 1}`,
        stepNumber: i + 1,
        timeWindow: { startMs: starts[i], endMs: ends[i] },
        event: { type: "timeline", label: "Natural narration beat", shortcutTriggered: "none" },
        roughTranscript: "",
        revisedScript: text,
        ttsAudioCachePath: "",
        pacing: { targetWpm: 120, pauseAfterMs: 650, maxWords: 0 },
      }));
      writeFileSync(path.join(folder, "studio-segments.json"), JSON.stringify(segments, null, 2));
      const result = await invoke("regenerate_time_warp_video", {
        recordingPath: take,
        metadata: timeline,
        polishedScript: WORDS.join("\n\n"),
        voice: "openai:coral",
        narrationPacing: "deliberate",
        narrationPath: null,
      });
      const video = result.outputPath;
      // The take and its video stay in test-artifacts when a picture check below fails.
      const keep = () => {
        mkdirSync(ARTIFACTS, { recursive: true });
        copyFileSync(take, path.join(ARTIFACTS, "e2e-studio-clock-take.webm"));
        copyFileSync(video, path.join(ARTIFACTS, "e2e-studio-clock-final.mp4"));
        writeFileSync(
          path.join(ARTIFACTS, "e2e-studio-clock-segments.json"),
          JSON.stringify(segments, null, 2),
        );
      };

      // Where each segment starts in the final video, in whole frames at its rate:
      // deliberate pacing pauses 0.45 s after a clip, 0.4 s after the last.
      const [num, den] = execFileSync(
        "ffprobe",
        ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate"].concat([
          "-of",
          "csv=p=0",
          video,
        ]),
        { encoding: "utf8" },
      )
        .trim()
        .split("/")
        .map(Number);
      const FPS = num / den;
      assert.ok(FPS >= 30, `the final video runs at ${FPS} frames a second`);
      const firstFrames = [];
      let count = 0;
      for (let i = 0; i < 3; i++) {
        firstFrames.push(count);
        const narration = service.clips.get(WORDS[i]).seconds + (i === 2 ? 0.4 : 0.45);
        const seconds = segmentSeconds((ends[i] - starts[i]) / 1000, narration);
        count += Math.max(1, Math.round(seconds * FPS));
      }
      for (let i = 0; i < 3; i++) {
        const at = starts[i] / 1000;
        // The take's frame at the window's start: its latest frame not after it (VP9
        // frames are stored in the order they are shown).
        const index = Math.max(0, frames.filter((f) => f <= at + 1e-6).length - 1);
        const db = psnr(frameAt(video, firstFrames[i]), frameAt(take, index));
        if (!(db > 35)) keep();
        assert.ok(
          db > 35,
          `segment ${i + 1} opens on the take's frame ${index} (at ${frames[index]} s) shown at ${at} s: ${db} dB`,
        );
      }
      const onsets = soundOnsets(video);
      for (let i = 1; i < 3; i++) {
        const start = firstFrames[i] / FPS;
        assert.ok(
          onsets.some((o) => Math.abs(o - start) <= 1 / FPS + 0.001),
          `narration ${i + 1} starts with its segment at ${start} s (sound starts at ${onsets.join(", ")})`,
        );
      }
    },
  );
}
