// The real app, on bare Xvfb and under openbox: File > Close Window (its Ctrl+W) never
// loses a take. While one records, the window asks: Keep Recording leaves everything as
// it was, Stop, Save and Close saves the take whole and then closes. While one saves,
// the window closes once the save has ended.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { findWindow, removeTree, sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { WATCH_RECORDER } from "./lib/takes.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

// The saved takes of `home`: each folder with its files.
function savedTakes(home) {
  const root = path.join(home, "Downloads", "LumiVane-Recordings");
  let names = [];
  try {
    names = readdirSync(root, { withFileTypes: true });
  } catch {
    return [];
  }
  return names
    .filter((e) => e.isDirectory())
    .map((e) => ({
      folder: path.join(root, e.name),
      files: readdirSync(path.join(root, e.name)).sort(),
    }));
}

function seconds(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file],
    { encoding: "utf8" },
  );
  return Number(out.trim());
}

// How the close is asked for while the take is in the given phase, and what the test
// presses in the window's question (null: no question expected).
const CASES = [
  { phase: "recording", answers: ["Escape", "alt+s"] },
  { phase: "saving", answers: [] },
];

for (const windowManager of [null, "openbox"]) {
  for (const { phase, answers } of CASES) {
    test(
      `Close Window while a take is ${phase} keeps the take (${windowManager ?? "no window manager"})`,
      { timeout: 300000 },
      async (t) => {
        const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-close-"));
        const { x, app, page } = await launchDesktop(t, {
          home,
          windowManager,
          env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
        });
        // (after the app has stopped: its hooks run first)
        t.after(() => removeTree(home));
        const state = (expr) =>
          page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
        await waitFor(() => state("s.remoteServerUrl"), { what: "phone server address" });
        await page.evaluate(WATCH_RECORDER);
        // (a stage take records the microphone, here Chromium's fake one)
        await page.evaluate("document.getElementById('microphone-toggle').click()");
        await page.evaluate("document.getElementById('record-button').click()");
        await waitFor(() => state("s.recording"), { what: "recording", timeout: 60000 }).catch(
          async (error) => {
            const status = await page.evaluate(
              "document.getElementById('recording-status').textContent",
            );
            throw new Error(`${error.message}; status: ${status}`);
          },
        );
        await waitFor(() => page.evaluate("window.__recorder.chunks >= 3"), {
          timeout: 60000,
          what: "three recorded chunks",
        });
        const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
        const closeWindow = () => {
          xdo(x.display, "windowfocus", "--sync", win);
          xdo(x.display, "key", "ctrl+w");
        };
        // Another top-level window of the app: the question.
        const question = () => {
          let ids = [];
          try {
            ids = xdo(x.display, "search", "--onlyvisible", "--name", "^LumiVane$").split("\n");
          } catch {
            // no window of that name
          }
          return ids.filter((id) => id && id !== win)[0];
        };

        if (phase === "saving") {
          // A save that takes a while (a busy disk): the backend's finishing step starts
          // three seconds late.
          await page.evaluate(`(() => {
            const shell = window.__LUMIVANE__;
            for (const owner of [shell, shell.core, shell.bridge]) {
              if (typeof owner?.invoke !== "function") continue;
              const invoke = owner.invoke;
              owner.invoke = async (name, args) => {
                if (name === "finish_recording_take") await new Promise((r) => setTimeout(r, 3000));
                return invoke.call(owner, name, args);
              };
            }
          })()`);
          await page.evaluate("document.getElementById('record-button').click()");
          await waitFor(() => state("s.recordingUiState === 'saving'"), { what: "saving" });
          closeWindow();
        } else {
          closeWindow();
          const asked = await waitFor(question, { what: "the question" });
          xdo(x.display, "windowfocus", "--sync", asked);
          xdo(x.display, "key", answers[0]); // Keep Recording
          await waitFor(() => !question(), { what: "question answered" });
          await sleep(1500);
          assert.equal(app.proc.exitCode, null, "the app still runs");
          assert.equal(await state("s.recording"), true, "the take still records");
          closeWindow();
          const again = await waitFor(question, { what: "the question again" });
          xdo(x.display, "windowfocus", "--sync", again);
          xdo(x.display, "key", answers[1]); // Stop, Save and Close
        }
        const { code } = await Promise.race([
          app.exited,
          sleep(90000).then(() => ({ code: "still running" })),
        ]);
        assert.equal(code, 0);

        const takes = savedTakes(home);
        assert.equal(takes.length, 1, JSON.stringify(takes));
        assert.deepEqual(takes[0].files, ["rough-video.webm", "timeline.json"]);
        const timeline = JSON.parse(
          readFileSync(path.join(takes[0].folder, "timeline.json"), "utf8"),
        );
        // The take ends with its stop (a note on gaps in its sound may stand anywhere).
        const events = timeline.events.filter((e) => e.type !== "sound-gaps");
        assert.equal(events.at(-1).type, "recording-stop");
        // Made seekable: the file's header states its duration (a recorder's own file has
        // none). Three one-second chunks were written; the take's picture starts at its
        // first frame, which a loaded machine paints a moment after the recorder starts.
        const duration = seconds(path.join(takes[0].folder, "rough-video.webm"));
        assert.ok(Number.isFinite(duration) && duration >= 1.5, `saved take lasts ${duration} s`);
      },
    );
  }
}
