// The phone address in the remote panel (headless Chromium): with a running server the
// panel offers "Copy" and a QR code that a phone can read back to the exact address;
// without an address (browser mode, a server that did not start) neither is shown.
import test from "node:test";
import assert from "node:assert/strict";
import jsQR from "jsqr";
import { desktopBridge, serveFrontend, startChromium } from "./lib/browser.mjs";
import { waitFor } from "./lib/desktop.mjs";

const URL_WITH_TOKEN = "http://192.168.178.23:49369/r/Xq3kz9_Lw0aPq7Tn2vBf4mHs8dYc1eRu/";

const bridge = desktopBridge;

// What a phone camera would read from the code as drawn on the page.
async function readCode(page) {
  const image = await page.evaluate(`(async () => {
    const img = document.querySelector(".remote__qr");
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, data: [...data.data] };
  })()`);
  return jsQR(Uint8ClampedArray.from(image.data), image.width, image.height)?.data ?? null;
}

// A real pointer click (with the user activation a clipboard write needs).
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

const panel = (page) =>
  page.evaluate(`({
    link: document.querySelector(".remote__url").getAttribute("href"),
    copyShown: !!document.querySelector(".remote__copy") && !document.querySelector(".remote__copy").hidden,
    codeShown: !!document.querySelector(".remote__qr") && !document.querySelector(".remote__qr").hidden,
  })`);

test("phone address: Copy and a QR code of the address", { timeout: 120000 }, async (t) => {
  const server = await serveFrontend();
  t.after(() => server.close());

  const cases = [
    {
      name: "running server",
      status: { running: true, url: URL_WITH_TOKEN, bindAddr: "0.0.0.0:49369", message: "" },
      expect: { link: URL_WITH_TOKEN, copyShown: true, codeShown: true },
    },
    {
      name: "server that did not start",
      status: { running: false, url: "", bindAddr: "", message: "Address in use" },
      expect: { link: null, copyShown: false, codeShown: false },
    },
    {
      name: "browser mode",
      status: null,
      expect: { link: null, copyShown: false, codeShown: false },
    },
  ];
  for (const { name, status, expect } of cases) {
    const browser = await startChromium();
    try {
      const { page } = browser;
      if (status)
        await page.send("Page.addScriptToEvaluateOnNewDocument", { source: bridge(status) });
      await browser.goto(`${server.url}/index.html`);
      await waitFor(
        () =>
          page.evaluate(
            "document.querySelector('.remote__url').textContent !== 'Starting local remote...'",
          ),
        { what: `${name}: status shown` },
      );
      await waitFor(async () => JSON.stringify(await panel(page)) === JSON.stringify(expect), {
        what: `${name}: panel ${JSON.stringify(expect)}`,
      });
      if (!expect.codeShown) continue;

      assert.equal(await readCode(page), URL_WITH_TOKEN, "the code reads back as the address");
      await page.send("Browser.grantPermissions", {
        origin: server.url,
        permissions: ["clipboardReadWrite", "clipboardSanitizedWrite"],
      });
      await page.evaluate("document.getElementById('splash-enter').click()");
      await page.send("Emulation.setFocusEmulationEnabled", { enabled: true });
      await clickLikeAUser(page, ".remote__copy");
      await waitFor(
        () => page.evaluate("document.querySelector('.remote__copy').textContent === 'Copied'"),
        { what: "Copied" },
      );
      assert.equal(await page.evaluate("navigator.clipboard.readText()"), URL_WITH_TOKEN);
      await page.screenshot("phone-address-panel.png");
    } finally {
      await browser.stop();
    }
  }
});
