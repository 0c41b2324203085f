// The docked ribbon as a presenter reads and clicks it (headless Chromium at the ribbon's
// size, 72 x 560): no label is broken inside a word, the step title and the status lines
// are readable on the ribbon's dark band, and no button moves under the pointer when a
// notice (Saving recording...), a status line or a button's own label changes.
import test from "node:test";
import assert from "node:assert/strict";
import { openFrontend } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const RIBBON = { width: 72, height: 560 };

// WCAG contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css
      .match(/\d+(\.\d+)?/g)
      .slice(0, 3)
      .map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("the docked ribbon's labels, text and buttons", { timeout: 120000 }, async (t) => {
  const { server, browser, page } = await openFrontend(t);
  await page.send("Emulation.setDeviceMetricsOverride", {
    ...RIBBON,
    deviceScaleFactor: 1,
    mobile: false,
  });
  await browser.goto(`${server.url}/index.html`);
  const run = (expression) => page.evaluate(expression);
  await run(`(() => {
    document.getElementById("splash").classList.add("splash--hidden");
    const box = document.getElementById("script-text");
    box.value = "Cue: Open the dashboard\\nWelcome.\\n\\nCue: Show the report\\nHere it is.";
    box.dispatchEvent(new Event("input", { bubbles: true }));
    return window.__lumivaneApp.actions.dockSidecar("left");
  })()`);
  await waitFor(() => run("document.body.classList.contains('is-docked')"), { what: "docked" });

  // Every word of every visible label lies on one line, inside its button.
  const broken = await run(`(() => {
    const out = [];
    for (const b of document.querySelectorAll("#sidecar-ribbon button")) {
      if (!b.getClientRects().length) continue;
      const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const m of node.data.matchAll(/\\S+/g)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (lines.size > 1) out.push(b.id + ": " + m[0] + " split over " + lines.size + " lines");
        }
      }
      if (b.scrollWidth > b.clientWidth) out.push(b.id + ": wider than its button");
    }
    return out;
  })()`);
  assert.deepEqual(broken, []);
  const labels = await run(
    `[...document.querySelectorAll("#sidecar-ribbon button")].filter((b) => b.getClientRects().length).map((b) => b.id)`,
  );
  assert.ok(labels.includes("sidecar-full") && labels.includes("sidecar-folder"), labels.join());

  // Text on the band reads against the band: 4.5:1 at least.
  await run("window.__lumivaneApp.actions.setTourStatus('Standing status')");
  const colours = await run(`(() => {
    const band = getComputedStyle(document.getElementById("sidecar-ribbon")).backgroundColor;
    const of = (id) => getComputedStyle(document.getElementById(id)).color;
    return { band, step: of("sidecar-step"), cue: of("sidecar-cue"), status: of("sidecar-status") };
  })()`);
  for (const part of ["step", "cue", "status"]) {
    const ratio = contrast(colours[part], colours.band);
    assert.ok(ratio >= 4.5, `${part} ${colours[part]} on ${colours.band}: ${ratio.toFixed(2)}:1`);
  }

  // Nothing moves under the pointer: a notice, a long status, a new cue and a changed
  // label leave every button where it was.
  const places = () =>
    run(`Object.fromEntries([...document.querySelectorAll("#sidecar-ribbon button")]
      .filter((b) => b.getClientRects().length)
      .map((b) => { const r = b.getBoundingClientRect(); return [b.id, [r.x, r.y, r.width, r.height]]; }))`);
  const before = await places();
  const changes = [
    "window.__lumivaneApp.actions.showSidecarNotice('Saving recording...', 600000)",
    "window.__lumivaneApp.actions.setTourStatus('Recording saved to the Recordings folder. Open it from Recordings.')",
    "document.getElementById('next-slide').click()",
    "window.__lumivaneApp.actions.clearSidecarNotice()",
    "document.getElementById('sidecar-choose-window') && (document.getElementById('sidecar-choose-window').textContent = 'Window selected')",
  ];
  for (const change of changes) {
    await run(change);
    await run("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    assert.deepEqual(await places(), before, `after ${change}`);
  }
});
