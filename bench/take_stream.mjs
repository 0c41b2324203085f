// Stop → "saved" for long takes streamed through the real bridge, and the memory that
// costs, beside the old way (every chunk kept in page memory and sent whole at Stop).
//
//   node bench/take_stream.mjs [minutes=10,30,60] [anchor minutes=10] [chunk MB=2.5]
//
// Each take is simulated: one synthetic chunk per recorded second (2.5 MB is a second of
// 1080p at 20 Mbit/s), sent as fast as the bridge takes them, in order, as the page sends
// recorder chunks. "Stop → saved" is what the page waits for after the last chunk:
// finishing the take into its folder and saving its timeline. Peak resident memory of
// the app process and of the web page's process is sampled every 100 ms and given above
// their idle figure. Each take runs in a fresh app and is deleted afterwards.
// Needs the built app (build/lumivane) and tests/e2e's npm modules.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { startXvfb, startApp, waitFor } from "../tests/e2e/lib/desktop.mjs";

const minutesList = String(process.argv[2] ?? "10,30,60")
  .split(",")
  .map(Number)
  .filter((n) => n > 0);
const anchorMinutes = Number(process.argv[3] ?? 10);
const chunkMb = Number(process.argv[4] ?? 2.5);
const chunkBytes = Math.round(chunkMb * 1048576);

function rssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The web engine's page (renderer) processes below the app: the zygote processes' children.
function rendererPids(root) {
  const out = [];
  const cmdline = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8");
    } catch {
      return "";
    }
  };
  const walk = (pid, parentIsZygote) => {
    let kids = "";
    try {
      kids = execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" });
    } catch {
      return;
    }
    for (const kid of kids.split("\n").filter(Boolean)) {
      const cmd = cmdline(kid);
      if (parentIsZygote || cmd.includes("--type=renderer")) out.push(Number(kid));
      walk(kid, cmd.includes("--type=zygote"));
    }
  };
  walk(root, false);
  return out;
}

function memory(app) {
  const renderers = rendererPids(app.proc.pid);
  return {
    app: rssKb(app.proc.pid),
    web: Math.max(0, ...renderers.map(rssKb)),
  };
}

const STREAMED = (seconds) => `(async () => {
  const inv = window.__LUMIVANE__.invoke;
  const chunk = new Uint8Array(${chunkBytes});
  for (let i = 0; i < chunk.length; i += 4096) chunk[i] = i & 255;
  const { streamId } = await inv("begin_recording_stream", { fileName: "bench-stream.webm", metadata: { version: 1 } });
  const t0 = performance.now();
  let offset = 0;
  for (let s = 0; s < ${seconds}; s++) {
    chunk[0] = s & 255;
    const answer = await inv("append_recording_chunk", { streamId, offset, data: chunk });
    offset = answer.size;
  }
  const sent = performance.now() - t0;
  const stop = performance.now();
  const saved = await inv("finish_recording_stream", { streamId });
  await inv("save_recording_metadata", { recordingPath: saved.path, metadata: { version: 1, app: "LumiVane" } });
  return { stopToSaved: performance.now() - stop, sent, path: saved.path, folder: saved.folderPath };
})()`;

const IN_MEMORY = (seconds) => `(async () => {
  const inv = window.__LUMIVANE__.invoke;
  const chunk = new Uint8Array(${chunkBytes});
  for (let i = 0; i < chunk.length; i += 4096) chunk[i] = i & 255;
  const chunks = [];
  for (let s = 0; s < ${seconds}; s++) {
    chunk[0] = s & 255;
    chunks.push(new Blob([chunk]));
  }
  const stop = performance.now();
  const blob = new Blob(chunks, { type: "video/webm" });
  const data = new Uint8Array(await blob.arrayBuffer());
  const saved = await inv("save_recording", { fileName: "bench-memory.webm", data });
  await inv("save_recording_metadata", { recordingPath: saved.path, metadata: { version: 1, app: "LumiVane" } });
  return { stopToSaved: performance.now() - stop, sent: 0, path: saved.path, folder: saved.folderPath };
})()`;

async function run(x, label, minutes, script) {
  const app = await startApp({ display: x.display });
  try {
    const page = await app.page("index.html");
    await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { timeout: 90000 });
    await new Promise((r) => setTimeout(r, 2500));
    const idle = memory(app);
    const peak = { ...idle };
    const timer = setInterval(() => {
      const now = memory(app);
      peak.app = Math.max(peak.app, now.app);
      peak.web = Math.max(peak.web, now.web);
    }, 100);
    let result;
    try {
      result = await page.evaluate(script(minutes * 60));
    } finally {
      clearInterval(timer);
    }
    const size = statSync(result.path).size;
    rmSync(result.folder, { recursive: true, force: true });
    page.close();
    const mb = (kb) => (kb / 1024).toFixed(0);
    console.log(
      `  ${label.padEnd(26)} ${String(minutes).padStart(3)} min  take ${(size / 1048576).toFixed(0).padStart(5)} MB` +
        `  Stop→saved ${result.stopToSaved.toFixed(0).padStart(6)} ms` +
        (result.sent ? `  (streamed in ${(result.sent / 1000).toFixed(0)} s)` : "") +
        `  peak above idle: app ${mb(peak.app - idle.app)} MB, web ${mb(peak.web - idle.web)} MB`,
    );
    const leftovers = readdirSync(path.join(app.home, "Downloads", "LumiVane-Recordings"));
    if (leftovers.length) console.log(`  leftovers: ${leftovers.join(", ")}`);
  } catch (error) {
    console.log(
      `  ${label.padEnd(26)} ${String(minutes).padStart(3)} min  failed: ${error.message.split("\n")[0]}`,
    );
  } finally {
    await app.stop();
  }
}

const x = await startXvfb();
try {
  console.log(
    `Takes of ${chunkMb} MB a second (1080p at 20 Mbit/s), Stop → "saved" and peak memory`,
  );
  for (const minutes of minutesList) await run(x, "streamed (LumiVane)", minutes, STREAMED);
  if (anchorMinutes > 0) await run(x, "in page memory (anchor)", anchorMinutes, IN_MEMORY);
} finally {
  x.stop();
}
