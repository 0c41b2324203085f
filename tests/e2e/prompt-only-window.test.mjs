// The prompt-only view in the real app: "f" makes the main window full screen and Escape
// gives the window back as it was, maximised or not, under openbox (whose maximised state
// is _NET_WM_STATE) and on a display without a window manager.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { bounded, findWindow, waitFor, windowFrame, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const LONG = { timeout: 60000, interval: 250 };

function netState(display, id) {
  const out = execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
  });
  return ["MAXIMIZED_VERT", "MAXIMIZED_HORZ", "FULLSCREEN"].filter((s) =>
    out.includes(`_NET_WM_STATE_${s}`),
  );
}

async function openStage(t, windowManager) {
  const { display, page, app } = await launchDesktop(t, { windowManager });
  const run = (expression) => bounded(page.evaluate(expression));
  await run(`(() => {
    document.getElementById("splash-enter").click();
    const box = document.getElementById("script-text");
    box.value = "Welcome to the review.\\n\\nThank you.";
    box.dispatchEvent(new Event("input", { bubbles: true }));
  })()`);
  const id = await waitFor(() => findWindow(display, "LumiVane"), { ...LONG, what: "window" });
  return { display, run, id, app, wm: Boolean(windowManager) };
}

// Presses f for the prompt-only view and Escape to leave it, with the window's state and
// frame before, in full screen and after. Without a window manager nobody makes the
// window full screen (the prompt fills the window as it is).
async function promptOnlyRoundTrip(
  { display, run, id, app, wm },
  what,
  { fullScreen = true } = {},
) {
  const seen = () => ({ state: netState(display, id), frame: windowFrame(display, id) });
  const before = seen();
  if (wm) xdo(display, "windowactivate", "--sync", id);
  // no window manager to ask: the keyboard focus is given directly
  else xdo(display, "windowfocus", "--sync", id);
  // The key goes to the page once it has the keyboard focus.
  await waitFor(() => run("document.hasFocus()"), { ...LONG, what: `${what}: page focused` });
  xdo(display, "key", "f");
  await waitFor(() => run("window.__lumivaneApp.state.promptOnly"), { ...LONG, what });
  let full = seen();
  if (fullScreen) {
    try {
      full = await waitFor(
        () => {
          const now = seen();
          return now.frame.width === 1920 && now.frame.height === 1080 ? now : null;
        },
        { ...LONG, what: `${what}: full screen` },
      );
    } catch (error) {
      // What the page and the window manager had when the window did not go full screen.
      const page = await run(`JSON.stringify({
        fullscreenElement: document.fullscreenElement?.tagName ?? null,
        promptOnly: window.__lumivaneApp.state.promptOnly,
      })`);
      error.message += `; page ${page}; window ${JSON.stringify(seen())}; app output:\n${app.logs.join("").slice(-2000)}`;
      throw error;
    }
  }
  xdo(display, "key", "Escape");
  await waitFor(async () => !(await run("window.__lumivaneApp.state.promptOnly")), {
    ...LONG,
    what: `${what}: prompt-only left`,
  });
  // The window manager may take a moment to settle: the state and frame it ends with.
  let after = null;
  try {
    await waitFor(
      () => {
        after = seen();
        return JSON.stringify(after) === JSON.stringify(before);
      },
      { timeout: 10000, interval: 250 },
    );
  } catch {
    // compared below
  }
  return { before, full, after };
}

test(
  "Escape from prompt-only restores the window under openbox",
  { timeout: 300000 },
  async (t) => {
    const stage = await openStage(t, "openbox");
    const cases = [
      ["maximised", "add"],
      ["normal", "remove"],
    ];
    for (const [what, change] of cases) {
      execFileSync(
        "wmctrl",
        ["-i", "-r", stage.id, "-b", `${change},maximized_vert,maximized_horz`],
        { env: { ...process.env, DISPLAY: stage.display } },
      );
      const maximised = what === "maximised";
      await waitFor(
        () => netState(stage.display, stage.id).includes("MAXIMIZED_VERT") === maximised,
        {
          ...LONG,
          what: `${what} window`,
        },
      );
      const { before, full, after } = await promptOnlyRoundTrip(stage, what);
      assert.ok(full.state.includes("FULLSCREEN"), `${what}: ${JSON.stringify(full)}`);
      assert.deepEqual(after, before, `${what}: the window after Escape`);
    }
  },
);

test(
  "Escape from prompt-only restores the window without a window manager",
  { timeout: 300000 },
  async (t) => {
    const stage = await openStage(t, null);
    const { before, after } = await promptOnlyRoundTrip(stage, "normal", { fullScreen: false });
    assert.deepEqual(after, before);
  },
);
