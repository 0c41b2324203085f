// The phone remote in the real app: the desktop's remote panel, a phone page in
// headless Chromium against the app's own phone server, and the round trip
// phone Next -> desktop page -> phone poll. The app runs with LUMIVANE_REMOTE_LOOPBACK,
// so its server and discovery stay on 127.0.0.1.
import test from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

test(
  "a phone's Next moves the desktop page, and the desktop's page reaches the phone",
  { timeout: 180000 },
  async (t) => {
    const { app, page: desk } = await launchDesktop(t, { page: "index.html" });

    // The remote panel shows the server's URL and the join code of the stage description.
    const status = await desk.evaluate("window.__LUMIVANE__.invoke('remote_server_status', {})");
    assert.equal(status.running, true, status.message);
    assert.match(status.url, /^http:\/\/127\.0\.0\.1:\d+\/r\/[A-Za-z0-9_-]{32}\/$/);
    const code = `LV-${createHash("sha256").update(status.url).digest().subarray(0, 2).toString("hex").toUpperCase()}`;
    const panel = await waitFor(
      async () => {
        const p = await desk.evaluate(`({
      code: document.querySelector('#remote-panel .remote__join-code')?.textContent,
      url: document.querySelector('#remote-panel .remote__url')?.getAttribute('href'),
      message: document.querySelector('#remote-panel .remote__message')?.textContent,
      path: document.querySelector('#device-path .device-path__message')?.textContent })`);
        return p.url ? p : null;
      },
      { what: "remote panel" },
    );
    assert.deepEqual(panel, {
      code,
      url: status.url,
      message: `${code} is ready. On the Z Fold, choose Find LumiVane Stage and tap the matching stage name.`,
      path: "On the Z Fold, choose LumiVane > Find LumiVane Stage, then tap the matching LumiVaneStage name to connect.",
    });
    const stage = await (await fetch(new URL("/device.json", status.url))).json();
    assert.equal(stage.stageName, code);

    // A three-page script through the stage's own "Load script" picker.
    const dir = mkdtempSync(path.join(tmpdir(), "lumivane-remote-e2e-"));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const script = path.join(dir, "talk.txt");
    writeFileSync(
      script,
      [1, 2, 3].map((n) => `SLIDE ${n}: Part ${n}\nPrompt page ${n}\n`).join("\n"),
    );
    const { root } = await desk.send("DOM.getDocument", {});
    const { nodeId } = await desk.send("DOM.querySelector", {
      nodeId: root.nodeId,
      selector: "#script-file",
    });
    await desk.send("DOM.setFileInputFiles", { nodeId, files: [script] });
    await waitFor(() => desk.evaluate("window.__lumivaneApp.state.pages.length === 3"), {
      what: "script loaded",
    });

    const browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
    t.after(() => browser.close());
    const phone = await browser.newPage({ viewport: { width: 412, height: 915 } });
    await phone.goto(status.url);
    const meter = (expected) =>
      phone.waitForFunction((e) => document.querySelector("#meter").textContent === e, expected, {
        timeout: 15000,
      });
    await meter("Page 1 / 3");
    assert.equal(await phone.locator("#prompt").textContent(), "Prompt page 1");

    // Phone Next: the event reaches the desktop's stage, which moves its page and pushes it back.
    await phone.click("#next");
    await waitFor(() => desk.evaluate("window.__lumivaneApp.state.pageIndex === 1"), {
      what: "desktop page 2",
    });
    await meter("Page 2 / 3");
    assert.equal(await phone.locator("#prompt").textContent(), "Prompt page 2");

    // The desktop's own Next reaches the phone on its next poll.
    await desk.evaluate("window.__lumivaneApp.actions.go(1)");
    await meter("Page 3 / 3");

    // While nothing changes, the desktop's own pulls are answered 304, without the document.
    const pulls = [];
    desk.on("Network.responseReceived", ({ response }) => {
      if (new URL(response.url).pathname.endsWith("/state")) pulls.push(response.status);
    });
    await desk.send("Network.enable", {});
    await waitFor(() => pulls.includes(304), {
      timeout: 30000,
      what: "a 304 answer to the desktop's state pull",
    });

    // A lower-case command from the backend still moves the slide (as the phone's would).
    await desk.evaluate("window.__lumivaneApp.actions.handleRemoteCommand('prev')");
    await meter("Page 2 / 3");
    await desk.screenshot("e2e-remote-panel.png");
    assert.equal(app.proc.exitCode, null, "the app is still running");
  },
);
