// What waits between the recorder and the disk, and the app's memory, while a 720p stage
// take records in the real app (Chromium's fake camera and microphone) on a machine whose
// cores are busy: every 15 s, the resident memory of the main process and of the largest
// page process, the bytes the recorder has handed over, the bytes written to the take
// and the bytes waiting in the page.
//
//   node bench/take_backlog.mjs [seconds=150] [busy loops=2]
//
// Needs the built app (build/lumivane, or LUMIVANE_BIN) and tests/e2e's npm modules.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { sleep, startApp, startXvfb, waitFor } from "../tests/e2e/lib/desktop.mjs";

const seconds = Number(process.argv[2] ?? 150);
const loops = Number(process.argv[3] ?? 2);

const read = (file) => {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
};
const rssMb = (pid) => Number(read(`/proc/${pid}/status`).match(/VmRSS:\s+(\d+)/)?.[1] ?? 0) / 1024;
function descendants(root) {
  const out = [];
  const walk = (pid, zygote) => {
    let kids = "";
    try {
      kids = execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" });
    } catch {
      return;
    }
    for (const kid of kids.split("\n").filter(Boolean).map(Number)) {
      const cmd = read(`/proc/${kid}/cmdline`).replaceAll("\0", " ");
      out.push({ pid: kid, page: zygote || cmd.includes("--type=renderer") });
      walk(kid, cmd.includes("--type=zygote"));
    }
  };
  walk(root, false);
  return out;
}
const memory = (pid) => ({
  main: Math.round(rssMb(pid)),
  page: Math.round(
    Math.max(
      0,
      ...descendants(pid)
        .filter((p) => p.page)
        .map((p) => rssMb(p.pid)),
    ),
  ),
});

const busy = Array.from({ length: loops }, () =>
  spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }),
);
const x = await startXvfb();
const app = await startApp({
  display: x.display,
  env: {
    QTWEBENGINE_CHROMIUM_FLAGS:
      "--disable-gpu --use-fake-device-for-media-stream --use-fake-ui-for-media-stream",
  },
});
try {
  const page = await app.page("index.html");
  await waitFor(
    () => page.evaluate("document.readyState === 'complete' && !!window.__lumivaneApp"),
    { timeout: 90000, what: "boot" },
  );
  await sleep(3000);
  console.log(`idle          ${JSON.stringify(memory(app.proc.pid))}`);
  await page.evaluate(`(() => {
    window.__handed = 0;
    const start = MediaRecorder.prototype.start;
    MediaRecorder.prototype.start = function (...args) {
      this.addEventListener("dataavailable", (e) => (window.__handed += e.data.size));
      return start.apply(this, args);
    };
  })()`);
  await page.evaluate(
    "document.getElementById('presenter-video-toggle').click(); document.getElementById('microphone-toggle').click(); document.getElementById('record-button').click()",
  );
  await waitFor(() => page.evaluate("window.__lumivaneApp.state.recording"), {
    timeout: 60000,
    what: "recording",
  });
  const t0 = Date.now();
  while (Date.now() - t0 < seconds * 1000) {
    await sleep(15000);
    const take = await page.evaluate(`JSON.stringify((() => {
      const s = window.__lumivaneApp.state;
      const w = s.recordingStream;
      return { handed: window.__handed, written: w?.sent ?? null, waiting: w?.pendingBytes ?? null,
        pace: s.recordingPace };
    })())`);
    const at = String(Math.round((Date.now() - t0) / 1000)).padStart(4);
    console.log(`${at} s  ${JSON.stringify(memory(app.proc.pid))} ${take}`);
  }
  const stop = Date.now();
  await page.evaluate("document.getElementById('record-button').click()");
  await waitFor(
    () => page.evaluate("['saved', 'error'].includes(window.__lumivaneApp.state.recordingUiState)"),
    { timeout: 300000, what: "saved" },
  );
  console.log(
    `Stop → saved ${Date.now() - stop} ms: ${await page.evaluate("document.getElementById('recording-status').textContent")}`,
  );
  page.close();
} finally {
  await app.stop();
  x.stop();
  for (const b of busy) b.kill();
}
