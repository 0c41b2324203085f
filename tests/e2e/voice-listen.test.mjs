// Voice-follow's listening half in the real app: Chromium's fake microphone plays Festival's
// voice from a file, the page taps the microphone stream and the backend recogniser hears
// the words; a take recorded while listening shares the microphone and has the same sound
// as one recorded without listening.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { waitFor } from "./lib/desktop.mjs";
import { loadCores } from "./lib/cpu-load.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { WATCH_RECORDER, peakVolume, recordedChunks } from "./lib/takes.mjs";

const SCRIPT =
  "Welcome to the quarterly review of the northern region. Our sales grew by a third since the spring.";
const WORDS = SCRIPT.toLowerCase()
  .replace(/[^a-z' ]/g, " ")
  .split(/\s+/)
  .filter(Boolean);

// Festival reading the script, then two seconds of silence (the fake microphone loops it).
function spokenWav() {
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-voice-e2e-"));
  const text = path.join(dir, "script.txt");
  const speech = path.join(dir, "speech.wav");
  const wav = path.join(dir, "microphone.wav");
  writeFileSync(text, SCRIPT);
  execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", text, "-o", speech]);
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-i",
    speech,
    "-af",
    "apad=pad_dur=2",
    "-ar",
    "48000",
    "-ac",
    "1",
    "-c:a",
    "pcm_s16le",
    wav,
  ]);
  return wav;
}

function audioStreams(file) {
  const run = spawnSync(
    "ffprobe",
    [
      "-v",
      "error",
      "-select_streams",
      "a",
      "-show_entries",
      "stream=index",
      "-of",
      "csv=p=0",
      file,
    ],
    { encoding: "utf8" },
  );
  return run.stdout.trim().split("\n").filter(Boolean).length;
}

function meanVolume(file) {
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
      "volumedetect",
      "-f",
      "null",
      "-",
    ],
    { encoding: "utf8" },
  );
  const match = run.stderr.match(/mean_volume: (-?[\d.]+|-inf) dB/);
  return match ? Number(match[1]) : -Infinity;
}

// The share of the script's words heard, in order (longest common sequence).
function wordsRight(heard) {
  const m = WORDS.length;
  const n = heard.length;
  const lcs = Array.from({ length: m + 1 }, () => new Array(n + 1).fill(0));
  for (let i = 1; i <= m; i++)
    for (let j = 1; j <= n; j++)
      lcs[i][j] =
        WORDS[i - 1] === heard[j - 1]
          ? lcs[i - 1][j - 1] + 1
          : Math.max(lcs[i - 1][j], lcs[i][j - 1]);
  return lcs[m][n] / m;
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

async function recordTake(page, previous) {
  const chunks = await page.evaluate("window.__recorder?.chunks ?? 0");
  await page.evaluate("document.getElementById('record-scroll').click()");
  await waitFor(() => state(page, "s.recording"), { what: "take recording" });
  await recordedChunks(page, chunks + 8);
  await page.evaluate("document.getElementById('record-button').click()");
  await waitFor(
    () =>
      state(
        page,
        `s.recordingUiState === 'saved' && s.lastSeekableRecording && s.lastSeekableRecording !== ${JSON.stringify(previous)}`,
      ),
    { timeout: 90000, what: "take saved" },
  );
  return state(page, "s.lastSeekableRecording");
}

const SETUPS = [
  { name: "under openbox", windowManager: "openbox", busy: false },
  { name: "on bare Xvfb with every core busy", windowManager: null, busy: true },
];

for (const setup of SETUPS) {
  test(
    `listening hears the microphone and leaves the take's sound alone, ${setup.name}`,
    { timeout: 420000 },
    async (t) => {
      const wav = spokenWav();
      const flags = [
        "--disable-gpu",
        "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream",
        `--use-file-for-fake-audio-capture=${wav}`,
      ].join(" ");
      const { page } = await launchDesktop(t, {
        env: { QTWEBENGINE_CHROMIUM_FLAGS: flags },
        windowManager: setup.windowManager,
      });
      if (setup.busy) {
        const load = loadCores();
        t.after(() => load.stop());
      }
      await page.evaluate("document.getElementById('splash-enter')?.click()");
      await page.evaluate(WATCH_RECORDER);
      // Count the times the page opens a microphone.
      await page.evaluate(`(() => {
      const devices = navigator.mediaDevices;
      const open = devices.getUserMedia.bind(devices);
      window.__microphoneOpened = 0;
      devices.getUserMedia = (constraints) => {
        if (constraints?.audio) window.__microphoneOpened += 1;
        return open(constraints);
      };
      document.getElementById("microphone-toggle").checked = true;
    })()`);

      // The microphone held open throughout, so every take has the same stream and the
      // browser's automatic gain has settled on it before the first take.
      await page.evaluate(`(async () => {
        const microphone = await import("./src/shared/microphone.js");
        await microphone.holdMicrophone("test");
      })()`);
      await new Promise((resolve) => setTimeout(resolve, 20000));
      // A take before listening: the sound the microphone gives a take.
      const before = await recordTake(page, "");
      assert.equal(await page.evaluate("window.__microphoneOpened"), 1);

      const started = await page.evaluate(`(async () => {
      const bridge = await import("./src/shared/bridge.js");
      const listen = await import("./src/prompt/voice-listen.js");
      window.__heard = [];
      window.__levels = [];
      window.__states = [];
      await bridge.listenEvent("voice-follow-words", (e) => window.__heard.push(e.payload));
      await bridge.listenEvent("voice-follow-state", (e) => window.__states.push(e.payload));
      listen.onLevel((level) => window.__levels.push(level));
      const answer = await bridge.invokeCommand("voice_follow_start", { words: ${JSON.stringify(WORDS)} });
      await listen.startListening(await listen.listeningMicrophone());
      window.__voiceListen = listen;
      return { answer, tap: listen.listeningTap() };
    })()`);
      assert.deepEqual(started.answer, { ok: true });
      t.diagnostic(`the sound was tapped by a ${started.tap}`);

      // The recogniser hears the script through the page's tap.
      await waitFor(
        () =>
          page
            .evaluate(
              `window.__heard.filter((e) => e.final).flatMap((e) => e.words.map((w) => w.word))`,
            )
            .then((words) => wordsRight(words) >= 0.6),
        { timeout: 90000, what: "the script's words heard" },
      );
      const levels = await page.evaluate("window.__levels");
      assert.ok(
        levels.some((l) => l > 0.02),
        `loudest level ${Math.max(...levels)}`,
      );
      assert.ok(levels.every((l) => l >= 0 && l <= 1));
      const states = await page.evaluate("window.__states");
      assert.ok(states.length >= 2 && states.every((s) => s.listening === true));

      // A take while listening: the same stream (no second microphone), the same sound.
      const during = await recordTake(page, before);
      assert.equal(
        await page.evaluate("window.__microphoneOpened"),
        1,
        "the microphone was opened again",
      );
      const heardDuring = await page.evaluate("window.__heard.length");
      assert.ok(heardDuring > 0);
      assert.equal(audioStreams(during), 1);
      assert.equal(audioStreams(before), 1);
      // The browser's automatic gain still moves the level by a few dB from take to take;
      // a tap that fed the mix (a second copy of the voice) would add 6 dB.
      const peaks = [peakVolume(before), peakVolume(during)];
      const means = [meanVolume(before), meanVolume(during)];
      assert.ok(peaks[0] > -30, `the first take's loudest sound ${peaks[0]} dB`);
      assert.ok(
        Math.abs(peaks[0] - peaks[1]) <= 3,
        `loudest sound ${peaks[0]} dB, then ${peaks[1]} dB while listening`,
      );
      assert.ok(
        Math.abs(means[0] - means[1]) <= 3,
        `mean sound ${means[0]} dB, then ${means[1]} dB while listening`,
      );
      // Listening goes on after the take let go of the shared microphone.
      const heardAfter = await page.evaluate("window.__heard.length");
      await waitFor(() => page.evaluate(`window.__heard.length > ${heardAfter}`), {
        timeout: 30000,
        what: "words heard after the take",
      });
      await page.evaluate(`(async () => {
      await window.__voiceListen.stopListening();
      await (await import("./src/shared/bridge.js")).invokeCommand("voice_follow_stop", {});
    })()`);
    },
  );
}
