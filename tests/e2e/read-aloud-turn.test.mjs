// Read-aloud with auto-scroll in the real desktop app (the system voice, espeak-ng, as
// with no narration key): at the fastest pace the voice reads more slowly than the prompt
// would scroll, and the page still turns only once its voice has ended, never cutting it
// off. Run on a bare display and under openbox.
import test from "node:test";
import assert from "node:assert/strict";
import { bounded, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

// 44 words: 12 s at 220 WPM, while the voice reads at most 165 words a minute.
const FIRST = [
  "Welcome to the quarterly review of the product team.",
  "Today we look at three results that shaped the last three months,",
  "the lessons we took from them, and the plan we have made together",
  "for the next quarter, starting with the numbers everyone asked about.",
].join(" ");
const TALK = `SLIDE 1: Welcome\n${FIRST}\n\nSLIDE 2: Results\nRevenue grew and costs fell.`;

for (const windowManager of [null, "openbox"]) {
  test(
    `read-aloud: the page turns when its voice ends (${windowManager ?? "no window manager"})`,
    { timeout: 300000 },
    async (t) => {
      // A session bus that cannot be reached: no Secret Service, so no key.
      const { page } = await launchDesktop(t, {
        windowManager,
        env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/lumivane-no-session-bus" },
      });
      const run = (expression) => bounded(page.evaluate(expression));
      await run(`(() => {
        document.getElementById("splash-enter").click();
        const area = document.getElementById("script-text");
        area.value = ${JSON.stringify(TALK)};
        area.dispatchEvent(new Event("input"));
        const slider = document.getElementById("pace-slider");
        slider.value = "220";
        slider.dispatchEvent(new Event("input"));
        // What happened when: the page's audio element and the prompt's page.
        const app = window.__lumivaneApp;
        const audio = document.getElementById("read-aloud-audio");
        window.__log = [];
        const note = (what) =>
          window.__log.push({ what, page: app.state.pageIndex, t: performance.now() });
        for (const name of ["playing", "pause", "ended", "error"])
          audio.addEventListener(name, () => note(name));
        let page = app.state.pageIndex;
        setInterval(() => {
          if (app.state.pageIndex !== page) {
            page = app.state.pageIndex;
            note("page");
          }
        }, 20);
      })()`);
      await waitFor(() => run("window.__lumivaneApp.state.pages.length === 2"), {
        what: "script",
      });
      await run(`(() => {
        const toggle = document.getElementById("read-aloud-toggle");
        toggle.checked = true;
        toggle.dispatchEvent(new Event("change"));
        document.getElementById("auto-scroll").click();
      })()`);
      await waitFor(() => run("window.__log.some((e) => e.what === 'page')"), {
        timeout: 90000,
        interval: 250,
        what: "the page turn",
      });
      const log = await run("window.__log");
      const firstVoice = log.filter((e) => e.page === 0);
      const turn = log.find((e) => e.what === "page");
      const started = firstVoice.find((e) => e.what === "playing");
      const ended = firstVoice.find((e) => e.what === "ended");
      const summary = log.map((e) => `${e.what}@${Math.round(e.t)} p${e.page}`).join(", ");
      t.diagnostic(summary);
      assert.ok(started, `the first page's voice played: ${summary}`);
      assert.ok(ended, `the first page's voice ran to its end: ${summary}`);
      assert.ok(turn.t >= ended.t, `the page turned after its voice ended: ${summary}`);
      assert.ok(
        turn.t - started.t >= 12000,
        `the voice took longer than the page's 12 s: ${summary}`,
      );
      // The next page's voice follows.
      await waitFor(() => run("window.__log.some((e) => e.what === 'playing' && e.page === 1)"), {
        timeout: 60000,
        interval: 250,
        what: "the second page's voice",
      });
    },
  );
}
