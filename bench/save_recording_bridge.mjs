// save_recording of a large take through the desktop bridge: the page hands a
// Uint8Array to window.__LUMIVANE__.invoke (it travels as Base64 text over the web
// channel), the app decodes it and saves the take. Prints the wall time seen by the
// page and the app process's peak resident memory, beside `cp` of the same bytes.
//
//   node bench/save_recording_bridge.mjs [megabytes=200]
//
// Needs the built app (build/lumivane) and tests/e2e's npm modules.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startXvfb, startApp, waitFor } from "../tests/e2e/lib/desktop.mjs";

const megabytes = Number(process.argv[2] ?? 200);
const work = mkdtempSync(path.join(tmpdir(), "lumivane-bridge-bench-"));
const take = path.join(work, "take.webm");
writeFileSync(take, Buffer.alloc(megabytes << 20, 7));
const started = performance.now();
execFileSync("cp", [take, path.join(work, "copy.webm")]);
const cpSeconds = (performance.now() - started) / 1000;

const x = await startXvfb();
const app = await startApp({ display: x.display });
try {
  const page = await app.page("index.html");
  await waitFor(() => page.evaluate("!!window.__lumivaneApp"));
  const status = () => readFileSync(`/proc/${app.proc.pid}/status`, "utf8");
  const kb = (field) => Number(status().match(new RegExp(`${field}:\\s+(\\d+)`))[1]);
  const before = kb("VmRSS");
  const result = await page.evaluate(`(async () => {
    const bytes = new Uint8Array(${megabytes} * 1048576).fill(7);
    const t0 = performance.now();
    const saved = await window.__LUMIVANE__.invoke("save_recording", { fileName: "bench.webm", data: bytes });
    return { seconds: (performance.now() - t0) / 1000, path: saved.path };
  })()`);
  const peak = kb("VmHWM");
  const same = readFileSync(result.path).equals(readFileSync(take));
  console.log(`save_recording of a ${megabytes} MB take through the bridge`);
  console.log(`  cp                        ${cpSeconds.toFixed(2)} s`);
  console.log(
    `  bridge (Base64 text)      ${result.seconds.toFixed(2)} s (${(result.seconds / cpSeconds).toFixed(1)}x cp)` +
      `  app peak ${(peak / 1024).toFixed(0)} MB (${(peak / 1024 / megabytes).toFixed(2)}x take;` +
      ` ${(before / 1024).toFixed(0)} MB before the call)`,
  );
  console.log(`  saved take identical to the source: ${same}`);
  page.close();
} finally {
  await app.stop();
  x.stop();
  rmSync(work, { recursive: true, force: true });
}
