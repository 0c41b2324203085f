// fetch() of the app's own scheme goes through XMLHttpRequest; everything else is left
// to the engine's fetch.
import test from "node:test";
import assert from "node:assert/strict";
import { installOwnSchemeFetch } from "../../frontend/src/shared/own-scheme-fetch.js";

function fakeWindow(href, answers = {}) {
  const url = new URL(href);
  const engine = [];
  const opened = [];
  class FakeXhr {
    open(method, address) {
      this.method = method;
      this.address = address;
      opened.push([method, address]);
    }
    getResponseHeader(name) {
      return name === "Content-Type" ? (answers[this.address]?.type ?? null) : null;
    }
    send() {
      const answer = answers[this.address];
      queueMicrotask(() => {
        if (!answer) return this.onerror?.();
        this.status = answer.status ?? 200;
        this.statusText = "OK";
        this.response = new TextEncoder().encode(answer.body).buffer;
        this.onload?.();
      });
    }
  }
  const win = {
    location: { protocol: url.protocol, host: url.host, href },
    XMLHttpRequest: FakeXhr,
    Response,
    fetch: async (input, init) => {
      engine.push([String(input?.url ?? input), init?.method ?? "GET"]);
      return new Response("engine");
    },
  };
  return { win, engine, opened };
}

test("own files are read through XMLHttpRequest with their type and status", async () => {
  const file = "lumivane://localhost/vendor/lib/model.tflite";
  const wasm = "lumivane://localhost/vendor/lib/bin.wasm";
  const { win, engine, opened } = fakeWindow("lumivane://localhost/index.html", {
    [file]: { body: "model bytes" },
    [wasm]: { body: "wasm", type: "application/wasm" },
  });
  assert.equal(installOwnSchemeFetch(win), true);
  const response = await win.fetch("vendor/lib/model.tflite");
  assert.equal(response.status, 200);
  assert.equal(await response.text(), "model bytes");
  assert.equal(response.headers.get("Content-Type"), "application/octet-stream");
  const typed = await win.fetch(new URL(wasm));
  assert.equal(typed.headers.get("Content-Type"), "application/wasm");
  assert.deepEqual(opened, [
    ["GET", file],
    ["GET", wasm],
  ]);
  assert.deepEqual(engine, []);
  await assert.rejects(win.fetch("vendor/lib/missing.js"), TypeError);
});

test("other addresses, other methods and other pages keep the engine's fetch", async () => {
  const { win, engine, opened } = fakeWindow("lumivane://localhost/index.html");
  installOwnSchemeFetch(win);
  installOwnSchemeFetch(win); // once is enough
  await win.fetch("http://127.0.0.1:49369/state");
  await win.fetch("lumivane://elsewhere/x.js");
  await win.fetch("vendor/x", { method: "POST" });
  await win.fetch({ url: "lumivane://localhost/y", method: "put" });
  assert.deepEqual(engine, [
    ["http://127.0.0.1:49369/state", "GET"],
    ["lumivane://elsewhere/x.js", "GET"],
    ["vendor/x", "POST"],
    ["lumivane://localhost/y", "GET"],
  ]);
  assert.deepEqual(opened, []);

  const browser = fakeWindow("http://127.0.0.1:5173/index.html");
  const before = browser.win.fetch;
  assert.equal(installOwnSchemeFetch(browser.win), false);
  assert.equal(browser.win.fetch, before);
});
