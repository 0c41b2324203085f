// The real app, on bare Xvfb and under openbox: while the studio covers the stage, keys
// typed into the window never drive the prompt stage hidden under it, and the menu's
// Ctrl+1 / Ctrl+2 close the studio before they change the stage.
import test from "node:test";
import assert from "node:assert/strict";
import { findWindow, sleep, waitFor, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const STAGE = `(() => {
  const s = window.__lumivaneApp.state;
  return {
    page: document.getElementById("page-meter").textContent,
    promptOnly: Boolean(window.__lumivaneApp.actions.isPromptOnly()),
    wpm: s.wpm,
    mode: s.stageMode,
    studio: !document.getElementById("studio-surface").hidden,
  };
})()`;

for (const windowManager of [null, "openbox"]) {
  test(
    `the studio owns the keyboard and Ctrl+1/Ctrl+2 close it (${windowManager ?? "no window manager"})`,
    { timeout: 240000 },
    async (t) => {
      const { x, page } = await launchDesktop(t, { windowManager });
      const stage = () => page.evaluate(STAGE);
      await waitFor(
        () =>
          page.evaluate("document.getElementById('splash').classList.contains('splash--hidden')"),
        { what: "splash gone" },
      );
      // Five pages of script, shown at page 5.
      await page.evaluate(`(() => {
        const area = document.getElementById("script-text");
        area.value = ["one", "two", "three", "four", "five"].map((w) => w + " page words").join("\\n\\n");
        area.dispatchEvent(new Event("input"));
      })()`);
      // (the pages are counted in the frame after the edit)
      await waitFor(async () => (await stage()).page === "Page 1 / 5", { what: "five pages" });
      for (let n = 2; n <= 5; n++) {
        await page.evaluate("window.__lumivaneApp.actions.go(1)");
        await waitFor(async () => (await stage()).page === `Page ${n} / 5`, { what: `page ${n}` });
      }
      await page.evaluate("document.activeElement?.blur()");
      const before = await stage();

      const win = await waitFor(() => findWindow(x.display, "^LumiVane$"), { what: "window" });
      // A key press the busy desktop dropped is pressed again; each press is checked.
      const pressUntil = async (key, check, what) => {
        for (let attempt = 0; ; attempt++) {
          xdo(x.display, "windowfocus", "--sync", win);
          await sleep(200);
          xdo(x.display, "key", key);
          try {
            return await waitFor(async () => check(await stage()), { what, timeout: 8000 });
          } catch (error) {
            if (attempt === 3) throw error;
          }
        }
      };
      await pressUntil("ctrl+3", (s) => s.studio, "studio open");

      // The stage's own keys: previous slide twice, prompt-only, a faster pace.
      xdo(x.display, "windowfocus", "--sync", win);
      for (const key of ["Left", "Left", "f", "bracketright"]) {
        xdo(x.display, "key", key);
        await sleep(150);
      }
      await sleep(1000);
      const covered = await stage();
      assert.deepEqual(covered, { ...before, studio: true }, "keys reached the hidden stage");

      // Ctrl+1 closes the studio and shows the prompt stage; Ctrl+2 the tour stage.
      await pressUntil("ctrl+1", (s) => !s.studio, "studio closed by Ctrl+1");
      assert.equal((await stage()).mode, "stage");
      await pressUntil("ctrl+3", (s) => s.studio, "studio open again");
      await pressUntil("ctrl+2", (s) => !s.studio && s.mode === "tour", "studio closed by Ctrl+2");
      // With the studio gone, the stage's keys work again.
      await pressUntil("Left", (s) => s.page === "Page 4 / 5", "Left on the uncovered stage");
    },
  );
}
