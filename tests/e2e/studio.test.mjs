// The narration studio in the real app: opened from the menu, it lists the takes of the
// recordings folder with their voice takes and videos, previews a final video in its
// viewer, and closes with Escape or its × button.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  removeTree,
  startXvfb,
  startApp,
  findWindow,
  xdo,
  waitFor,
  sleep,
} from "./lib/desktop.mjs";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

// A take folder as the recorder leaves it, plus one final video beside it.
function makeTake(folder) {
  mkdirSync(folder, { recursive: true });
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc=duration=4:size=160x90:rate=10",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=300:duration=4",
    "-c:v",
    "libvpx",
    "-c:a",
    "libopus",
    "-shortest",
    path.join(folder, "rough-video.webm"),
  );
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc=duration=3:size=160x90:rate=10",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=500:duration=3",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    path.join(folder, "final-video-coral.mp4"),
  );
}

test(
  "the studio opens from the menu, lists a take, previews its video and closes",
  { timeout: 300000 },
  async (t) => {
    const home = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-studio-"));
    const recordings = path.join(home, "Downloads", "LumiVane-Recordings");
    makeTake(path.join(recordings, "recording_checkout-flow"));
    const x = await startXvfb();
    const app = await startApp({ display: x.display, home });
    t.after(async () => {
      await app.stop();
      x.stop();
      removeTree(home);
    });
    const page = await app.page("lumivane://localhost/index.html");
    t.after(() => page.close());
    await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { what: "boot" });
    await waitFor(
      () => page.evaluate("document.getElementById('splash').classList.contains('splash--hidden')"),
      { what: "splash gone" },
    );
    const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "main window" });
    const studioHidden = () => page.evaluate("document.getElementById('studio-surface').hidden");
    const text = (id) =>
      page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

    // A key press the busy desktop dropped is pressed again; each press is checked.
    const pressUntil = async (key, check, what) => {
      for (let attempt = 0; ; attempt++) {
        xdo(x.display, "windowfocus", "--sync", win);
        await sleep(200);
        xdo(x.display, "key", key);
        try {
          return await waitFor(check, { what, timeout: 8000 });
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
    };
    const openFromMenu = async () => {
      await pressUntil("ctrl+3", async () => !(await studioHidden()), "studio open");
      await waitFor(
        () => page.evaluate("document.querySelectorAll('#studio-list .studio-recording').length"),
        { what: "listed take", timeout: 30000 },
      );
    };
    await openFromMenu();
    // Named by when it was recorded (its file's time: this take has no timeline yet).
    const title = await text("studio-item-title");
    assert.match(title, /^\d{1,2} [A-Z][a-z]{2} \d{4}, \d{2}:\d{2}$/);
    assert.equal(await text("studio-item-source"), "Source: recording_checkout-flow");
    assert.equal(await text("studio-status"), "Choose the next step for this recording.");
    // One row: its number, where its voice came from (no render recorded it: the name
    // says), and its buttons.
    assert.equal(await text("studio-videos"), "Video 1Voice: CoralPlayShow in Folder");
    assert.equal(await text("studio-voices"), "Generated voice takes will appear here.");
    await page.screenshot("e2e-studio.png");

    // Save Details writes the take's details into its timeline and the list shows them.
    await page.evaluate(`(() => {
      const input = document.getElementById('studio-detail-projectName');
      input.value = '  Acme billing ';
      document.getElementById('studio-detail-takeNote').value = 'second try';
      document.getElementById('studio-save-details').click();
    })()`);
    await waitFor(async () => (await text("studio-status")) === "Recording details saved.", {
      what: "details saved",
    });
    await waitFor(
      async () => (await text("studio-list")) === `${title}Acme billingNote: second try`,
      { what: "list shows the details" },
    );
    const { readFileSync } = await import("node:fs");
    const timeline = JSON.parse(
      readFileSync(path.join(recordings, "recording_checkout-flow", "timeline.json"), "utf8"),
    );
    assert.equal(timeline.projectName, "Acme billing");
    assert.equal(timeline.takeNote, "second try");

    // The final video plays in the viewer.
    await page.evaluate(
      "document.querySelector('#studio-videos .studio-variant__preview').click()",
    );
    assert.equal(await text("studio-status"), "Playing Video 1.");
    const played = await page.evaluate(`(async () => {
      const v = document.getElementById('studio-viewer-video');
      v.muted = true;
      await v.play();
      const start = v.currentTime;
      await new Promise((resolve) => v.addEventListener('timeupdate', function on() {
        if (v.currentTime > start + 0.3) { v.removeEventListener('timeupdate', on); resolve(); }
      }));
      return { src: v.currentSrc, width: v.videoWidth, duration: v.duration };
    })()`);
    assert.equal(played.width, 160);
    assert.ok(Math.abs(played.duration - 3) < 0.2, `duration ${played.duration}`);
    assert.match(played.src, /final-video-coral\.mp4$/);

    // Escape closes the viewer first (its media unloaded), then the studio.
    await pressUntil(
      "Escape",
      () => page.evaluate("document.getElementById('studio-viewer').hidden"),
      "viewer closed",
    );
    assert.equal(await page.evaluate("document.getElementById('studio-viewer-video').src"), "");
    assert.equal(await studioHidden(), false);
    await pressUntil("Escape", studioHidden, "studio closed by Escape");

    // × closes it too and puts the recorder back on the prompt stage.
    await openFromMenu();
    await page.evaluate("document.getElementById('studio-close').click()");
    await waitFor(studioHidden, { what: "studio closed by ×" });
    assert.equal(await page.evaluate("document.body.dataset.mode"), "stage");
  },
);
