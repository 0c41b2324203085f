// Read-aloud of a long speech answer in the real app: the page asks
// synthesize_script_speech for the studio voice, a loopback stand-in of the speech
// service answers with `megabytes` of audio, and the page makes the Blob its audio
// element plays, as read-aloud does. Prints the time the page waited and the peak
// resident memory of the app process and of the page's renderer process, each beside
// what it held before the call, and the answer's size as the anchor.
//
//   tests/fixtures/bin/with-keyring node bench/read_aloud_memory.mjs [megabytes=20]
//
// Needs the built app (build/lumivane, or LUMIVANE_BIN) and tests/e2e's npm modules; the
// narration key goes into the private login keyring that with-keyring makes.
import { readFileSync, readdirSync } from "node:fs";
import http from "node:http";
import { startXvfb, startApp, waitFor } from "../tests/e2e/lib/desktop.mjs";

const megabytes = Number(process.argv[2] ?? 20);
if (!process.env.LUMIVANE_TEST_KEYRING) {
  console.error("run inside tests/fixtures/bin/with-keyring (the key needs a login keyring)");
  process.exit(2);
}
const audio = Buffer.alloc(megabytes << 20);
for (let i = 0; i < audio.length; i++) audio[i] = (i * 131 + 7) & 255;

const service = http.createServer((req, res) => {
  req.resume();
  req.on("end", () => {
    res.writeHead(200, { "content-type": "audio/mpeg", "content-length": audio.length });
    res.end(audio);
  });
});
await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));

// Peak (VmHWM) and current (VmRSS) resident memory of a process, in MB.
const memory = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const mb = (field) => Number(status.match(new RegExp(`${field}:\\s+(\\d+)`))[1]) / 1024;
  return { peak: mb("VmHWM"), now: mb("VmRSS") };
};
// The web engine's renderer processes started by the app (descendants of its process).
const renderers = (root) => {
  const parent = new Map();
  const renderer = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").includes("--type=renderer"))
        renderer.push(Number(name));
    } catch {}
  }
  const under = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  return renderer.filter(under);
};

const x = await startXvfb();
const app = await startApp({
  display: x.display,
  env: { LUMIVANE_OPENAI_BASE_URL: `http://127.0.0.1:${service.address().port}` },
});
try {
  const page = await app.page("index.html");
  await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { timeout: 90000 });
  await page.evaluate(
    `window.__LUMIVANE__.invoke("save_openai_api_key", { apiKey: "sk-bench-0123456789abcdef" })`,
  );
  const [renderer] = renderers(app.proc.pid);
  const appBefore = memory(app.proc.pid);
  const rendererBefore = memory(renderer);
  const result = await page.evaluate(`(async () => {
    const t0 = performance.now();
    const r = await window.__LUMIVANE__.invoke("synthesize_script_speech", {
      text: "A long answer.", voice: "openai:coral" });
    const blob = new Blob([Uint8Array.from(r.data)], { type: r.mimeType });
    return { seconds: (performance.now() - t0) / 1000, provider: r.provider, size: blob.size,
      message: r.message };
  })()`);
  const appAfter = memory(app.proc.pid);
  const rendererAfter = memory(renderer);
  console.log(
    `read-aloud of a ${megabytes} MB speech answer (${app.proc.pid}, renderer ${renderer})`,
  );
  console.log(
    `  answer reached the page: ${result.provider === "openai" && result.size === audio.length}` +
      ` (${result.provider}, ${result.size} bytes${result.provider === "openai" ? "" : `: ${result.message}`})`,
  );
  console.log(`  page waited               ${result.seconds.toFixed(2)} s`);
  const line = (what, before, after) =>
    console.log(
      `  ${what.padEnd(24)} peak ${after.peak.toFixed(0)} MB (${((after.peak - before.now) / megabytes).toFixed(1)}x the answer above the ${before.now.toFixed(0)} MB it held before)`,
    );
  line("app process", appBefore, appAfter);
  line("page's renderer", rendererBefore, rendererAfter);
  page.close();
} finally {
  await app.stop();
  x.stop();
  service.close();
}
