// The real app under Xvfb: with the presentation target "frontmost", Next reaches the
// focused window (here xev, which prints the key events it receives) as a Right key.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { findWindow, xdo, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

test(
  "Next with the frontmost target presses Right in the focused window",
  { timeout: 120000 },
  async (t) => {
    const { x, app, page } = await launchDesktop(t);
    let xevOut = "";
    const xev = spawn("xev", ["-event", "keyboard", "-name", "lumivane-key-target"], {
      env: { ...process.env, DISPLAY: x.display },
      stdio: ["ignore", "pipe", "ignore"],
    });
    xev.stdout.on("data", (d) => (xevOut += d));
    t.after(() => xev.kill("SIGTERM"));

    // Two pages of script, typed into the script text.
    await page.evaluate(`(() => {
    const area = document.getElementById('script-text');
    area.value = 'First page words\\n\\nSecond page words';
    area.dispatchEvent(new Event('input'));
    const target = document.getElementById('presentation-target');
    target.value = 'frontmost';
    target.dispatchEvent(new Event('change'));
  })()`);
    // (the page is drawn after the frame that shows the edit)
    await waitFor(
      async () =>
        (await page.evaluate("document.getElementById('page-meter').textContent")) === "Page 1 / 2",
      { what: "two pages" },
    );
    // The desktop names its own settings, not macOS's.
    await waitFor(
      () =>
        page.evaluate(
          "document.getElementById('open-settings').textContent === 'Open Accessibility Settings'",
        ),
      { what: "platform texts" },
    );

    const win = await waitFor(() => findWindow(x.display, "^lumivane-key-target$"), {
      what: "xev window",
    });
    xdo(x.display, "windowfocus", "--sync", win);

    // The frontmost-name refresh reads the focused window's program.
    const name = await waitFor(
      async () => {
        const label = await page.evaluate("document.getElementById('target-label').textContent");
        return /^xev$/i.test(label) && label;
      },
      { what: "frontmost name xev", timeout: 5000 },
    );
    assert.match(name, /^(xev|Xev)$/);

    await page.evaluate("document.getElementById('next-slide').click()");
    await waitFor(
      () => page.evaluate("document.getElementById('page-meter').textContent === 'Page 2 / 2'"),
      { what: "page change" },
    );
    await waitFor(() => /KeyPress event[\s\S]*?keysym 0x[0-9a-f]+, Right\)/.test(xevOut), {
      what: "Right in xev",
      timeout: 5000,
    });
    assert.equal(
      await page.evaluate("document.getElementById('presentation-status').textContent"),
      "Native control",
    );
    assert.equal(
      await page.evaluate("document.getElementById('target-detail').textContent"),
      "Audience app follows the X11 keyboard focus",
    );

    await page.evaluate("document.getElementById('prev-slide').click()");
    await waitFor(() => /keysym 0x[0-9a-f]+, Left\)/.test(xevOut), {
      what: "Left in xev",
      timeout: 5000,
    });
    // (the page is drawn after the frame that shows the edit)
    await waitFor(
      async () =>
        (await page.evaluate("document.getElementById('page-meter').textContent")) === "Page 1 / 2",
      { what: "two pages" },
    );

    // A target with nothing to control answers with a sentence and keeps the page.
    await page.evaluate(`(() => {
    const target = document.getElementById('presentation-target');
    target.value = 'powerpoint';
    target.dispatchEvent(new Event('change'));
    document.getElementById('next-slide').click();
  })()`);
    await waitFor(
      () =>
        page.evaluate(
          "document.getElementById('presentation-status').textContent === 'Control blocked'",
        ),
      { what: "blocked" },
    );
    // (the page is drawn after the frame that shows the edit)
    await waitFor(
      async () =>
        (await page.evaluate("document.getElementById('page-meter').textContent")) === "Page 1 / 2",
      { what: "two pages" },
    );
    assert.equal(
      await page.evaluate("document.getElementById('target-detail').textContent"),
      "Could not control PowerPoint: Could not find a running PowerPoint window (PowerPoint under Wine, or PowerPoint for the web in a browser). Open the presentation first.",
    );
    // Each entry names what it drives here: there is no Keynote or Preview on Linux.
    assert.deepEqual(
      await page.evaluate(
        "[...document.querySelectorAll('#presentation-target option')].map((o) => o.textContent)",
      ),
      ["LumiVane PDF", "LibreOffice Impress", "PowerPoint", "PDF viewer", "Frontmost app"],
    );
    await page.evaluate(`(() => {
    const target = document.getElementById('presentation-target');
    target.value = 'keynote';
    target.dispatchEvent(new Event('change'));
    document.getElementById('next-slide').click();
  })()`);
    await waitFor(
      () =>
        page.evaluate(
          "document.getElementById('target-detail').textContent.startsWith('Could not control LibreOffice')",
        ),
      { what: "Impress blocked" },
    );
    assert.equal(
      await page.evaluate("document.getElementById('target-detail').textContent"),
      "Could not control LibreOffice Impress: Could not find a running LibreOffice Impress window. Open the presentation first.",
    );
    // The web engine has no document picture-in-picture: the desktop app floats the
    // prompt in a native window of its own instead, and the button stays usable.
    await page.evaluate("document.getElementById('float-prompt').click()");
    await waitFor(
      async () => (await app.targets()).some((t) => t.url.includes("floating-prompt.html")),
      { what: "floating prompt window" },
    );
    assert.equal(
      await page.evaluate(`[document.getElementById('float-prompt').textContent,
        document.getElementById('float-prompt').disabled].join()`),
      "Float Prompt,false",
    );
    await page.evaluate("window.__LUMIVANE__.invoke('close_floating_prompt', {})");

    await waitFor(
      () => page.evaluate("document.getElementById('splash').classList.contains('splash--hidden')"),
      { what: "splash hidden" },
    );
    await page.screenshot("e2e-slide-keys.png");
  },
);
