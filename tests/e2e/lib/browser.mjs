// Headless Chromium for page tests: the frontend served from disk by a small HTTP server
// (plus any scripted routes a test adds), driven over raw CDP.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { ROOT, connectCdp, waitFor } from "./desktop.mjs";

export const FRONTEND = path.join(ROOT, "frontend");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".wasm": "application/wasm",
};

// routes: (req, res, body) → true when handled.
export async function serveFrontend(routes = async () => false, port = 0) {
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    if (await routes(req, res, body)) return;
    let p = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (p === "/") p = "/index.html";
    const file = path.join(FRONTEND, path.normalize(p));
    if (!file.startsWith(FRONTEND) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// args: more command-line switches (a fake camera, say).
export async function startChromium({ args = [] } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), "lumivane-chromium-"));
  const proc = spawn(
    "chromium",
    [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--remote-debugging-address=127.0.0.1",
      "--remote-debugging-port=0",
      `--user-data-dir=${profile}`,
      "--window-size=1360,860",
      ...args,
      "about:blank",
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const ws = await waitFor(() => stderr.match(/DevTools listening on (ws:\/\/\S+)/)?.[1], {
    what: "chromium",
  });
  const port = new URL(ws).port;
  const target = await waitFor(
    async () =>
      (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()).find(
        (t) => t.type === "page",
      ),
    { what: "page target" },
  );
  const page = await connectCdp(target.webSocketDebuggerUrl);
  await page.send("Page.enable");
  await page.send("DOM.enable");
  return {
    page,
    async goto(url) {
      await page.send("Page.navigate", { url });
      await waitFor(
        () => page.evaluate("document.readyState === 'complete' && !!window.__lumivaneApp"),
        { what: "boot" },
      );
    },
    // Chooses files in an <input type=file> (fires its change event).
    async chooseFiles(selector, files) {
      const { root } = await page.send("DOM.getDocument", { depth: 0 });
      const { nodeId } = await page.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      await page.send("DOM.setFileInputFiles", { nodeId, files });
    },
    async stop() {
      page.close();
      proc.kill("SIGTERM");
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once("exit", r)));
      // A helper process of the browser may still be writing into the profile for a moment.
      for (let attempt = 0; ; attempt += 1) {
        try {
          rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
          break;
        } catch (error) {
          if (attempt >= 5) throw error;
          await new Promise((r) => setTimeout(r, 500));
        }
      }
    },
  };
}

// A stand-in desktop bridge, so the page shows the desktop's controls: every command
// answers null but the phone server's status, which answers `status`.
export const desktopBridge = (
  status = { running: false, url: "", bindAddr: "", message: "test" },
) => `window.__LUMIVANE__ = {
  label: "main",
  invoke: async (name) => (name === "remote_server_status" ? ${JSON.stringify(status)} : null),
  listen: async () => () => {},
  emit: async () => {},
  convertFileSrc: (p) => p,
};`;

// The frontend served and a headless Chromium to open it in, both stopped when the test
// `t` ends. `bridge`: a script every document gets before its own (desktopBridge()).
export async function openFrontend(t, { args = [], bridge = null } = {}) {
  const server = await serveFrontend();
  const browser = await startChromium({ args });
  t.after(async () => {
    await browser.stop();
    server.close();
  });
  if (bridge) await browser.page.send("Page.addScriptToEvaluateOnNewDocument", { source: bridge });
  return { server, browser, page: browser.page };
}
