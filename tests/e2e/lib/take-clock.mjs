// Product-window takes of a real X window in the real app, and what a take's file must
// show to keep the take's time: its length, frames through stillness and hiding, and a
// sound track as long as the picture, without holes.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { closeSync, constants, mkdtempSync, openSync, readFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { findWindow, removeTree, sleep, waitFor, windowFrame, xdo } from "./desktop.mjs";
import { launchDesktop } from "./launch.mjs";
import { runningWindowManager } from "./window-manager.mjs";
import { startSoundServer } from "./sound-server.mjs";

// The recorder asks the canvas for 30 frames a second: one frame lasts 1/30 s.
export const FRAME_SECONDS = 1 / 30;
// The longest a take may go without a new video frame.
export const MAX_FRAME_GAP_SECONDS = 1;
// How far the sound's length may stray from the picture's.
export const AUDIO_SLACK_SECONDS = 0.05;

// xterm's standard colours as SGR background codes.
const BACKGROUNDS = { red: 41, green: 42, yellow: 43, blue: 44, magenta: 45, cyan: 46 };

export function colourName([r, g, b]) {
  const hi = (v) => v > 140;
  const lo = (v) => v < 90;
  const names = {
    red: hi(r) && lo(g) && lo(b),
    green: lo(r) && hi(g) && lo(b),
    yellow: hi(r) && hi(g) && lo(b),
    blue: lo(r) && lo(g) && hi(b),
    magenta: hi(r) && lo(g) && hi(b),
    cyan: lo(r) && hi(g) && hi(b),
    black: r < 30 && g < 30 && b < 30,
    gray: Math.abs(r - g) < 12 && Math.abs(g - b) < 12 && r > 150 && r < 220,
  };
  return Object.keys(names).find((n) => names[n]) ?? `rgb(${r},${g},${b})`;
}

// The product: an xterm whose whole face is one colour, repainted on demand. A shell in
// the terminal reads colour codes from a FIFO; between two codes nothing on the screen
// changes, so the window sits perfectly still.
export async function colourWindow(display, dir, { title, geometry = "80x24+40+60", colour }) {
  const fifo = path.join(dir, `${title.replace(/\W+/g, "-")}.fifo`);
  execFileSync("mkfifo", [fifo]);
  // Opened read-write on both ends, so neither side waits for the other to appear.
  const fd = openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK);
  const painter = [
    'exec 3<>"$0"',
    'printf "\\033[?25l"',
    'while read -r code <&3; do printf "\\033[%sm\\033[2J\\033[H" "$code"; done',
  ].join("; ");
  const proc = spawn(
    "xterm",
    ["-title", title, "-geometry", geometry, "-bg", "black", "-e", "sh", "-c", painter, fifo],
    { env: { ...process.env, DISPLAY: display }, stdio: "ignore" },
  );
  const id = await waitFor(() => findWindow(display, `^${title}$`), {
    what: `the window "${title}"`,
  });
  const window = {
    title,
    id,
    // Repaints the whole face; answers when the code has been handed to the terminal.
    paint(name) {
      writeSync(fd, `${BACKGROUNDS[name]}\n`);
    },
    close() {
      proc.kill("SIGKILL");
      try {
        closeSync(fd);
      } catch {
        // already closed
      }
    },
  };
  if (colour) window.paint(colour);
  return window;
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

// Docks LumiVane beside the product, as a presenter does before a tour.
export async function dockForTour(page) {
  await page.evaluate("document.getElementById('splash-enter')?.click()");
  await page.evaluate("window.__lumivaneApp.actions.dockSidecar('right')");
  await waitFor(() => state(page, "s.sidecarDocked && s.stageMode === 'tour'"), {
    what: "docked tour",
  });
}

// Shares `title` through LumiVane's own window picker.
export async function shareWindow(page, title) {
  await page.evaluate("document.getElementById('choose-product-window').click()");
  const titles = await waitFor(
    async () => {
      const rows = await page.evaluate(`(() => {
        const picker = document.getElementById("product-window-picker");
        if (!picker.open) return null;
        return [...picker.querySelectorAll(".capture-picker__window .capture-picker__title")]
          .map((t) => t.textContent);
      })()`);
      return rows?.includes(title) ? rows : null;
    },
    { timeout: 30000, what: `"${title}" in the window picker` },
  );
  await page.evaluate(
    `[...document.querySelectorAll("#product-window-picker .capture-picker__window")][${titles.indexOf(title)}].click()`,
  );
  await waitFor(
    () =>
      state(
        page,
        "window.__lumivaneApp.actions.productCaptureReady() && !s.productCaptureStarting && s.sidecarDocked",
      ),
    { timeout: 30000, what: "product capture ready, LumiVane docked again" },
  );
}

// The page's own account of the recorder, for a failure message.
const recorderStatus = (page) =>
  state(
    page,
    "JSON.stringify({ ui: s.recordingUiState, starting: s.recordingStarting, visibility: document.visibilityState, docked: s.sidecarDocked, tour: s.tourStatus, status: document.getElementById('recording-status').textContent })",
  ).catch((error) => `(no answer: ${error.message})`);

// waitFor, with the page's status added to a time-out.
async function waitWithStatus(page, check, options) {
  try {
    return await waitFor(check, options);
  } catch (error) {
    throw new Error(`${error.message}; page: ${await recorderStatus(page)}`);
  }
}

// Records one product-window take. `during(at)` runs while it records; at(seconds)
// waits until the take has run that long and answers the take time reached. Stops,
// waits until the take is saved and seekable, and answers its file, timeline and the
// take times `during` returned.
export async function recordTake(page, { title, microphone, during }) {
  const previous = await state(page, "s.lastSeekableRecording || ''");
  await shareWindow(page, title);
  await page.evaluate(`(() => {
    const toggle = document.getElementById("microphone-toggle");
    toggle.checked = ${Boolean(microphone)};
  })()`);
  await page.evaluate("document.getElementById('sidecar-record').click()");
  await waitWithStatus(page, () => state(page, "s.recording"), {
    timeout: 30000,
    what: "recording",
  });
  const startedAt = await state(page, "s.recordingStartedAt");
  const now = () => (Date.now() - startedAt) / 1000;
  const at = async (seconds) => {
    const wait = seconds - now();
    if (wait > 0) await sleep(wait * 1000);
    return now();
  };
  const marks = await during(at);
  await page.evaluate("document.getElementById('sidecar-record').click()");
  await waitWithStatus(
    page,
    () =>
      state(
        page,
        `s.recordingUiState === 'saved' && s.lastSeekableRecording && s.lastSeekableRecording !== ${JSON.stringify(previous)} && s.lastSeekableRecording`,
      ),
    { timeout: 120000, what: "take saved and made seekable" },
  );
  const video = await state(page, "s.lastSeekableRecording");
  const timeline = JSON.parse(
    readFileSync(path.join(path.dirname(video), "timeline.json"), "utf8"),
  );
  // The marks are on the page's clock; should the saved timeline (the file's clock) start
  // elsewhere, they move with it.
  const shift = (startedAt - timeline.startedAtEpochMs) / 1000;
  const onFile = Object.fromEntries(
    Object.entries(marks ?? {}).map(([k, v]) => [k, typeof v === "number" ? v + shift : v]),
  );
  return { video, timeline, marks: onFile };
}

// What a take's file holds, read from its packets (in seconds).
export function takeFacts(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-of", "json"].concat([
      "-show_entries",
      "format=duration:stream=index,codec_type,width,height:packet=stream_index,pts_time,duration_time",
      file,
    ]),
    { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 },
  );
  const data = JSON.parse(out);
  const track = (kind) => {
    const stream = data.streams.find((s) => s.codec_type === kind);
    if (!stream) return null;
    const packets = data.packets
      .filter((p) => p.stream_index === stream.index && p.pts_time !== undefined)
      .map((p) => ({ pts: Number(p.pts_time), duration: Number(p.duration_time) || 0 }))
      .sort((a, b) => a.pts - b.pts);
    if (!packets.length) return { packets: 0, width: stream.width, height: stream.height };
    const last = packets[packets.length - 1];
    const holes = [];
    for (let i = 1; i < packets.length; i++) {
      const end = packets[i - 1].pts + packets[i - 1].duration;
      if (packets[i].pts - end > 0) holes.push({ at: end, seconds: packets[i].pts - end });
    }
    return {
      packets: packets.length,
      width: stream.width,
      height: stream.height,
      pts: packets.map((p) => p.pts),
      start: packets[0].pts,
      end: last.pts + last.duration,
      // The sound a player hears when it plays the packets one after another.
      played: packets.reduce((sum, p) => sum + p.duration, 0),
      holes,
    };
  };
  return {
    duration: Number(data.format.duration),
    video: track("video"),
    audio: track("audio"),
  };
}

const ms = (seconds) => `${Math.round(seconds * 1000)} ms`;
const s = (seconds) => `${seconds.toFixed(2)} s`;

// Every way the take's file fails to keep the take's time, as sentences (none when it
// keeps it): its length against the timeline's, gaps in its pictures (at the start,
// between frames and before Stop), and its sound's length and holes.
export function clockFaults(facts, timeline) {
  const faults = [];
  const recorded = timeline.durationMs / 1000;
  if (!(Math.abs(facts.duration - recorded) <= FRAME_SECONDS)) {
    faults.push(
      `the file lasts ${s(facts.duration)} but the timeline ${s(recorded)} (${ms(facts.duration - recorded)} apart, more than one frame)`,
    );
  }
  const video = facts.video;
  if (!video?.packets) {
    faults.push("the take has no video frames");
    return faults;
  }
  const times = [0, ...video.pts, recorded];
  const gaps = [];
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1];
    if (gap > MAX_FRAME_GAP_SECONDS) gaps.push(`${s(gap)} from ${s(times[i - 1])}`);
  }
  if (gaps.length) {
    faults.push(
      `${gaps.length} stretch(es) without a video frame over ${MAX_FRAME_GAP_SECONDS} s (${video.packets} frames in all): ${gaps.slice(0, 6).join(", ")}`,
    );
  }
  const audio = facts.audio;
  if (!audio?.packets) {
    faults.push("the take has no sound track");
    return faults;
  }
  if (!(Math.abs(audio.end - video.end) <= AUDIO_SLACK_SECONDS)) {
    faults.push(
      `the sound ends at ${s(audio.end)} and the picture at ${s(video.end)} (${ms(audio.end - video.end)} apart)`,
    );
  }
  if (!(Math.abs(audio.played - video.end) <= AUDIO_SLACK_SECONDS)) {
    const big = audio.holes.filter((h) => h.seconds > 0.005);
    faults.push(
      `the sound plays ${s(audio.played)} against ${s(video.end)} of picture, from ${s(audio.start)}; ` +
        `${big.length} hole(s) in it${
          big.length
            ? `: ${big
                .slice(0, 6)
                .map((h) => `${ms(h.seconds)} at ${s(h.at)}`)
                .join(", ")}`
            : ""
        }`,
    );
  }
  return faults;
}

// The colour of the take's picture at `seconds`, sampled at three points around the
// middle of the canvas (inside the product window however it is fitted).
export function colourAt(file, facts, seconds) {
  const { width, height } = facts.video;
  const frame = execFileSync(
    "ffmpeg",
    ["-v", "error", "-ss", seconds.toFixed(3), "-i", file, "-frames:v", "1"].concat([
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgb24",
      "-",
    ]),
    { maxBuffer: width * height * 3 + 1024 },
  );
  if (frame.length < width * height * 3) return "no picture";
  const names = [
    [0.5, 0.5],
    [0.45, 0.4],
    [0.55, 0.6],
  ].map(([fx, fy]) => {
    const i = (Math.round(fy * height) * width + Math.round(fx * width)) * 3;
    return colourName([frame[i], frame[i + 1], frame[i + 2]]);
  });
  return names.every((n) => n === names[0]) ? names[0] : names.join("/");
}

// One pixel of the X screen, as RGB.
export function screenPixel(display, x, y) {
  const bytes = execFileSync(
    "ffmpeg",
    ["-v", "error", "-f", "x11grab", "-video_size", "1x1", "-i"].concat([
      `${display}+${Math.round(x)},${Math.round(y)}`,
      "-frames:v",
      "1",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "rgb24",
      "-",
    ]),
    { env: { ...process.env, DISPLAY: display } },
  );
  return [bytes[0], bytes[1], bytes[2]];
}

// The visible top-level X window of LumiVane's main page.
export function lumivaneWindow(display) {
  return findWindow(display, "^LumiVane$");
}

// Ways the LumiVane window leaves the screen for a while during a take: each hides it
// and answers how to bring it back. `needs` names what the way needs of the desktop.
export const HIDINGS = {
  // Taken off the screen by another client (XUnmapWindow), then mapped again.
  unmapped(desktop) {
    const id = lumivaneWindow(desktop.display);
    xdo(desktop.display, "windowunmap", id);
    return () => xdo(desktop.display, "windowmap", id);
  },
  // Minimised through the window manager (iconic), then activated again.
  minimised(desktop) {
    const id = lumivaneWindow(desktop.display);
    xdo(desktop.display, "windowminimize", id);
    return () => xdo(desktop.display, "windowactivate", id);
  },
  // Sent to the second workspace, which the window manager does not show, then back.
  "on another workspace"(desktop) {
    const id = lumivaneWindow(desktop.display);
    xdo(desktop.display, "set_desktop_for_window", id, "1");
    return () => xdo(desktop.display, "set_desktop_for_window", id, "0");
  },
  // Covered whole by another program's window.
  async covered(desktop) {
    const f = windowFrame(desktop.display, lumivaneWindow(desktop.display));
    const cover = spawn(
      "xterm",
      [
        "-title",
        "Covering Window",
        "-bg",
        "gray",
        "-geometry",
        `${Math.ceil(f.width / 6) + 4}x${Math.ceil(f.height / 13) + 4}+${f.x - 10}+${f.y - 10}`,
      ],
      { env: { ...process.env, DISPLAY: desktop.display }, stdio: "ignore" },
    );
    const id = await waitFor(() => findWindow(desktop.display, "^Covering Window$"), {
      what: "the covering window",
    });
    // The docked LumiVane stays above other windows: a window manager puts the cover in
    // that layer too, where the newer window is on top.
    if (runningWindowManager(desktop.display)) {
      execFileSync("wmctrl", ["-i", "-r", id, "-b", "add,above"], {
        env: { ...process.env, DISPLAY: desktop.display },
      });
    }
    // The screen itself must show the cover where LumiVane was.
    await waitFor(
      () =>
        colourName(screenPixel(desktop.display, f.x + f.width / 2, f.y + f.height / 2)) === "gray",
      { timeout: 15000, what: "the covering window over LumiVane's" },
    );
    return () => cover.kill("SIGKILL");
  },
  // Undocked to LumiVane's full view and docked again by the app itself: each change of
  // the window's frame takes its X window down and puts it up again.
  async "undocked and docked again"({ page }) {
    await page.evaluate("window.__lumivaneApp.actions.restoreFullView()");
    return async () => {
      await page.evaluate("window.__lumivaneApp.actions.dockSidecar('right')");
      await waitFor(() => state(page, "s.sidecarDocked"), { what: "docked again" });
    };
  },
};

// Whether the product window's colour can be read from the take while LumiVane is away
// (its full view may lie over the product: what covers the product is recorded too).
const SHOWS_PRODUCT_WHILE_AWAY = (hiding) => hiding !== "undocked and docked again";

// The takes every desktop is tried with. Each starts on a red window; `during` drives
// the take (at(seconds) waits for that take time) and answers its marks; `shows` gives
// the colour the take's picture must show at take times computed from those marks, so
// that a file whose clock has drifted from the take's (frames missing through stillness
// or while LumiVane is hidden, a file ending at its last change) is caught.
export function takeCases({ hidings }) {
  const cases = [
    {
      name: "the window changes, sits still 8 s and changes again (microphone on)",
      microphone: true,
      async during(at, { window }) {
        const changed = await at(2);
        window.paint("green");
        const again = await at(changed + 8);
        window.paint("blue");
        await at(again + 2);
        return { changed, again };
      },
      shows: ({ changed, again }) => [
        [changed - 0.8, "red"],
        [changed + 1, "green"],
        [changed + 4, "green"],
        [again - 1, "green"],
        [again + 1.2, "blue"],
      ],
    },
  ];
  for (const hiding of hidings) {
    cases.push({
      name: `LumiVane's window ${hiding} for 5 s during the take, the product changing meanwhile (microphone on)`,
      microphone: true,
      async during(at, desktop) {
        const hidden = await at(2);
        const restore = await HIDINGS[hiding](desktop);
        const changed = await at(hidden + 2);
        desktop.window.paint("green");
        const shown = await at(hidden + 5);
        await restore();
        await at(shown + 3);
        return { hidden, changed, shown };
      },
      shows: ({ hidden, changed, shown }) => [
        [hidden - 0.8, "red"],
        ...(SHOWS_PRODUCT_WHILE_AWAY(hiding)
          ? [
              [changed - 1, "red"],
              [changed + 1.2, "green"],
            ]
          : []),
        [shown + 2, "green"],
      ],
    });
  }
  cases.push({
    name: "no microphone: one change, then stillness until Stop",
    microphone: false,
    async during(at, { window }) {
      const changed = await at(2);
      window.paint("green");
      await at(changed + 6);
      return { changed };
    },
    shows: ({ changed }) => [
      [changed - 1, "red"],
      [changed + 1.2, "green"],
      [changed + 5, "green"],
    ],
  });
  return cases;
}

// Records `kase` and answers every way the take fails (an empty list when it keeps
// time), with a line of figures for the test's diagnostics.
export async function runTakeCase(page, desktop, kase) {
  desktop.window.paint("red");
  await sleep(500);
  const take = await recordTake(page, {
    title: desktop.window.title,
    microphone: kase.microphone,
    during: (at) => kase.during(at, desktop),
  });
  const facts = takeFacts(take.video);
  const faults = clockFaults(facts, take.timeline);
  const total = take.timeline.durationMs / 1000;
  for (const [seconds, want] of kase.shows(take.marks)) {
    if (seconds < 0 || seconds > total) continue;
    // After the last frame, where the sound may run on for less than a sound packet (the
    // two ending apart further is a fault above), there is no frame to look at.
    if (
      facts.video?.packets &&
      seconds > facts.video.end &&
      seconds <= facts.video.end + AUDIO_SLACK_SECONDS
    )
      continue;
    // Before the first frame there is no picture (a seek would show the first frame).
    const seen =
      facts.video?.packets && seconds >= facts.video.start
        ? colourAt(take.video, facts, seconds)
        : "no picture yet";
    if (seen !== want) {
      faults.push(`at ${s(seconds)} of the take the picture is ${seen}, not ${want}`);
    }
  }
  const figures =
    `timeline ${s(total)}, file ${s(facts.duration)}, ` +
    `video ${facts.video?.packets ?? 0} frames to ${s(facts.video?.end ?? 0)}, ` +
    (facts.audio?.packets
      ? `audio ${s(facts.audio.start)}-${s(facts.audio.end)} playing ${s(facts.audio.played)}`
      : "no audio") +
    `; marks ${JSON.stringify(take.marks, (k, v) => (typeof v === "number" ? +v.toFixed(2) : v))}`;
  return { faults, figures, take, facts };
}

// The desktop the take tests record on: the app docked for a tour beside a red
// "LumiVane Clock Product" window, on a display with the given window manager (or none).
export async function takeClockDesktop(t, windowManager) {
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-take-clock-"));
  const sound = await startSoundServer();
  t.after(async () => {
    await sound.stop();
    removeTree(dir);
  });
  // The real screen is shared (no fake capture devices); the microphone is the sound
  // server's.
  const { display, page } = await launchDesktop(t, {
    windowManager,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu", ...sound.env },
  });
  const window = await colourWindow(display, dir, {
    title: "LumiVane Clock Product",
    colour: "red",
  });
  t.after(() => window.close());
  await dockForTour(page);
  return { display, page, window };
}

// The checks of a take's sound, apart from its picture's: holes in it, and its end apart
// from the picture's.
const soundHoles = (fault) => fault.startsWith("the sound plays ");
const endsApart = (fault) => fault.startsWith("the sound ends at ");

// Runs each case as a subtest of `t` on `desktop`.
export async function runTakeCases(t, desktop, cases) {
  for (const kase of cases) {
    await t.test(kase.name, async (sub) => {
      const { faults, figures } = await runTakeCase(desktop.page, desktop, kase);
      sub.diagnostic(figures);
      const holes = faults.filter(soundHoles);
      const apart = faults.filter(endsApart);
      const others = faults.filter((f) => !soundHoles(f) && !endsApart(f));
      await sub.test("its sound plays without holes", () => {
        assert.deepEqual(holes, []);
      });
      await sub.test("its picture and sound end together", () => {
        assert.deepEqual(apart, []);
      });
      assert.deepEqual(others, [], `the take does not keep time:\n- ${others.join("\n- ")}`);
    });
  }
}
