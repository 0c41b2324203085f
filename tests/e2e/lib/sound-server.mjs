// A private PulseAudio server for a test: the web engine plays and records sound through
// PulseAudio, and a machine under test has no sound card. Its microphone (the default
// source) hears a "room" (a null sink) in which a steady 440 Hz tone plays; its speakers
// are another null sink. Real screen sharing needs the web engine without its fake
// devices, so this is how such a test gets a microphone. (A sine source as the
// microphone itself left one open in a dozen hanging on this machine; the room's monitor
// opens every time.)
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { removeTree, waitFor } from "./desktop.mjs";

export async function startSoundServer() {
  const dir = mkdtempSync(path.join(tmpdir(), "lumivane-e2e-pulse-"));
  const socket = path.join(dir, "native");
  const env = {
    ...process.env,
    HOME: dir,
    PULSE_RUNTIME_PATH: dir,
    PULSE_STATE_PATH: dir,
    XDG_RUNTIME_DIR: dir,
  };
  delete env.DISPLAY;
  const proc = spawn(
    "pulseaudio",
    ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false"].concat([
      "--log-target=stderr",
      `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      "--load=module-null-sink sink_name=room rate=48000 channels=1",
      "--load=module-remap-source source_name=microphone master=room.monitor",
      "--load=module-sine sink=room frequency=440",
      "--load=module-null-sink sink_name=speakers",
    ]),
    { env, stdio: ["ignore", "ignore", "pipe"] },
  );
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += String(d)));
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  const server = `unix:${socket}`;
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
    }
    removeTree(dir);
  };
  const pactl = (...args) =>
    execFileSync("pactl", args, {
      env: { ...env, PULSE_SERVER: server },
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
  try {
    await Promise.race([
      waitFor(
        () => {
          pactl("set-default-source", "microphone");
          pactl("set-default-sink", "speakers");
          const info = pactl("info");
          return (
            info.includes("Default Source: microphone") && info.includes("Default Sink: speakers")
          );
        },
        { timeout: 30000, what: "the sound server" },
      ),
      exited.then((code) => {
        throw new Error(`pulseaudio exited (${code}): ${stderr.trim().split("\n").pop()}`);
      }),
    ]);
  } catch (error) {
    await stop();
    throw error;
  }
  // env: what a program needs to use this server.
  return { env: { PULSE_SERVER: server }, stop };
}
