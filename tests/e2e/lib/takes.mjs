// Takes on disk while the app records them.
import { execFileSync } from "node:child_process";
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
