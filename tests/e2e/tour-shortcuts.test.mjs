// The tour's system-wide shortcuts on a real X server: a press sent with XTest reaches
// the main window as its event and runs its action, and a key combination another
// program already holds is reported by name instead of being skipped silently.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { bounded, startApp, startXvfb, waitFor, xdo } from "./lib/desktop.mjs";

const LONG = { timeout: 90000, interval: 250 };

// Another program holding Ctrl+E on the root window until stopped.
async function holdKey(display, keysym, mask) {
  const helper = path.join(path.dirname(new URL(import.meta.url).pathname), "lib", "hold-key.py");
  const proc = spawn("python3", [helper, keysym, String(mask)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["pipe", "pipe", "inherit"],
  });
  let out = "";
  proc.stdout.on("data", (d) => {
    out += String(d);
  });
  await waitFor(() => out.includes("held"), { ...LONG, what: "the other program's grab" });
  // Resolves once the program has exited, its grab gone with it.
  return () => {
    proc.stdin.end();
    if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => proc.once("exit", resolve));
  };
}

test("global tour shortcuts pressed with XTest reach the page", { timeout: 300000 }, async (t) => {
  const x = await startXvfb();
  const CONTROL = 4;
  const release = await holdKey(x.display, "e", CONTROL);
  const app = await startApp({ display: x.display });
  t.after(async () => {
    await app.stop();
    release();
    x.stop();
  });
  const page = await app.page("lumivane://localhost/index.html");
  t.after(() => page.close());
  const run = (expression) => bounded(page.evaluate(expression));
  await waitFor(() => run("!!window.__lumivaneApp"), { ...LONG, what: "boot" });

  // Registration stops at the held Ctrl+E (the last of the five) and says so.
  await waitFor(
    async () =>
      (await run("window.__lumivaneApp.state.tourStatus")) ===
      "Could not register shortcut: Could not register CommandOrControl+E: " +
        "another program already uses this key combination",
    { ...LONG, what: "the held shortcut reported" },
  );

  // The ones before it work while another window has the focus: Ctrl+P starts the
  // product tour stage.
  await run(`(() => {
    window.__seen = [];
    for (const name of ["tour-start-presentation-shortcut", "tour-marker-shortcut"])
      window.__LUMIVANE__.listen(name, () => window.__seen.push(name));
  })()`);
  assert.equal(await run("window.__lumivaneApp.state.stageMode"), "stage");
  xdo(x.display, "key", "ctrl+p");
  await waitFor(
    async () => (await run("window.__seen.join()")) === "tour-start-presentation-shortcut",
    { ...LONG, what: "the start shortcut's event" },
  );
  await waitFor(async () => (await run("window.__lumivaneApp.state.stageMode")) === "tour", {
    ...LONG,
    what: "the product tour stage",
  });
  // Starting the stage opened the product window picker: cancel it.
  await waitFor(
    async () =>
      run(`(() => {
        const cancel = document.getElementById("product-window-cancel");
        if (!document.getElementById("product-window-picker")?.open) return false;
        cancel.click();
        return true;
      })()`),
    { ...LONG, what: "the product window picker" },
  );
  await waitFor(async () => !(await run("window.__lumivaneApp.state.productCaptureStarting")), {
    ...LONG,
    what: "the picker closed",
  });
  // Bringing the main window back above others maps it again, and without a window
  // manager nothing gives it the keyboard focus back: the page acts as focused.
  await bounded(page.send("Emulation.setFocusEmulationEnabled", { enabled: true }));

  // The start-up shortcut Ctrl+Shift+B opens the camera bubble.
  xdo(x.display, "key", "ctrl+shift+b");
  await waitFor(
    async () => (await app.targets()).some((t) => t.url.includes("camera-bubble.html")),
    { ...LONG, what: "camera bubble from its shortcut" },
  );

  // A changed marker field is registered when it loses focus; the old Ctrl+Z is released.
  await release();
  await run(`(() => {
    const field = document.getElementById("shortcut-marker");
    field.focus();
    field.value = "Alt+K";
    field.blur();
  })()`);
  await waitFor(
    async () =>
      (await run("window.__lumivaneApp.state.tourStatus")) ===
      "Shortcuts ready: bubble Alt+K, cues Left/Right.",
    { ...LONG, what: "shortcuts registered again" },
  );
  assert.equal(
    await run("localStorage.getItem('lumivane-tour-shortcuts')"),
    JSON.stringify({ marker: "Alt+K", previous: "Left", next: "Right" }),
  );
  xdo(x.display, "key", "alt+k");
  await waitFor(async () => (await run("window.__seen.length")) === 2, {
    ...LONG,
    what: "the marker shortcut's event",
  });
  assert.equal(await run("window.__seen[1]"), "tour-marker-shortcut");
});
