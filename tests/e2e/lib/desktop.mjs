// Drives the real desktop app: a private Xvfb display, the lumivane binary with its
// web engine's DevTools port on loopback, and raw CDP to its page targets.
import WebSocket from "ws";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import net from "node:net";
import path from "node:path";

export const ROOT = path.resolve(new URL("../../..", import.meta.url).pathname);
export const BIN = process.env.LUMIVANE_BIN ?? path.join(ROOT, "build", "lumivane");
export const ARTIFACTS = path.join(ROOT, "test-artifacts");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Removes a folder the app has used. The web engine's helper processes can outlive the
// app by a moment and still write into its cache, so removal retries a while.
export const removeTree = (dir) =>
  rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });

// The timeout is only how long to go on looking: a condition that holds ends the wait at
// once, so it is set for a machine whose cores are busy with other work, not an idle one.
export async function waitFor(check, { timeout = 60000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Starts a private X server and returns its display only once a client has connected to it.
// A display number can look free here yet be unusable (an abstract socket of another
// namespace, a server that dies after creating its socket), so each candidate is proven
// with xdpyinfo and the next one is tried when it fails.
export async function startXvfb() {
  const failures = [];
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = 90 + Math.floor(Math.random() * 400);
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const display = `:${n}`;
    const proc = spawn(
      "Xvfb",
      // -noreset: without it the server resets when its last client leaves (the probe
      // below), and a client connecting during that reset is refused.
      [display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-displayfd", "3"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] },
    );
    let stderr = "";
    proc.stderr.on("data", (d) => {
      stderr += String(d);
    });
    // The server writes its display number to fd 3 once it accepts connections.
    const ready = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 20000);
      proc.stdio[3].on("data", () => {
        clearTimeout(timer);
        resolve(true);
      });
      proc.on("exit", () => {
        clearTimeout(timer);
        resolve(false);
      });
    });
    if (ready && proc.exitCode === null) {
      // A just-started server now and then refuses its very first client: a few tries.
      let probed = false;
      for (let tries = 0; tries < 5 && !probed && proc.exitCode === null; tries++) {
        try {
          execFileSync("xdpyinfo", ["-display", display], { stdio: "ignore", timeout: 10000 });
          probed = true;
        } catch (error) {
          stderr += `xdpyinfo: ${error.message}\n`;
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
      }
      if (probed) {
        return {
          display,
          stop: () => proc.kill("SIGTERM"),
          // How the server ended, or null while it runs.
          ended: () =>
            proc.exitCode === null && proc.signalCode === null
              ? null
              : `exit ${proc.exitCode ?? proc.signalCode}: ${stderr.trim().split("\n").slice(-2).join(" | ")}`,
        };
      }
    }
    proc.kill("SIGKILL");
    failures.push(`${display}: ${stderr.trim().split("\n").slice(-2).join(" | ")}`);
  }
  throw new Error(`no Xvfb display could be started:\n${failures.join("\n")}`);
}

// `home` reuses a HOME folder (kept when the app stops); by default each start gets a
// fresh one, removed at stop.
export async function startApp({ display, env = {}, args = [], home: givenHome = null }) {
  const port = await freePort();
  const home = givenHome ?? mkdtempSync(path.join(tmpdir(), "lumivane-e2e-home-"));
  const logs = [];
  const proc = spawn(BIN, args, {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      QT_QPA_PLATFORM: "xcb",
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      // The phone server and SSDP discovery stay on loopback: tests send nothing off the machine.
      LUMIVANE_REMOTE_LOOPBACK: "1",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  proc.stdout.on("data", (d) => logs.push(String(d)));
  proc.stderr.on("data", (d) => logs.push(String(d)));
  const exited = new Promise((resolve) =>
    proc.on("exit", (code, signal) => resolve({ code, signal })),
  );
  const app = {
    port,
    home,
    proc,
    logs,
    exited,
    async targets() {
      return (await fetch(`http://127.0.0.1:${port}/json`)).json();
    },
    async page(urlPart = "index.html") {
      let target;
      try {
        // An app that has exited will never show the page: fail at once with its output.
        target = await Promise.race([
          waitFor(
            async () =>
              (await app.targets()).find((t) => t.type === "page" && t.url.includes(urlPart)),
            { timeout: 90000, what: `page ${urlPart}` },
          ),
          exited.then(({ code, signal }) => {
            throw new Error(`app exited (${signal ?? code}) before page ${urlPart}`);
          }),
        ]);
      } catch (error) {
        throw new Error(
          `${error.message}; app exit ${proc.exitCode}; app output:\n${logs.join("").slice(-3000)}`,
        );
      }
      return connectCdp(target.webSocketDebuggerUrl);
    },
    async stop() {
      if (proc.exitCode === null) proc.kill("SIGTERM");
      await Promise.race([exited, sleep(3000)]);
      if (proc.exitCode === null) proc.kill("SIGKILL");
      if (!givenHome) removeTree(home);
    },
  };
  return app;
}

export async function connectCdp(url) {
  const ws = new WebSocket(url);
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  let nextId = 0;
  const pending = new Map();
  const listeners = new Map(); // event method → handlers
  ws.on("message", (message) => {
    const data = JSON.parse(String(message));
    if (data.method) for (const handler of listeners.get(data.method) ?? []) handler(data.params);
    if (data.id && pending.has(data.id)) {
      const { resolve, reject } = pending.get(data.id);
      pending.delete(data.id);
      if (data.error) reject(new Error(data.error.message));
      else resolve(data.result);
    }
  });
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      pending.set(id, { resolve, reject });
      ws.send(JSON.stringify({ id, method, params }));
    });
  return {
    send,
    // Calls handler(params) for every event of that method (for example "Tracing.dataCollected").
    on(method, handler) {
      if (!listeners.has(method)) listeners.set(method, []);
      listeners.get(method).push(handler);
    },
    // Evaluates an expression in the page (awaiting promises); throws the page's exception.
    async evaluate(expression) {
      const r = await send("Runtime.evaluate", {
        expression,
        awaitPromise: true,
        returnByValue: true,
      });
      if (r.exceptionDetails) {
        throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
      }
      return r.result.value;
    },
    async screenshot(name) {
      const { data } = await send("Page.captureScreenshot", { format: "png" });
      mkdirSync(ARTIFACTS, { recursive: true });
      const file = path.join(ARTIFACTS, name);
      writeFileSync(file, Buffer.from(data, "base64"));
      return file;
    },
    close: () => ws.close(),
  };
}

// X11 helpers through xdotool (XTest key presses, real window geometry).
export function xdo(display, ...args) {
  return execFileSync("xdotool", args, {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  }).trim();
}

export function findWindow(display, name) {
  const ids = xdo(display, "search", "--onlyvisible", "--name", name).split("\n").filter(Boolean);
  return ids[0];
}

// Absolute frame of an X window, from xwininfo.
export function windowFrame(display, id) {
  const out = execFileSync("xwininfo", ["-id", id], {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
  };
}

export function windowGeometry(display, id) {
  const { width, height } = windowFrame(display, id);
  return { width, height };
}

// One DevTools round trip, given up after `ms` so that a busy or vanished page makes the
// surrounding wait try again instead of hanging.
export function bounded(promise, ms = 15000) {
  return Promise.race([
    promise,
    sleep(ms).then(() => {
      throw new Error(`no answer within ${ms} ms`);
    }),
  ]);
}
