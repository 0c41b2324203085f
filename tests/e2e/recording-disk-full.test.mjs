// A take recorded onto a disk that fills while it records: the app stops the take, keeps
// what reached the disk, and its status keeps saying why it stopped and that the take could
// not be made seekable (making it seekable needs room for a copy). The recordings folder is
// a small tmpfs of its own, so the disk really fills; mounting one needs root.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { removeTree, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

const isRoot = process.getuid?.() === 0;

test(
  "the disk fills during a take: the reason stays on the status line beside the unseekable take",
  { timeout: 300000, skip: isRoot ? false : "mounting the small disk needs root" },
  async (t) => {
    const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-home-"));
    const root = path.join(home, "Downloads", "LumiVane-Recordings");
    mkdirSync(root, { recursive: true });
    // 200 KB: some seconds of a take of a still stage and a microphone.
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=200k,mode=0700", "tmpfs", root]);
    t.after(() => {
      // (added first, so it runs after the app has stopped)
      execFileSync("umount", ["-l", root]);
      removeTree(home);
    });
    const { page } = await launchDesktop(t, {
      home,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS },
    });
    const state = (expr) =>
      page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
    const status = () => page.evaluate("document.getElementById('recording-status').textContent");

    // (a stage take records the microphone, here Chromium's fake one)
    await page.evaluate("document.getElementById('microphone-toggle').click()");
    await page.evaluate("document.getElementById('record-button').click()");
    await waitFor(() => state("s.recording"), { what: "recording" }).catch(async (e) => {
      throw new Error(`${e.message}; status: ${await status()}`);
    });
    // The take stops by itself once the disk refuses a chunk, however long that takes on
    // a busy machine.
    await waitFor(() => state("!s.recording"), { timeout: 120000, what: "the take stopped" });
    await waitFor(() => state("s.recordingUiState === 'saved' || s.recordingUiState === 'error'"), {
      timeout: 60000,
      what: "the take saved",
    });
    assert.equal(await state("s.recordingUiState"), "saved", await status());
    const video = await state("s.lastRecordingPath");
    assert.ok(video.startsWith(root + path.sep), video);
    assert.ok(statSync(video).size > 0);
    // Making the take seekable needs room for a copy: whether the full disk has that room
    // depends on how much of the refused chunk it kept. The status says which it was.
    const seekable = (await state("s.lastSeekableRecording")) !== "";
    const escaped = video.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const expected = new RegExp(
      "^Recording stopped: the recording could not be written to disk \\(.*No space left on device.*\\)\\. " +
        "What was recorded so far is saved\\. Saved as " +
        (seekable
          ? ".*\\.$"
          : escaped +
            "\\. Could not make the recording seekable: .* It plays from the start but cannot be scrubbed\\.$"),
      "s",
    );
    const said = await status();
    assert.match(said, expected);
    // It stays so: nothing later replaces it (the saved state's own timer included).
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await status(), said);
    // No half-made seekable copy is left behind.
    const folder = path.dirname(video);
    assert.deepEqual(
      readdirSync(folder).filter((n) => n.startsWith(".remux-")),
      [],
    );
  },
);
