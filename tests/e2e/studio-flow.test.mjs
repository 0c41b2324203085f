// The whole studio road in the real app, against a loopback speech service: the studio
// opens from the menu and lists a take; Speech to Text, Revise, Generate Voice and
// Create Video run one after another (the progress panel moving on as the final video is
// rendered); the final video is listed and plays in the viewer; Escape and × close the
// studio.
//
// The narration key lives in the login keyring, so the test runs itself again inside a
// private keyring session (tests/fixtures/bin/with-keyring).
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { findWindow, removeTree, xdo, waitFor, sleep } from "./lib/desktop.mjs";
import { insideKeyring, rerunInsideKeyring } from "./lib/keyring.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { startSpeechService } from "./lib/speech-service.mjs";

const SELF = fileURLToPath(import.meta.url);
const WORDS = [
  "Open the billing settings.",
  "Choose the yearly plan.",
  "Confirm and download the invoice.",
];
const TRANSCRIPT = "um so first we open billing, then uh pick yearly, and then we confirm it";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

// A 9-second take whose sound is someone talking, with two markers in its timeline.
function makeTake(folder, work) {
  mkdirSync(folder, { recursive: true });
  const voice = path.join(work, "rough.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-w", voice, TRANSCRIPT]);
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc=duration=9:size=160x90:rate=10",
    "-i",
    voice,
    "-af",
    "apad",
    "-t",
    "9",
    "-c:v",
    "libvpx",
    "-c:a",
    "libopus",
    path.join(folder, "rough-video.webm"),
  );
  const event = (type, atMs, label) => ({ type, label, atMs, detail: {} });
  writeFileSync(
    path.join(folder, "timeline.json"),
    JSON.stringify(
      {
        version: 1,
        app: "LumiVane",
        recordingMode: "tour",
        durationMs: 9000,
        events: [event("marker", 3000, "Yearly plan"), event("marker", 6000, "Invoice")],
      },
      null,
      2,
    ),
  );
}

// The revision's answer: three blocks over the take's three windows.
function revisedBlocks() {
  return WORDS.map((text, i) => ({
    id: `seg_00${i + 1}`,
    stepNumber: i + 1,
    timeWindow: { startMs: i * 3000, endMs: (i + 1) * 3000 },
    event: { type: "marker", label: `Step ${i + 1}`, shortcutTriggered: "none", coordinates: null },
    roughTranscript: "",
    revisedScript: text,
    ttsAudioCachePath: "",
    pacing: { targetWpm: 120, pauseAfterMs: 650, maxWords: 0 },
  }));
}

if (!insideKeyring()) {
  rerunInsideKeyring("studio road (inside a private keyring)", SELF, 600000);
} else {
  test(
    "from the menu through Speech to Text, Revise, Generate Voice and Create Video to the final video",
    { timeout: 540000 },
    async (t) => {
      const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-road-"));
      const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-road-work-"));
      const folder = path.join(home, "Downloads", "LumiVane-Recordings", "recording_billing");
      makeTake(folder, work);
      const service = await startSpeechService({
        transcript: TRANSCRIPT,
        segments: revisedBlocks(),
        clipDir: work,
      });
      const { x, page } = await launchDesktop(t, {
        home,
        env: { LUMIVANE_OPENAI_BASE_URL: service.url },
        boot: "!!window.__lumivaneApp",
        bootTimeout: 180000,
      });
      t.after(() => {
        service.close();
        removeTree(home);
        rmSync(work, { recursive: true, force: true });
      });
      const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
      const until = (fn, what, ...args) =>
        waitFor(() => evaluate(fn, ...args), { what, timeout: 180000, interval: 200 });
      const status = () => evaluate(() => document.getElementById("studio-status").textContent);
      const click = (id) => evaluate((i) => document.getElementById(i).click(), id);
      await until(
        () => document.getElementById("splash").classList.contains("splash--hidden"),
        "splash gone",
      );
      await evaluate(() =>
        window.__LUMIVANE__.invoke("save_openai_api_key", { apiKey: "sk-e2e-road-0123456789" }),
      );

      // The menu's Studio entry (its accelerator) opens the studio on the take.
      const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
      // A key press the busy desktop dropped is pressed again; each press is checked.
      const pressUntil = async (key, fn, what) => {
        for (let attempt = 0; ; attempt++) {
          xdo(x.display, "windowfocus", "--sync", win);
          await sleep(200);
          xdo(x.display, "key", key);
          try {
            return await waitFor(() => evaluate(fn), { what, timeout: 8000 });
          } catch (error) {
            if (attempt === 3) throw error;
          }
        }
      };
      const openFromMenu = async () => {
        await pressUntil(
          "ctrl+3",
          () => !document.getElementById("studio-surface").hidden,
          "studio open",
        );
        await until(
          () => document.querySelectorAll("#studio-list .studio-recording").length === 1,
          "listed take",
        );
      };
      await openFromMenu();
      assert.equal(
        await evaluate(() => document.getElementById("studio-item-source").textContent),
        "Source: recording_billing",
      );

      // Speech to Text: the rough audio goes to the service, its words come back.
      await click("studio-transcribe");
      await until(
        (t) => document.getElementById("studio-transcript").value === t,
        "transcript",
        TRANSCRIPT,
      );
      await until(() => !window.__lumivaneApp.state.studioBusy, "transcribed");
      assert.equal(service.requests.filter((r) => r.path === "/v1/audio/transcriptions").length, 1);
      assert.ok(existsSync(path.join(folder, "rough-audio.mp3")));

      // Revise: the blocks come back and are listed.
      await click("studio-revise");
      await until(
        () => document.querySelectorAll("#studio-segments .studio-segment").length === 3,
        "three blocks",
      );
      await until(() => !window.__lumivaneApp.state.studioBusy, "revised");
      assert.deepEqual(
        await evaluate(() => window.__lumivaneApp.state.studioSegments.map((s) => s.revisedScript)),
        WORDS,
      );

      // Generate Voice: one voice take, listed and selected.
      await click("studio-generate-voice");
      await until(
        () => /voice file generated\.$/.test(document.getElementById("studio-status").textContent),
        "voice generated",
      );
      await until(
        () => document.querySelectorAll("#studio-voices .studio-variant").length === 1,
        "voice take listed",
      );
      assert.deepEqual(
        service.requests
          .filter((r) => r.path === "/v1/audio/speech")
          .map((r) => r.input)
          .sort(),
        [...WORDS].sort(),
      );
      assert.ok(service.requests.every((r) => r.auth === "Bearer sk-e2e-road-0123456789"));

      // Create Video: the progress panel moves on while the render runs.
      await evaluate(() => {
        window.__progress = [];
        const panel = document.getElementById("studio-progress");
        new MutationObserver(() => {
          const text = panel.textContent;
          if (!panel.hidden && window.__progress.at(-1) !== text) window.__progress.push(text);
        }).observe(panel, {
          childList: true,
          characterData: true,
          subtree: true,
          attributes: true,
        });
      });
      await click("studio-create-video");
      await until(
        () => document.querySelectorAll("#studio-videos .studio-variant").length === 1,
        "final video listed",
      );
      await until(() => !window.__lumivaneApp.state.studioBusy, "rendered");
      const progress = await evaluate(() => window.__progress);
      const percents = progress.map((p) => Number((p.match(/(\d+)%/) ?? [])[1]));
      assert.ok(percents.includes(100), progress.join(" | "));
      assert.ok(new Set(percents).size >= 5, `progress steps: ${progress.join(" | ")}`);
      assert.match(await status(), /Saved: .*final-video-.*\.mp4$/);

      await page.screenshot("e2e-studio-road.png");

      // The final video plays in the viewer, as long as its narration.
      await evaluate(() =>
        document.querySelector("#studio-videos .studio-variant__preview").click(),
      );
      // The render voices its own narration beside the generated one (the second file of
      // that voice and style), and the video is numbered after it.
      assert.equal(await status(), "Playing Video 2.");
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
        return { src: v.currentSrc, width: v.videoWidth, duration: v.duration };
      });
      assert.match(played.src, /final-video-.*\.mp4$/);
      assert.equal(played.width, 160);
      assert.ok(played.duration > 3, `final video ${played.duration} s`);

      // Escape closes the viewer, then the studio; × closes it as well.
      await pressUntil(
        "Escape",
        () => document.getElementById("studio-viewer").hidden,
        "viewer closed",
      );
      await pressUntil(
        "Escape",
        () => document.getElementById("studio-surface").hidden,
        "closed by Escape",
      );
      await openFromMenu();
      await click("studio-close");
      await until(() => document.getElementById("studio-surface").hidden, "closed by ×");
    },
  );
}
