// Reading a media file's pictures and sounds for comparisons: when its frames are shown,
// a decoded frame, how alike two pictures are, and where its tones start.
import { execFileSync } from "node:child_process";

// When each video frame of a file is shown, from its packets, in order.
export function frameTimes(file) {
  return execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time"].concat([
      "-of",
      "csv=p=0",
      file,
    ]),
    { encoding: "utf8" },
  )
    .split("\n")
    .map((l) => Number.parseFloat(l))
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
}

// A decoded frame (by its index in presentation order) as raw bytes: RGB, or `gray`
// scaled to `size` ("WxH") so that pictures of different sizes compare.
export function frameAt(file, index, { gray = false, size = null } = {}) {
  const filter = `select=eq(n\\,${index})` + (size ? `,scale=${size.replace("x", ":")}` : "");
  return execFileSync(
    "ffmpeg",
    ["-v", "error", "-i", file, "-vf", filter, "-fps_mode", "passthrough"].concat([
      "-frames:v",
      "1",
      "-f",
      "rawvideo",
      "-pix_fmt",
      gray ? "gray" : "rgb24",
      "-",
    ]),
    { maxBuffer: 64 * 1024 * 1024 },
  );
}

// The picture a player shows at `seconds`: the last frame whose time is not after it.
export function pictureAt(file, seconds) {
  const times = frameTimes(file);
  let index = 0;
  while (index + 1 < times.length && times[index + 1] <= seconds + 1e-6) index++;
  return frameAt(file, index);
}

// Peak signal-to-noise ratio of two pictures of the same size, in dB (0 when the sizes
// differ or there is nothing to compare).
export function psnr(a, b) {
  if (a.length !== b.length || !a.length) return 0;
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += (a[i] - b[i]) ** 2;
  const mse = sum / a.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

// Where each tone starts, in seconds: the time of each 160-sample block whose level rises
// above -30 dB after a quieter one, on the file's own clock (`clock`: holes and all) or as
// a player hears the sound, one sample after another from the start. A dip of a few
// milliseconds inside one tone (a take can start mid-tone, and the encoder's first packet
// fades in) is not a new tone: a rise less than half a `period` after the last start is
// left out.
export function toneOnsets(file, { clock = false, period }) {
  const out = execFileSync(
    "ffmpeg",
    ["-v", "error", ...(clock ? ["-copyts"] : []), "-i", file, "-map", "0:a:0", "-af"]
      .concat([
        (clock ? "" : "asetpts=N/SR/TB,") +
          "asetnsamples=n=160,astats=metadata=1:reset=1,ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-",
      ])
      .concat(["-f", "null", "-"]),
    { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 },
  );
  const onsets = [];
  let at = null;
  let loud = false;
  for (const line of out.split("\n")) {
    const time = line.match(/pts_time:(-?[\d.]+)/);
    if (time) at = Number(time[1]);
    const level = line.match(/RMS_level=(-?[\d.]+|-inf)/);
    if (level && at !== null) {
      const now = level[1] !== "-inf" && Number(level[1]) > -30;
      if (now && !loud && !(onsets.length && at - onsets[onsets.length - 1] < period / 2))
        onsets.push(at);
      loud = now;
    }
  }
  return onsets;
}
