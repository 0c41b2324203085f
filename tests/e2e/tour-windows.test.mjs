// The product tour's floating windows in the desktop app: the camera bubble and the
// cue bar open as native windows above the others, the cue bar follows the stage's
// page and asks for the cue itself, and both close again.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { connectCdp, findWindow, startApp, startXvfb, waitFor } from "./lib/desktop.mjs";

async function clickLikeAUser(page, selector) {
  const { x, y } = await page.evaluate(`(() => {
    const node = document.querySelector(${JSON.stringify(selector)});
    node.scrollIntoView({ block: "center" });
    const r = node.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ["mousePressed", "mouseReleased"])
    await page.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
}

function xWindow(display, title) {
  return waitFor(() => findWindow(display, `^${title}$`), { what: `${title} X window` });
}

function xInfo(display, id) {
  const env = { ...process.env, DISPLAY: display };
  return {
    state: execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], { env, encoding: "utf8" }),
    info: execFileSync("xwininfo", ["-id", id], { env, encoding: "utf8" }),
  };
}

const CAMERA_STATUSES = [
  /^Starting camera\.\.\.$/,
  /^Camera is not available in this window\.$/,
  /^Camera blocked\. /,
  /^Camera failed: .+/,
];

test("camera bubble and cue bar windows", { timeout: 240000 }, async (t) => {
  const x = await startXvfb();
  const app = await startApp({ display: x.display });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  const page = await app.page("lumivane://localhost/index.html");
  t.after(() => page.close());
  await waitFor(() => page.evaluate("!!window.__lumivaneApp"), { what: "boot" });
  await page.evaluate(`(() => {
    document.getElementById("splash").classList.add("splash--hidden");
    const box = document.getElementById("script-text");
    box.value = "SLIDE 1: Welcome\\nCue: Open the dashboard\\nHello there.\\n\\nSLIDE 2: Billing\\nSecond page.";
    box.dispatchEvent(new Event("input", { bubbles: true }));
  })()`);
  const status = () => page.evaluate("document.getElementById('status-line').textContent");
  const targetOf = (name) =>
    waitFor(async () => (await app.targets()).find((t) => t.url.includes(name)), {
      what: `${name} page`,
      timeout: 60000,
    });
  const gone = (name) =>
    waitFor(async () => !(await app.targets()).some((t) => t.url.includes(name)), {
      what: `${name} closed`,
    });

  // Camera bubble: the stage button toggles it.
  await clickLikeAUser(page, "#camera-bubble");
  const bubbleTarget = await targetOf("camera-bubble.html");
  await waitFor(async () => (await status()).startsWith("Camera Bubble opened."), {
    what: "bubble opened status",
  });
  const bubbleWin = await xWindow(x.display, "LumiVane Camera Bubble");
  const bubble = xInfo(x.display, bubbleWin);
  assert.match(bubble.state, /_NET_WM_STATE_ABOVE/);
  assert.match(bubble.info, /Width: 280/);
  assert.match(bubble.info, /Height: 210/);
  const bubblePage = await connectCdp(bubbleTarget.webSocketDebuggerUrl);
  t.after(() => bubblePage.close());
  const bubbleStatus = await waitFor(
    async () => {
      const s = await bubblePage.evaluate(
        "document.getElementById('bubble-status').hidden ? '' : document.getElementById('bubble-status').textContent",
      );
      return s !== "Starting camera..." && s;
    },
    { what: "camera status settled" },
  );
  assert.ok(
    CAMERA_STATUSES.some((re) => re.test(bubbleStatus)),
    `camera status: ${bubbleStatus}`,
  );
  assert.equal(
    await bubblePage.evaluate("document.querySelector('#bubble-strip span').textContent"),
    "LumiVane camera",
  );
  await clickLikeAUser(page, "#camera-bubble");
  await gone("camera-bubble.html");
  assert.equal(await status(), "Camera Bubble closed.");

  // Cue bar: toggled open, it shows the current page's cue and follows Next.
  assert.equal(await page.evaluate("window.__LUMIVANE__.invoke('toggle_tour_cue_bar', {})"), true);
  const cueTarget = await targetOf("tour-cue-bar.html");
  const cuePage = await connectCdp(cueTarget.webSocketDebuggerUrl);
  t.after(() => cuePage.close());
  const shown = () =>
    cuePage.evaluate(
      "[document.getElementById('cue-step').textContent, document.getElementById('cue-text').textContent]",
    );
  await waitFor(async () => JSON.stringify(await shown()) === '["STEP 1/2","Open the dashboard"]', {
    what: "first cue (asked for by the cue bar itself)",
  });
  const cueWin = await xWindow(x.display, "LumiVane Cue Bar");
  const cue = xInfo(x.display, cueWin);
  assert.match(cue.state, /_NET_WM_STATE_ABOVE/);
  assert.match(cue.info, /Width: 820/);
  assert.match(cue.info, /Height: 64/);

  await clickLikeAUser(page, "#next-slide");
  await waitFor(async () => JSON.stringify(await shown()) === '["STEP 2/2","Billing"]', {
    what: "second cue",
  });

  // Bottom of the display, keeping its size.
  await page.evaluate(
    "window.__LUMIVANE__.invoke('position_tour_cue_bar', { position: 'bottom' })",
  );
  const screenHeight = Number(
    execFileSync("xdpyinfo", [], {
      env: { ...process.env, DISPLAY: x.display },
      encoding: "utf8",
    }).match(/dimensions:\s+\d+x(\d+)/)[1],
  );
  await waitFor(
    () => {
      const info = xInfo(x.display, cueWin).info;
      const top = Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]);
      return top === screenHeight - 64 - 36;
    },
    { what: "cue bar at the bottom" },
  );

  // Its own close button closes it.
  await clickLikeAUser(cuePage, "#cue-close");
  await gone("tour-cue-bar.html");
  assert.equal(
    await page.evaluate("window.__LUMIVANE__.invoke('toggle_tour_cue_bar', {})"),
    true,
    "opens again after its own close",
  );
  await page.evaluate("window.__LUMIVANE__.invoke('close_tour_cue_bar', {})");
  await gone("tour-cue-bar.html");
});
