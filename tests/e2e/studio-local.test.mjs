// The studio on this computer alone, in the real app: no narration key is stored and the
// speech service's address leads nowhere. Speech to Text transcribes a take whose sound
// is Festival's HTS voice reading known sentences (PocketSphinx, on this machine), Revise
// cuts the user's own script into segments over the take's timeline, Generate Voice
// speaks it in both voices on this computer (espeak-ng and Festival), Create Video
// renders it with the kept clips so that each segment's narration starts on its window,
// and a take without sound is answered with one plain sentence.
//
// The narration key lives in the login keyring, so the test runs itself again inside a
// private (empty) keyring session (tests/fixtures/bin/with-keyring).
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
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
import { findWindow, removeTree, xdo, waitFor, sleep } from "./lib/desktop.mjs";
import { frameAt, frameTimes, psnr } from "./lib/frames.mjs";
import { insideKeyring, rerunInsideKeyring } from "./lib/keyring.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const SELF = fileURLToPath(import.meta.url);
// Pictures compared at the take's size, in grey.
const SMALL_GRAY = { gray: true, size: "160x90" };
const SENTENCES = [
  "The meeting starts at nine in the morning.",
  "Please open the file and read the first page.",
  "We will look at the new report next week.",
];
const SCRIPT = "Here is the meeting plan.\n\nNow we open the file.\n\nLast, the new report.";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

function words(text) {
  return String(text)
    .toLowerCase()
    .split(/\s+/)
    .map((w) => w.replace(/[^a-z0-9']/g, ""))
    .filter(Boolean);
}

// The share of the reference's words found in order in the hypothesis.
function wordsRight(reference, hypothesis) {
  const a = words(reference);
  const b = words(hypothesis);
  const lcs = Array.from({ length: a.length + 1 }, () => new Array(b.length + 1).fill(0));
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++)
      lcs[i][j] =
        a[i - 1] === b[j - 1] ? lcs[i - 1][j - 1] + 1 : Math.max(lcs[i - 1][j], lcs[i][j - 1]);
  return lcs[a.length][b.length] / a.length;
}

// A 15-second take: the sentences in Festival's HTS voice from 1 s (at about 1.2, 3.9 and
// 7.0 s), markers at 3.7 and 6.8 s between them.
function makeTake(folder, work) {
  mkdirSync(folder, { recursive: true });
  const text = path.join(work, "sentences.txt");
  writeFileSync(text, SENTENCES.join("\n") + "\n");
  const voice = path.join(work, "voice.wav");
  execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", text, "-o", voice]);
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc=duration=15:size=160x90:rate=10",
    "-i",
    voice,
    "-af",
    "adelay=1000,apad",
    "-t",
    "15",
    "-c:v",
    "libvpx",
    "-c:a",
    "libopus",
    path.join(folder, "rough-video.webm"),
  );
  const event = (type, atMs, label) => ({ type, label, atMs, detail: {} });
  writeFileSync(
    path.join(folder, "timeline.json"),
    JSON.stringify({
      version: 1,
      app: "LumiVane",
      recordingMode: "tour",
      durationMs: 15000,
      events: [event("marker", 3700, "File"), event("marker", 6800, "Report")],
    }),
  );
}

// Where sound starts after at least 0.35 s of silence (below -40 dB) in a file's audio,
// in seconds: silencedetect's silence ends, and 0 when the sound starts at once.
function soundOnsets(file) {
  const run = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-i",
      file,
      "-map",
      "0:a:0",
      "-af",
      "silencedetect=n=-40dB:d=0.35",
      "-f",
      "null",
      "-",
    ],
    { encoding: "utf8" },
  );
  assert.equal(run.status, 0, run.stderr);
  const starts = [...run.stderr.matchAll(/silence_start: (-?[\d.]+)/g)].map((m) => Number(m[1]));
  const ends = [...run.stderr.matchAll(/silence_end: ([\d.]+)/g)].map((m) => Number(m[1]));
  const onsets = starts.length && starts[0] <= 0.001 ? ends : [0, ...ends];
  // A silence running to the end of the file is no onset.
  const length = probe(file, "format=duration");
  return onsets.filter((t) => t < length - 0.05);
}

function probe(file, entries, stream = []) {
  return execFileSync(
    "ffprobe",
    ["-v", "error", ...stream, "-show_entries", entries, "-of", "default=nw=1:nk=1", file],
    { encoding: "utf8" },
  ).trim();
}

// A take with a picture and no sound track at all.
function makeSoundlessTake(folder) {
  mkdirSync(folder, { recursive: true });
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc=duration=3:size=160x90:rate=10",
    "-c:v",
    "libvpx",
    path.join(folder, "rough-video.webm"),
  );
}

if (!insideKeyring()) {
  rerunInsideKeyring("studio on this computer (inside a private keyring)", SELF, 600000);
} else {
  test(
    "without a key or a network: Speech to Text, Revise, Generate Voice and Create Video on this computer, a take without sound",
    { timeout: 540000 },
    async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-local-"));
      const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-local-work-"));
      const recordings = path.join(home, "Downloads", "LumiVane-Recordings");
      const folder = path.join(recordings, "recording_meeting");
      makeTake(folder, work);
      makeSoundlessTake(path.join(recordings, "recording_quiet"));
      const { x, page } = await launchDesktop(t, {
        home,
        // Nothing listens there: any call to the service would fail loudly.
        env: { LUMIVANE_OPENAI_BASE_URL: "http://127.0.0.1:9" },
        boot: "!!window.__lumivaneApp",
        bootTimeout: 180000,
      });
      t.after(() => {
        removeTree(home);
        rmSync(work, { recursive: true, force: true });
      });
      const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
      const until = (fn, what, ...args) =>
        waitFor(() => evaluate(fn, ...args), { what, timeout: 240000, interval: 250 });
      const status = () => evaluate(() => document.getElementById("studio-status").textContent);
      const click = (id) => evaluate((i) => document.getElementById(i).click(), id);
      await until(
        () => document.getElementById("splash").classList.contains("splash--hidden"),
        "splash gone",
      );
      const key = await evaluate(() => window.__LUMIVANE__.invoke("openai_api_key_status", {}));
      assert.equal(key.configured, false, "no narration key is stored");

      const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
      for (let attempt = 0; ; attempt++) {
        xdo(x.display, "windowfocus", "--sync", win);
        await sleep(200);
        xdo(x.display, "key", "ctrl+3");
        try {
          await waitFor(() => evaluate(() => !document.getElementById("studio-surface").hidden), {
            what: "studio open",
            timeout: 8000,
          });
          break;
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
      await until(
        () => document.querySelectorAll("#studio-list .studio-recording").length === 2,
        "two takes listed",
      );
      const select = (name) =>
        evaluate(
          (n) =>
            document.querySelector(`#studio-list .studio-recording[data-path*="${n}"]`).click(),
          name,
        );

      // Speech to Text on this computer (Automatic: no key is stored).
      await select("recording_meeting");
      await evaluate(() => {
        window.__statuses = [];
        const line = document.getElementById("studio-status");
        new MutationObserver(() => window.__statuses.push(line.textContent)).observe(line, {
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
      await click("studio-transcribe");
      await until(() => !window.__lumivaneApp.state.studioBusy, "transcribed");
      const transcript = await evaluate(() => document.getElementById("studio-transcript").value);
      const right = wordsRight(SENTENCES.join(" "), transcript);
      assert.ok(
        right >= 0.8,
        `${Math.round(right * 100)}% right: ${transcript} (${await status()})`,
      );
      assert.match(await status(), /made on this computer/);
      const saved = readFileSync(path.join(folder, "rough-transcript.txt"), "utf8");
      assert.equal(saved, transcript);
      const timed = JSON.parse(readFileSync(path.join(folder, "rough-transcript-words.json")));
      assert.equal(timed.length, words(transcript).length);
      assert.ok(timed[0].startMs >= 1000, `first word at ${timed[0].startMs} ms`);
      const statuses = await evaluate(() => window.__statuses);
      assert.ok(
        statuses.some((s) => /Transcribing on this computer: \d+%/.test(s)),
        `progress shown: ${statuses.join(" | ")}`,
      );

      // Revise: the script editor's text is the revision, cut at the two markers.
      await evaluate((text) => {
        const area = document.getElementById("studio-script");
        area.value = text;
        area.dispatchEvent(new Event("input"));
      }, SCRIPT);
      await click("studio-revise");
      await until(() => !window.__lumivaneApp.state.studioBusy, "revised");
      assert.deepEqual(
        await evaluate(() => window.__lumivaneApp.state.studioSegments.map((s) => s.revisedScript)),
        SCRIPT.split("\n\n"),
        await status(),
      );
      const rough = await evaluate(() =>
        window.__lumivaneApp.state.studioSegments.map((s) => s.roughTranscript),
      );
      // The rough words go to the window they were spoken in.
      SENTENCES.forEach((sentence, i) =>
        assert.ok(wordsRight(sentence, rough[i]) >= 0.8, `window ${i}: ${JSON.stringify(rough)}`),
      );
      assert.ok(existsSync(path.join(folder, "studio-segments.json")));
      await page.screenshot("e2e-studio-local.png");

      // The voice menu names the voices on this computer, and without a key starts on one.
      const menu = await evaluate(() => {
        const select = document.getElementById("studio-voice");
        return { value: select.value, labels: [...select.options].map((o) => o.textContent) };
      });
      for (const label of [
        "On this computer: espeak-ng",
        "On this computer: Festival (US female, HTS)",
      ])
        assert.ok(menu.labels.includes(label), menu.labels.join(", "));
      assert.equal(menu.value, "local:festival");

      // Generate Voice in each local voice; no service is reached.
      const clipFolder = path.join(folder, "studio-clips");
      const clips = () => (existsSync(clipFolder) ? readdirSync(clipFolder).sort() : []);
      const chooseVoice = (value) =>
        evaluate((v) => {
          const select = document.getElementById("studio-voice");
          select.value = v;
          select.dispatchEvent(new Event("change"));
        }, value);
      const voiced = {};
      for (const [value, token] of [
        ["local:espeak-ng", "espeak"],
        ["local:festival", "festival"],
      ]) {
        await chooseVoice(value);
        const before = clips().length;
        await evaluate(() => (document.getElementById("studio-status").textContent = ""));
        await click("studio-generate-voice");
        await until(
          () =>
            /voice file generated\.$|^Could not/.test(
              document.getElementById("studio-status").textContent,
            ),
          `voiced with ${value}`,
        );
        assert.match(await status(), /voice file generated\.$/, value);
        const file = readdirSync(folder).find((f) => f.startsWith(`studio-narration-${token}`));
        assert.ok(file, `${token} voice file in ${readdirSync(folder).join(", ")}`);
        assert.equal(clips().length, before + 3, `${value}: one clip per segment`);
        voiced[token] = Number(probe(path.join(folder, file), "format=duration"));
      }
      assert.ok(voiced.espeak > 2 && voiced.festival > 2, JSON.stringify(voiced));

      // Create Video in Festival's voice: the clips Generate Voice kept, no new one.
      const kept = clips();
      await click("studio-create-video");
      await until(
        () => /Saved: |^Could not/.test(document.getElementById("studio-status").textContent),
        "video created",
      );
      const made = /Saved: (.+\.mp4)$/.exec(await status());
      assert.ok(made, await status());
      assert.deepEqual(clips(), kept, "Create Video voiced a segment again");

      // Each segment's narration starts on its window: the final video's picture where a
      // segment's sound starts is the take's picture at that window's start, within one
      // frame. (A segment whose narration runs past its window holds its picture longer,
      // so later windows start later in the final video than in the take.)
      const video = made[1];
      const [num, den] = probe(video, "stream=r_frame_rate", ["-select_streams", "v:0"])
        .split("/")
        .map(Number);
      const fps = num / den;
      const windows = JSON.parse(readFileSync(path.join(folder, "studio-segments.json"))).map(
        (s) => s.timeWindow,
      );
      const onsets = soundOnsets(video);
      assert.equal(
        onsets.length,
        windows.length,
        `onsets ${onsets} for ${JSON.stringify(windows)}`,
      );
      const take = path.join(folder, "rough-video.webm");
      const takeTimes = frameTimes(take);
      windows.forEach((w, i) => {
        const shown = frameAt(video, Math.round(onsets[i] * fps), SMALL_GRAY);
        const at = w.startMs / 1000;
        const index = Math.max(0, takeTimes.filter((f) => f <= at + 1e-6).length - 1);
        // The take's frames around the window's start, best match first.
        const near = [];
        for (let k = Math.max(0, index - 5); k <= Math.min(takeTimes.length - 1, index + 5); k++)
          near.push({ k, db: psnr(shown, frameAt(take, k, SMALL_GRAY)) });
        near.sort((a, b) => b.db - a.db);
        assert.ok(
          Math.abs(near[0].k - index) <= 1 && near[0].db > 25,
          `segment ${i + 1}: its sound starts at ${onsets[i]} s on the take's frame ${near[0].k} ` +
            `(${near[0].db.toFixed(1)} dB); its window starts on frame ${index} (${at} s)`,
        );
      });

      // A take without sound: one sentence, not ffmpeg's banner.
      await select("recording_quiet");
      await click("studio-transcribe");
      await until(() => !window.__lumivaneApp.state.studioBusy, "refused");
      assert.equal(
        await status(),
        "Could not create transcript: This take has no audio to transcribe.",
      );
    },
  );
}
