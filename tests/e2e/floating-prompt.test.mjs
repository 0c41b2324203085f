// Float Prompt in the desktop app: a native always-on-top window that shows the current
// page and follows the stage's page changes, mirroring and scrolling.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { connectCdp, findWindow, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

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

const sentence = (n, word) => Array.from({ length: n }, () => word).join(" ");
const PAGES = [sentence(6, "opening"), sentence(260, "second")];

test(
  "Float Prompt opens a native window that follows the stage",
  { timeout: 240000 },
  async (t) => {
    const { x, app, page } = await launchDesktop(t, { boot: "!!window.__lumivaneApp" });
    await page.evaluate(`(() => {
    document.getElementById("splash").classList.add("splash--hidden");
    const box = document.getElementById("script-text");
    box.value = ${JSON.stringify(PAGES.join("\n\n"))};
    box.dispatchEvent(new Event("input", { bubbles: true }));
  })()`);
    await waitFor(
      () => page.evaluate("document.getElementById('page-meter').textContent === 'Page 1 / 2'"),
      { what: "script in the box" },
    );

    await clickLikeAUser(page, "#float-prompt");
    const target = await waitFor(
      async () => (await app.targets()).find((t) => t.url.includes("floating-prompt.html")),
      { what: "floating prompt window", timeout: 60000 },
    );
    const float = await connectCdp(target.webSocketDebuggerUrl);
    t.after(() => float.close());
    const shown = () =>
      float.evaluate(`(() => {
      const p = document.getElementById("fp-text");
      return { text: p.textContent, transform: p.style.transform };
    })()`);
    const until = (check, what) =>
      waitFor(async () => check(await shown()), { what: `floating prompt: ${what}` });

    await until((s) => s.text === PAGES[0], "first page");
    assert.equal(
      await page.evaluate("document.getElementById('float-prompt').textContent"),
      "Float Prompt",
    );
    assert.equal(await page.evaluate("document.getElementById('float-prompt').disabled"), false);

    // A native window above the others, titled, at 520 x 220.
    const win = await waitFor(() => findWindow(x.display, "^LumiVane Floating Prompt$"), {
      what: "floating prompt X window",
    });
    const env = { ...process.env, DISPLAY: x.display };
    const netState = execFileSync("xprop", ["-id", win, "_NET_WM_STATE"], {
      env,
      encoding: "utf8",
    });
    assert.match(netState, /_NET_WM_STATE_ABOVE/);
    const info = execFileSync("xwininfo", ["-id", win], { env, encoding: "utf8" });
    assert.match(info, /Width: 520/);
    assert.match(info, /Height: 220/);

    // It follows Next, the mirror switch and the scroll.
    await clickLikeAUser(page, "#next-slide");
    await until((s) => s.text === PAGES[1], "second page");
    await clickLikeAUser(page, "#toggle-mirror");
    await until((s) => s.transform.includes("scaleX(-1)"), "mirrored");
    await float.screenshot("floating-prompt-top.png");
    await page.evaluate(`(() => {
    const app = window.__lumivaneApp;
    app.state.promptOffset = 400;
    document.getElementById("prompt-text").style.transform = "translateY(-400px)";
  })()`);
    const scrolled = await until(
      (s) => Number(s.transform.match(/translateY\((-?\d+)px\)/)?.[1]) < 0 && s,
      "scrolled",
    );
    const stage = await page.evaluate(`(() => {
    // The stage scrolls until the last line stands on the reading line.
    const node = document.getElementById("prompt-text");
    const line = parseFloat(getComputedStyle(node).lineHeight);
    return Math.min(1, 400 / Math.max(1, node.offsetHeight - line));
  })()`);
    const floatShare = await float.evaluate(`(() => {
    const p = document.getElementById("fp-text");
    const overflow = p.offsetHeight - document.getElementById("fp-viewport").clientHeight;
    return -Number(p.style.transform.match(/translateY\\((-?\\d+)px\\)/)[1]) / overflow;
  })()`);
    assert.ok(
      Math.abs(floatShare - Math.min(1, stage)) < 0.02,
      `scrolled as far: stage ${stage}, float ${floatShare} (${scrolled.transform})`,
    );
    await float.screenshot("floating-prompt.png");

    // Closing it from the main window.
    await page.evaluate("window.__LUMIVANE__.invoke('close_floating_prompt', {})");
    await waitFor(
      async () => !(await app.targets()).some((t) => t.url.includes("floating-prompt.html")),
      { what: "floating prompt closed" },
    );

    // Open again, then close the main window: the floating prompt goes with it and the
    // app ends instead of living on in the small window.
    await clickLikeAUser(page, "#float-prompt");
    await waitFor(
      async () => (await app.targets()).some((t) => t.url.includes("floating-prompt.html")),
      { what: "floating prompt again" },
    );
    // Not awaited: the page that would answer goes away with its window.
    page.evaluate("window.__LUMIVANE__.window.close()").catch(() => {});
    const ended = await Promise.race([
      app.exited.then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(false), 20000)),
    ]);
    assert.ok(ended, "the app ended when its main window closed");
  },
);
