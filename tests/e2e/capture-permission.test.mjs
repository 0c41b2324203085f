import test from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { waitFor } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

// Asks for a capture in the page and answers with the stream's track kinds or the error name.
const ASK = (constraints) => `navigator.mediaDevices.getUserMedia(${JSON.stringify(constraints)})
  .then((s) => { const kinds = s.getTracks().map((t) => t.kind).sort(); s.getTracks().forEach((t) => t.stop()); return kinds.join(","); },
        (e) => "refused:" + e.name)`;

test(
  "camera and microphone are granted to LumiVane's own page and refused to a page of another origin",
  { timeout: 240000 },
  async (t) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title><p>another origin</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    t.after(() => server.close());
    const elsewhere = `http://127.0.0.1:${server.address().port}/`;

    // A fake camera and microphone, but no fake permission prompt: the app itself decides.
    const { page } = await launchDesktop(t, {
      env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --use-fake-device-for-media-stream" },
      boot: "document.readyState === 'complete'",
    });

    for (const [constraints, kinds] of [
      [{ video: true }, "video"],
      [{ audio: true }, "audio"],
      [{ audio: true, video: true }, "audio,video"],
    ]) {
      assert.equal(await page.evaluate(ASK(constraints)), kinds, JSON.stringify(constraints));
    }

    await page.send("Page.enable");
    await page.send("Page.navigate", { url: elsewhere });
    await waitFor(() => page.evaluate("location.href === " + JSON.stringify(elsewhere)), {
      what: "the other origin's page",
    });
    await waitFor(() => page.evaluate("document.readyState === 'complete'"), { what: "load" });
    for (const constraints of [{ video: true }, { audio: true }, { audio: true, video: true }]) {
      assert.equal(
        await page.evaluate(ASK(constraints)),
        "refused:NotAllowedError",
        JSON.stringify(constraints),
      );
    }
  },
);
