// The anchor of the recording benchmarks: ffmpeg grabbing the same X display at the
// take's size and rate and encoding it with libvpx-vp9 at the take's bitrate, in real
// time, as a screen recorder does.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export function x11grabArgs(
  display,
  seconds,
  file,
  { width = 1280, height = 720, bitrate = "12M" } = {},
) {
  return [
    "-hide_banner",
    "-nostdin",
    "-benchmark",
    "-y",
    "-f",
    "x11grab",
    "-framerate",
    "30",
  ].concat([
    "-video_size",
    `${width}x${height}`,
    "-i",
    `${display}+0,0`,
    "-t",
    String(seconds),
    "-c:v",
    "libvpx-vp9",
    "-b:v",
    bitrate,
    "-deadline",
    "realtime",
    "-cpu-used",
    "8",
    file,
  ]);
}

// Runs the grab for `seconds`; answers its processor use (cores: processor seconds per
// second of its run), frames written and frames ffmpeg reported dropped or duplicated.
export async function runX11grab(display, seconds, options) {
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-bench-grab-"));
  const file = path.join(dir, "grab.webm");
  const args = x11grabArgs(display, seconds, file, options);
  const started = Date.now();
  const proc = spawn("ffmpeg", args, {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += String(d)));
  const code = await new Promise((resolve) => proc.on("exit", resolve));
  const wall = (Date.now() - started) / 1000;
  // -benchmark reports the process's own user and system time at its end.
  const bench = stderr.match(/bench: utime=([\d.]+)s stime=([\d.]+)s rtime=([\d.]+)s/);
  if (code === 0 && !bench) throw new Error("ffmpeg gave no -benchmark figures");
  rmSync(dir, { recursive: true, force: true });
  if (code !== 0) throw new Error(`ffmpeg x11grab failed: ${stderr.trim().split("\n").pop()}`);
  const last =
    stderr
      .split(/[\r\n]/)
      .filter((l) => l.startsWith("frame="))
      .pop() ?? "";
  const num = (key) => Number(last.match(new RegExp(`${key}=\\s*(\\d+)`))?.[1] ?? 0);
  return {
    command: `ffmpeg ${args.join(" ").replace(file, "grab.webm")}`,
    cores: bench ? (Number(bench[1]) + Number(bench[2])) / Number(bench[3]) : 0,
    wall,
    frames: num("frame"),
    dropped: num("drop"),
    duplicated: num("dup"),
  };
}
