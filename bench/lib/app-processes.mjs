// The running app as the system sees it: its process tree, resident memory and processor
// time read from /proc, and the recording set-up the recording benchmarks share (720p,
// Chromium's fake camera with the segmentation model, fake microphone).
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { waitFor } from "../../tests/e2e/lib/desktop.mjs";

// Without --disable-gpu: the segmentation model needs WebGL (Mesa's software renderer).
export const FAKE_MEDIA_FLAGS = "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream";

const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" })) || 100;

function read(file) {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

// Resident memory of a process in kB (0 once it has gone).
export function rssKb(pid) {
  const m = read(`/proc/${pid}/status`).match(/VmRSS:\s+(\d+)/);
  return m ? Number(m[1]) : 0;
}

// Every process below `root`: its pid, command line and whether its parent is a zygote.
export function descendants(root) {
  const out = [];
  const walk = (pid, parentIsZygote) => {
    let kids = "";
    try {
      kids = execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" });
    } catch {
      return;
    }
    for (const kid of kids.split("\n").filter(Boolean).map(Number)) {
      const cmd = read(`/proc/${kid}/cmdline`).replaceAll("\0", " ");
      out.push({ pid: kid, cmd, parentIsZygote });
      walk(kid, cmd.includes("--type=zygote"));
    }
  };
  walk(root, false);
  return out;
}

// The web engine's page (renderer) processes below the app. Renderers are forked by a
// zygote and keep its command line, so they are known by their parent.
export function rendererPids(root) {
  return descendants(root)
    .filter((p) => p.parentIsZygote || p.cmd.includes("--type=renderer"))
    .map((p) => p.pid);
}

// Resident memory of the app's main process and of its largest renderer, and of all its
// renderers together, in MB.
export function appMemory(pid) {
  const renderers = rendererPids(pid).map(rssKb);
  return {
    main: rssKb(pid) / 1024,
    renderer: Math.max(0, ...renderers) / 1024,
    renderers: renderers.reduce((a, b) => a + b, 0) / 1024,
  };
}

// Processor time (user + system) of the processes, in seconds. A process that ends
// between two readings takes its time with it: read the same tree before and after.
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const stat = read(`/proc/${pid}/stat`);
    // Fields after the command's closing parenthesis: utime and stime are 14th and 15th.
    const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (rest.length > 13) ticks += Number(rest[11]) + Number(rest[12]);
  }
  return ticks / CLOCK_TICKS;
}

// The app's processor time in seconds: its own process and everything below it.
export function appCpuSeconds(pid) {
  return cpuSeconds([pid, ...descendants(pid).map((p) => p.pid)]);
}

const state = (page, expr) =>
  page.evaluate(`(() => { const s = window.__lumivaneApp.state; return ${expr}; })()`);

// Starts the presenter camera and waits for its segmentation model, so that a take
// composes the camera over a drawn background as a presenter records it.
export async function startSegmentedCamera(page) {
  await page.evaluate("document.getElementById('splash-enter')?.click()");
  await page.evaluate("document.getElementById('camera-toggle').click()");
  await waitFor(() => state(page, "s.cameraSegmenterReady || s.cameraSegmentationFailed"), {
    timeout: 240000,
    what: "segmentation model",
  });
  if (await state(page, "s.cameraSegmentationFailed")) {
    throw new Error(await page.evaluate("document.getElementById('recording-status').textContent"));
  }
}

// Starts a 720p stage take with the presenter camera and the microphone.
export async function startStageTake(page) {
  await page.evaluate(`(() => {
    const quality = document.getElementById("recording-quality");
    quality.value = "720p";
    quality.dispatchEvent(new Event("change"));
    document.getElementById("presenter-video-toggle").checked = true;
    document.getElementById("microphone-toggle").checked = true;
    document.getElementById("record-button").click();
  })()`);
  await waitFor(() => state(page, "s.recording"), { timeout: 60000, what: "recording" });
  return state(page, "s.recordingStartedAt");
}

// Stops the take and answers its saved path and the milliseconds from Stop to "saved".
export async function stopTake(page) {
  const previous = await state(page, "s.lastRecordingPath || ''");
  const stop = Date.now();
  await page.evaluate("document.getElementById('record-button').click()");
  await waitFor(
    () =>
      state(
        page,
        `s.recordingUiState === 'saved' && s.lastRecordingPath !== ${JSON.stringify(previous)}`,
      ),
    { timeout: 300000, interval: 20, what: "take saved" },
  );
  return { path: await state(page, "s.lastRecordingPath"), stopToSaved: Date.now() - stop };
}
