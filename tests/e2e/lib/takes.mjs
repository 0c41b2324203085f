// Takes on disk while the app records them.
import { execFileSync, spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { waitFor } from "./desktop.mjs";

// The media a WebM holds so far, in seconds (the end of its last packet), read from its
// packets: a take still being written has no duration in its header.
export function mediaSeconds(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", file],
    { encoding: "utf8" },
  );
  let end = 0;
  for (const line of out.split("\n")) {
    const [pts, duration] = line.split(",").map(Number);
    if (Number.isFinite(pts)) end = Math.max(end, pts + (Number.isFinite(duration) ? duration : 0));
  }
  return end;
}

// The take being recorded into the recordings folder of `home`, or null.
export function takeInProgress(home) {
  const root = path.join(home, "Downloads", "LumiVane-Recordings");
  let names = [];
  try {
    names = readdirSync(root);
  } catch {
    return null;
  }
  const name = names.find((n) => n.startsWith(".lumivane-take-") && n.endsWith(".webm"));
  return name ? path.join(root, name) : null;
}

// Waits until the take being recorded holds at least `seconds` of media on disk;
// answers how much it held then.
export async function takeOnDisk(home, seconds) {
  let written = 0;
  await waitFor(
    () => {
      const file = takeInProgress(home);
      written = file ? mediaSeconds(file) : 0;
      return written >= seconds;
    },
    { timeout: 90000, interval: 250, what: `${seconds} s of the take on disk` },
  );
  return written;
}

// Watches the page's media recorder: when start() and stop() were called, when the
// recorder said it started and stopped, and every chunk it handed over (performance.now()
// milliseconds). The page is busy on a loaded machine, so these brackets, not a fixed
// margin, tell how far the file's length may stray from the time the take ran.
export const WATCH_RECORDER = `(() => {
  const now = () => performance.now();
  const start = MediaRecorder.prototype.start;
  MediaRecorder.prototype.start = function (...args) {
    const log = (window.__recorder = { chunks: 0, startCalled: now() });
    this.addEventListener("start", () => (log.started = now()));
    this.addEventListener("dataavailable", (e) => {
      if (e.data.size > 0 && !log.chunks++) log.firstChunk = now();
    });
    this.addEventListener("stop", () => (log.stopped = now()));
    return start.apply(this, args);
  };
  const stop = MediaRecorder.prototype.stop;
  MediaRecorder.prototype.stop = function () {
    window.__recorder.stopCalled = now();
    return stop.call(this);
  };
})()`;

// Waits until the watched recorder has handed over `count` chunks (about a second each).
export function recordedChunks(page, count) {
  return waitFor(() => page.evaluate(`(window.__recorder?.chunks ?? 0) >= ${count}`), {
    timeout: 90000,
    what: `${count} recorded chunks`,
  });
}

// The loudest sample of a file's sound between two times, in dB below full scale
// (-Infinity for silence).
export function peakVolume(file, from = 0, to = 3600) {
  const run = spawnSync(
    "ffmpeg",
    ["-hide_banner", "-nostats", "-i", file, "-map", "0:a"].concat([
      "-af",
      `atrim=${from}:${to},volumedetect`,
      "-f",
      "null",
      "-",
    ]),
    { encoding: "utf8" },
  );
  if (run.status !== 0) throw new Error(`ffmpeg: ${run.stderr.trim().split("\n").pop()}`);
  const match = run.stderr.match(/max_volume: (-?[\d.]+|-inf) dB/);
  if (!match) throw new Error(`no volume figure from ffmpeg:\n${run.stderr}`);
  return match[1] === "-inf" ? -Infinity : Number(match[1]);
}
