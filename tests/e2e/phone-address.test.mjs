// The phone address in the desktop app's remote panel: clicking it hands the address
// to the system browser (a stand-in xdg-open records the call) and leaves the app's page
// where it is; "Copy" puts the address on the X clipboard.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { ROOT, waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

async function clickLikeAUser(page, selector) {
  const { x, y } = await page.evaluate(`(() => {
    const node = document.querySelector(${JSON.stringify(selector)});
    node.scrollIntoView({ block: "center" });
    const r = node.getBoundingClientRect();
    return { x: r.left + Math.min(r.width / 2, 40), y: r.top + r.height / 2 };
  })()`);
  for (const type of ["mousePressed", "mouseReleased"])
    await page.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
}

test(
  "phone address: the link opens the browser, Copy fills the clipboard",
  { timeout: 240000 },
  async (t) => {
    const tools = mkdtempSync(path.join(tmpdir(), "lumivane-standins-"));
    const log = mkdtempSync(path.join(tmpdir(), "lumivane-standin-log-"));
    symlinkSync(path.join(ROOT, "tests/fixtures/bin/record-args"), path.join(tools, "xdg-open"));
    t.after(() => {
      rmSync(tools, { recursive: true, force: true });
      rmSync(log, { recursive: true, force: true });
    });
    const { x, app, page } = await launchDesktop(t, {
      env: { PATH: `${tools}:${process.env.PATH}`, LUMIVANE_STANDIN_LOG: log },
      boot: null,
    });
    await page.send("Runtime.enable");
    const url = await waitFor(
      () => page.evaluate("document.querySelector('.remote__url')?.getAttribute('href')"),
      { what: "phone address link", timeout: 60000 },
    );
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/r\/[^/]+\/$/);
    await page.evaluate("document.getElementById('splash').classList.add('splash--hidden')");

    await clickLikeAUser(page, ".remote__url");
    const calls = await waitFor(
      () => {
        const files = readdirSync(log).filter((f) => f.startsWith("xdg-open."));
        return files.length ? files : null;
      },
      { what: "xdg-open started" },
    );
    assert.equal(calls.length, 1);
    const args = readFileSync(path.join(log, calls[0]), "utf8").split("\0").filter(Boolean);
    assert.deepEqual(args, ["xdg-open", url]);
    // The app's own page stays, and no second window came up.
    assert.equal(await page.evaluate("location.href"), "lumivane://localhost/index.html");
    const pages = (await app.targets()).filter((target) => target.type === "page");
    assert.equal(pages.length, 1, JSON.stringify(pages.map((p) => p.url)));

    await clickLikeAUser(page, ".remote__copy");
    await waitFor(
      () => page.evaluate("document.querySelector('.remote__copy').textContent === 'Copied'"),
      { what: "Copied" },
    );
    const clipboard = execFileSync("xclip", ["-o", "-selection", "clipboard"], {
      env: { ...process.env, DISPLAY: x.display },
      encoding: "utf8",
      timeout: 10000,
    });
    assert.equal(clipboard, url);
    assert.equal(
      await page.evaluate("document.querySelector('.remote__qr').hidden"),
      false,
      "QR code shown",
    );
    await page.screenshot("desktop-phone-address.png");
  },
);
