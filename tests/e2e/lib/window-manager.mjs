// A window manager on a test's display: openbox, which gives windows frames
// (_NET_FRAME_EXTENTS), an EWMH client and stacking list, iconic (minimised) windows and
// always-on-top, as a user's desktop has them.
import { execFileSync, spawn } from "node:child_process";
import { waitFor } from "./desktop.mjs";

// The window manager that has claimed the display, by its _NET_WM_NAME, or null.
export function runningWindowManager(display) {
  const env = { ...process.env, DISPLAY: display };
  const read = (args) =>
    execFileSync("xprop", args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  const check = read(["-root", "_NET_SUPPORTING_WM_CHECK"]).match(/window id # (0x[0-9a-f]+)/i);
  if (!check) return null;
  const name = read(["-id", check[1], "_NET_WM_NAME"]).match(/= "(.*)"/);
  return name ? name[1] : null;
}

// Starts openbox on `display` and returns once it manages the screen. Its own settings
// are the system's defaults (no user rc.xml, no session manager, no autostart).
export async function startOpenbox(display) {
  const proc = spawn("openbox", ["--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += String(d)));
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  try {
    await Promise.race([
      waitFor(() => runningWindowManager(display) === "Openbox", {
        timeout: 30000,
        what: `openbox on ${display}`,
      }),
      exited.then((code) => {
        throw new Error(`openbox exited (${code}) on ${display}: ${stderr.trim()}`);
      }),
    ]);
  } catch (error) {
    proc.kill("SIGKILL");
    throw error;
  }
  return {
    name: "openbox",
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
    },
  };
}
