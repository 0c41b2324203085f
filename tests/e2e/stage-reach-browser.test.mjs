// Every control of both stages is within reach at the smallest supported window and up
// (headless Chromium with a stand-in desktop bridge, so the desktop's controls show):
// each visible button, scrolled into view if need be, is the element at its own centre,
// not covered by the status line or another panel.
import test from "node:test";
import assert from "node:assert/strict";
import { desktopBridge, openFrontend } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const BRIDGE = desktopBridge();

// The page's sizes: the smallest supported window (and its page under the menu bar and
// a window manager's title bar), the default window, a maximised full HD screen.
const SIZES = [
  [1280, 720],
  [1280, 660],
  [1360, 860],
  [1920, 1080],
];

// For each visible, enabled control: scroll it into view, then name it when the element
// at its centre is neither it nor inside it.
const UNREACHABLE = `(() => {
  const out = [];
  const controls = [...document.querySelectorAll("button, select, input:not([type=hidden]), textarea")]
    .filter((c) => !c.disabled && c.getClientRects().length > 0 && !c.closest("[hidden], dialog:not([open]), #splash"))
    .filter((c) => getComputedStyle(c).visibility !== "hidden");
  for (const control of controls) {
    control.scrollIntoView({ block: "nearest", inline: "nearest" });
    const r = control.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const name = control.id || control.textContent.trim().slice(0, 30) || control.outerHTML.slice(0, 60);
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) {
      out.push(name + " (out of the window at " + Math.round(x) + "," + Math.round(y) + ")");
      continue;
    }
    const hit = document.elementFromPoint(x, y);
    if (hit !== control && !control.contains(hit)) {
      const by = hit ? (hit.id || hit.className || hit.tagName) : "nothing";
      out.push(name + " (covered by " + by + ")");
    }
  }
  return out;
})()`;

test(
  "every control of both stages is reachable at 1280x720 and up",
  { timeout: 180000 },
  async (t) => {
    const { server, browser, page } = await openFrontend(t, { bridge: BRIDGE });
    const faults = [];
    for (const [width, height] of SIZES) {
      await page.send("Emulation.setDeviceMetricsOverride", {
        width,
        height,
        deviceScaleFactor: 1,
        mobile: false,
      });
      await browser.goto(`${server.url}/index.html`);
      await page.evaluate("document.getElementById('splash-enter')?.click()");
      await waitFor(
        () =>
          page.evaluate("document.getElementById('splash').classList.contains('splash--hidden')"),
        {
          what: "splash gone",
        },
      );
      for (const mode of ["stage", "tour"]) {
        await page.evaluate(
          `window.__lumivaneApp.actions.setRecordingMode(${JSON.stringify(mode)})`,
        );
        await page.evaluate(
          "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))",
        );
        const counted = await page.evaluate(
          `[...document.querySelectorAll("button")].filter((b) => b.getClientRects().length > 0).length`,
        );
        assert.ok(counted > 10, `${mode} at ${width}x${height} shows its buttons (${counted})`);
        for (const fault of await page.evaluate(UNREACHABLE))
          faults.push(`${mode} ${width}x${height}: ${fault}`);
        await page.evaluate(
          "window.scrollTo(0, 0); for (const e of document.querySelectorAll('*')) if (e.scrollTop) e.scrollTop = 0;",
        );
      }
    }
    assert.deepEqual(faults, []);
  },
);
