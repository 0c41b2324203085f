// Export Take… in the real app, on a take the app itself recorded (a deck whose screen sits
// still between slide changes, its microphone a tone every 1.3 s), on bare Xvfb and under
// openbox: the save dialog is answered as a user would, and the MP4 it writes holds H.264
// and AAC, lasts as long as the take, shows each of the take's pictures when the take does
// and plays each tone when the take does. A second export offered the same name saves
// "name (2).mp4" beside the first, which is left as it was.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { findWindow, removeTree, sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { frameTimes, pictureAt, psnr, toneOnsets } from "./lib/frames.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { chooseDeck } from "./lib/pdf.mjs";
import { WATCH_RECORDER, recordedChunks } from "./lib/takes.mjs";

const TONE_PERIOD = 1.3;
const FRAME = 1 / 30;

function probe(file, entries) {
  return execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", entries, "-of", "csv=p=0", file],
    {
      encoding: "utf8",
    },
  ).trim();
}

for (const windowManager of [null, "openbox"]) {
  test(
    `Export Take saves the recorded take as H.264/AAC MP4 on its own clock (${windowManager ?? "no window manager"})`,
    { timeout: 900000 },
    async (t) => {
      const work = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-export-"));
      const exports = path.join(work, "My exports");
      execFileSync("mkdir", ["-p", exports]);
      const tones = path.join(work, "tones.wav");
      execFileSync("ffmpeg", [
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        `sine=f=1000:r=48000:d=${TONE_PERIOD * 40},volume='if(lt(mod(t,${TONE_PERIOD}),0.15),0.6,0)':eval=frame`,
        "-ac",
        "1",
        tones,
      ]);
      const { x, page } = await launchDesktop(t, {
        windowManager,
        env: {
          QTWEBENGINE_CHROMIUM_FLAGS:
            "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream " +
            `--use-file-for-fake-audio-capture=${tones}`,
        },
        bootTimeout: 120000,
      });
      t.after(() => removeTree(work));
      const state = (expr) =>
        page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);
      await page.evaluate("document.getElementById('splash-enter')?.click()");

      // A three-slide deck, recorded with the microphone: a slide change after 2 s, then
      // the screen sits still for about 5 s before the last one.
      await chooseDeck(
        page,
        [
          [0.9, 0.2, 0.2],
          [0.2, 0.8, 0.3],
          [0.2, 0.3, 0.9],
        ],
        "export deck.pdf",
      );
      await waitFor(() => state("s.deckSlideCount === 3"), { timeout: 60000, what: "deck" });
      await page.evaluate(WATCH_RECORDER);
      await page.evaluate("document.getElementById('microphone-toggle').click()");
      await page.evaluate("document.getElementById('record-button').click()");
      await waitFor(() => state("s.recording"), { what: "recording" });
      await recordedChunks(page, 2);
      await page.evaluate("document.getElementById('next-slide').click()");
      await recordedChunks(page, 7);
      await page.evaluate("document.getElementById('next-slide').click()");
      await recordedChunks(page, 9);
      await page.evaluate("document.getElementById('record-button').click()");
      await waitFor(() => state("s.recordingUiState === 'saved' && s.lastSeekableRecording"), {
        timeout: 90000,
        what: "take saved and made seekable",
      });
      const take = await state("s.lastSeekableRecording");
      const name = path.basename(path.dirname(take)).replace(/^recording_/, "");
      const takeSeconds = Number(probe(take, "format=duration"));
      const frames = frameTimes(take);
      t.diagnostic(`take ${take}: ${frames.length} frames over ${takeSeconds} s`);

      // The studio, open on the take.
      await page.evaluate("window.__lumivaneApp.actions.openStudio()");
      await waitFor(() => page.evaluate("!document.getElementById('studio-surface').hidden"), {
        what: "studio open",
      });
      const main = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
      const visible = () =>
        xdo(x.display, "search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean);
      const status = () => page.evaluate("document.getElementById('studio-status').textContent");
      // Export Take…, answering its save dialog with `typed` (nothing: the name offered).
      const exportTake = async (typed) => {
        const before = new Set(visible());
        await page.send("Runtime.evaluate", {
          expression: "document.getElementById('studio-export-take').click()",
          userGesture: true,
        });
        const dialog = await waitFor(() => visible().find((id) => !before.has(id) && id !== main), {
          what: "save dialog",
        });
        xdo(x.display, "windowfocus", "--sync", dialog);
        await sleep(300);
        if (typed) {
          xdo(x.display, "key", "ctrl+a");
          xdo(x.display, "type", "--delay", "30", typed);
          await sleep(200);
        }
        xdo(x.display, "key", "Return");
        await waitFor(() => !visible().includes(dialog), { what: "dialog closed" });
        return waitFor(
          async () => {
            const text = await status();
            return /^(Exported|Could not|The take was not)/.test(text) ? text : null;
          },
          // (A loaded machine encodes slowly.)
          { timeout: 480000, what: "export finished" },
        );
      };

      const first = path.join(exports, `${name}.mp4`);
      assert.equal(await exportTake(first), `Exported the take to ${first}`);
      // The progress panel reached the end.
      assert.equal(
        await page.evaluate("document.querySelector('.studio-progress__percent').textContent"),
        "100%",
      );

      // H.264 and AAC, as long as the take.
      assert.equal(probe(first, "stream=codec_name,codec_type"), "h264,video\naac,audio");
      const seconds = Number(probe(first, "format=duration"));
      assert.ok(
        Math.abs(seconds - takeSeconds) <= FRAME,
        `export ${seconds} s, take ${takeSeconds} s`,
      );
      // Every picture when the take shows it: sampled every half second and just after
      // each of the take's frames that starts a still span.
      const still = frames.filter((f, i) => i + 1 < frames.length && frames[i + 1] - f > 0.5);
      const samples = [...new Set([0.2, 1, 2.5, 4, 6, 8].concat(still.map((f) => f + 0.25)))]
        .filter((s) => s < takeSeconds - 0.1)
        .sort((a, b) => a - b);
      const pictures = [];
      for (const at of samples) {
        const want = pictureAt(take, at);
        const got = pictureAt(first, at);
        pictures.push(want);
        assert.ok(psnr(want, got) > 30, `at ${at} s: ${psnr(want, got).toFixed(1)} dB`);
      }
      // (The samples do tell the slides apart.)
      assert.ok(
        psnr(pictures[0], pictures[pictures.length - 1]) < 20,
        "first and last slide differ",
      );
      // Every tone when the take plays it.
      const made = toneOnsets(take, { clock: true, period: TONE_PERIOD });
      const heard = toneOnsets(first, { period: TONE_PERIOD });
      t.diagnostic(`tones in the take at ${made.join(", ")}; in the export at ${heard.join(", ")}`);
      assert.ok(made.length >= 4, `tones in the take: ${made.join(", ")}`);
      for (const at of made) {
        const nearest = heard.reduce((a, b) => (Math.abs(b - at) < Math.abs(a - at) ? b : a), -1);
        assert.ok(Math.abs(nearest - at) <= 0.05, `the tone at ${at} s plays at ${nearest} s`);
      }

      // Again, taking the name offered: the first export is not replaced.
      const before = readFileSync(first);
      const second = path.join(exports, `${name} (2).mp4`);
      assert.equal(await exportTake(""), `Exported the take to ${second}`);
      assert.ok(existsSync(second) && statSync(second).size > 0);
      assert.ok(readFileSync(first).equals(before), "the first export is unchanged");
      assert.equal(probe(second, "stream=codec_name"), "h264\naac");
    },
  );
}
