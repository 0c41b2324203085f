// The presenter's view in the real desktop app under Xvfb: status lines across the
// menu's stage switch, the collapsed rails in the app's own window, and screenshots of
// the main window at the usual sizes.
import test from "node:test";
import assert from "node:assert/strict";
import { findWindow, xdo, waitFor, sleep } from "./lib/desktop.mjs";
import { BOOTED, launchDesktop } from "./lib/launch.mjs";

const TALK = Array.from(
  { length: 6 },
  (_, i) =>
    `SLIDE ${i + 1}: Part ${i + 1}\n` +
    "Good morning everyone, and thank you for joining this session about the quarter. ".repeat(3) +
    `\nCue: look up ${i + 1}`,
).join("\n");

test("the presenter's main window", { timeout: 300000 }, async (t) => {
  const { x, page } = await launchDesktop(t);
  const booted = () => waitFor(() => page.evaluate(BOOTED), { what: "boot" });
  const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "main window" });
  const evaluate = (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`);
  const until = (fn, what, ...args) =>
    waitFor(() => evaluate(fn, ...args), { what, timeout: 15000 });
  const loadTalk = () =>
    evaluate((text) => {
      document.getElementById("splash-enter").click();
      const area = document.getElementById("script-text");
      area.value = text;
      area.dispatchEvent(new Event("input"));
    }, TALK);
  const resize = async (width, height) => {
    xdo(x.display, "windowsize", "--sync", win, String(width), String(height));
    // The window's menu bar takes a little of its height.
    await until(
      (w, h) => innerWidth === w && innerHeight <= h && innerHeight > h - 60,
      `${width}×${height}`,
      width,
      height,
    );
    await sleep(300);
  };
  await loadTalk();

  // The tour stage's hint goes when the menu brings the prompt stage back.
  xdo(x.display, "windowfocus", "--sync", win);
  const statusLine = () => document.getElementById("status-line").textContent;
  xdo(x.display, "key", "ctrl+2");
  await until(
    () =>
      document.getElementById("status-line").textContent.startsWith("Product Tour Stage ready."),
    "tour hint",
  );
  xdo(x.display, "key", "ctrl+1");
  await until(
    () => document.getElementById("mode-indicator").textContent === "Prompt Stage",
    "stage",
  );
  assert.equal(await evaluate(statusLine), "");

  // A rail collapsed in an earlier session opens again from its strip in the app's window.
  for (const [width, height] of [
    [1360, 860],
    [420, 640],
  ]) {
    await resize(width, height);
    await evaluate(() =>
      localStorage.setItem("lumivane-workspace-panels-v1", '{"left":true,"right":true}'),
    );
    await page.send("Page.reload");
    await booted();
    await loadTalk();
    await sleep(700); // the splash fades out
    await page.screenshot(`presenter-rails-collapsed-${width}x${height}.png`);
    for (const name of ["setup", "details"]) {
      const probe = await evaluate((n) => {
        const button = document.querySelector(`[data-toggle-panel="${n}"]`);
        button.scrollIntoView({ block: "nearest" });
        const r = button.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { covered: !button.contains(hit), width: r.width, right: r.right };
      }, name);
      assert.equal(probe.covered, false, `${name} at ${width}×${height}: ${JSON.stringify(probe)}`);
      await evaluate((n) => document.querySelector(`[data-toggle-panel="${n}"]`).click(), name);
    }
    await evaluate(() => localStorage.removeItem("lumivane-workspace-panels-v1"));
  }

  // Screenshots of the main window at its usual sizes, with a talk loaded.
  for (const [width, height] of [
    [1360, 860],
    [1920, 1080],
  ]) {
    await resize(width, height);
    await page.screenshot(`presenter-desktop-${width}x${height}.png`);
  }

  // The prompt-only view: F fills the window with the prompt (and asks the window to go
  // full screen, which takes a window manager; Xvfb has none), Escape brings it back.
  await resize(1360, 860);
  xdo(x.display, "windowfocus", "--sync", win);
  xdo(x.display, "key", "f");
  await until(() => {
    const r = document.getElementById("teleprompter").getBoundingClientRect();
    return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;
  }, "prompt-only fills the window");
  await sleep(300);
  await page.screenshot("presenter-prompt-only.png");
  xdo(x.display, "key", "Escape");
  await until(
    () => !document.body.classList.contains("is-prompt-only") && innerWidth === 1360,
    "back to the window",
  );
});
