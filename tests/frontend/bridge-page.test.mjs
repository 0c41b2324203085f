// The page side of the bridge (src/shell/bridge_page.js) in a fresh script context with
// a stand-in web channel: the backend object records what the page sends and fires
// the two signals the shell has (resolved, eventEmitted).
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

// As the shell sends it: the function expression without the statement's closing ";".
const SOURCE = readFileSync(new URL("../../src/shell/bridge_page.js", import.meta.url), "utf8")
  .trimEnd()
  .replace(/;$/, "");

function signal() {
  const handlers = [];
  return {
    connect: (handler) => handlers.push(handler),
    fire: (...args) => handlers.forEach((h) => h(...args)),
  };
}

// The engine's data-address encoder, as the page's FileReader gives it.
class FakeFileReader {
  readAsDataURL(blob) {
    blob.arrayBuffer().then(
      (buffer) => {
        this.result = `data:application/octet-stream;base64,${Buffer.from(buffer).toString("base64")}`;
        this.onload();
      },
      (error) => {
        this.error = error;
        this.onerror();
      },
    );
  }
}

// Installs the bridge in a new context for a window label. The channel appears only
// when connect() is called, as it does some milliseconds after the page starts.
function openPage(label) {
  const sent = [];
  const backend = {
    resolved: signal(),
    eventEmitted: signal(),
    invoke: (id, name, text) => sent.push({ kind: "invoke", id, name, args: JSON.parse(text) }),
    emitEvent: (name, text, target) =>
      sent.push({ kind: "emit", name, payload: JSON.parse(text), target }),
    stageBytes: (id, total, base64, command, key) =>
      sent.push({ kind: "stage", id, total, bytes: Buffer.from(base64, "base64"), command, key }),
    closeWindow: () => sent.push({ kind: "close" }),
  };
  const errors = [];
  const timers = [];
  const context = {
    console: { error: (e) => errors.push(e), log: () => {} },
    setTimeout: (f) => timers.push(f),
    btoa,
    Blob,
    FileReader: FakeFileReader,
  };
  context.window = context;
  vm.createContext(context);
  const install = (name) => vm.runInContext(`${SOURCE}(${JSON.stringify(name)});`, context);
  install(label);
  return {
    api: context.__LUMIVANE__,
    backend,
    sent,
    errors,
    install,
    bytes: (n, at = 0) => {
      const out = new (vm.runInContext("Uint8Array", context))(n);
      for (let i = 0; i < n; i++) out[i] = (i * 7 + at) & 0xff;
      return out;
    },
    connect() {
      context.qt = { webChannelTransport: {} };
      context.QWebChannel = function (transport, ready) {
        assert.equal(transport, context.qt.webChannelTransport);
        ready({ objects: { lumivane: backend } });
      };
      for (const retry of timers.splice(0)) retry();
    },
  };
}

async function until(predicate, what) {
  for (let i = 0; i < 500; i++) {
    if (predicate()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Values made in the page's context have that context's prototypes; compare them as
// plain data.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const settled = (promise) =>
  promise.then(
    (value) => ({ ok: true, value: plain(value) }),
    (value) => ({ ok: false, value: plain(value) }),
  );

test("invoke: calls wait for the channel, leave in order, and each answer settles its own call", async () => {
  const page = openPage("main");
  const first = settled(page.api.invoke("first_command", { path: "/tmp/a", n: 1 }));
  const second = settled(page.api.core.invoke("second_command"));
  const third = settled(page.api.invoke("third_command", ["kept", "as", "is"]));
  const fourth = settled(page.api.invoke("fourth_command", {}));
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(page.sent, [], "nothing leaves before the channel is up");

  page.connect();
  await until(() => page.sent.length === 4, "four calls");
  assert.deepEqual(
    page.sent.map((m) => [m.name, m.args]),
    [
      ["first_command", { path: "/tmp/a", n: 1 }],
      ["second_command", {}],
      ["third_command", ["kept", "as", "is"]],
      ["fourth_command", {}],
    ],
  );
  const ids = page.sent.map((m) => m.id);
  assert.equal(new Set(ids).size, 4, "every call has its own id");

  // Answers come back in any order; unknown and repeated ids change nothing.
  page.backend.resolved.fire("no-such-call", true, "1");
  page.backend.resolved.fire(ids[1], true, '{"value":2}');
  page.backend.resolved.fire(ids[0], false, '"Script file not found"');
  page.backend.resolved.fire(ids[0], true, '"late duplicate"');
  page.backend.resolved.fire(ids[2], true, "not json");
  page.backend.resolved.fire(ids[3], false, '{"message":"structured"}');
  assert.deepEqual(await first, { ok: false, value: "Script file not found" });
  assert.deepEqual(await second, { ok: true, value: { value: 2 } });
  assert.deepEqual(await third, { ok: true, value: "not json" });
  assert.deepEqual(await fourth, { ok: false, value: { message: "structured" } });

  // An argument that cannot become JSON fails the call without sending it, and the
  // calls after it still go out.
  const bad = settled(page.api.invoke("bad_command", { n: 1n }));
  const after = page.api.invoke("after_command", { ok: true });
  const result = await bad;
  assert.equal(result.ok, false);
  assert.match(result.value, /BigInt/);
  await until(() => page.sent.length === 5, "the call after the bad one");
  assert.equal(page.sent[4].name, "after_command");
  page.backend.resolved.fire(page.sent[4].id, true, "true");
  assert.equal(await after, true);
});

test("invoke: byte arguments travel as Base64, large ones staged ahead in slices", async () => {
  const page = openPage("main");
  page.connect();
  const SMALL = 64 * 1024;
  const SLICE = 4 * 1024 * 1024;
  const small = page.bytes(3);
  const medium = page.bytes(SMALL + 5, 1);
  const large = page.bytes(SLICE + 1000, 2);
  const buffer = page.bytes(10, 3).buffer;

  page.api.invoke("save_take", { small, medium, buffer, name: "take" });
  await until(() => page.sent.length === 1, "the call with small arguments");
  const call = page.sent[0];
  assert.equal(call.args.small, Buffer.from(small).toString("base64"));
  assert.equal(call.args.medium, Buffer.from(medium).toString("base64"));
  assert.equal(call.args.buffer, Buffer.from(buffer).toString("base64"));
  assert.equal(call.args.name, "take");

  page.api.invoke("save_recording", { bytes: large, title: "big" });
  page.api.invoke("save_recording", { bytes: page.bytes(SLICE + 1, 4) });
  await until(() => page.sent.length === 1 + 2 + 1 + 2 + 1, "two staged calls");
  const [s1, s2, first, s3, s4, second] = page.sent.slice(1);
  assert.deepEqual(
    [s1.kind, s2.kind, first.kind, s3.kind, s4.kind, second.kind],
    ["stage", "stage", "invoke", "stage", "stage", "invoke"],
  );
  assert.equal(s1.id, s2.id);
  assert.notEqual(s1.id, s3.id, "each staged argument has its own id");
  assert.deepEqual([s1.total, s1.command, s1.key], [large.length, "save_recording", "bytes"]);
  assert.equal(s1.bytes.length, SLICE);
  assert.ok(Buffer.concat([s1.bytes, s2.bytes]).equals(Buffer.from(large)));
  assert.deepEqual(first.args, { bytes: { $staged: s1.id }, title: "big" });
  assert.deepEqual(second.args, { bytes: { $staged: s3.id } });
});

test("listen: a page's events by name reach its handlers with its label, until unlistened", async () => {
  for (const label of ["main", "prompt-window"]) {
    const page = openPage(label);
    page.connect();
    const seen = [];
    const stopFirst = await page.api.listen("lumivane://tick", (e) => seen.push(["first", e]));
    await page.api.event.listen("lumivane://tick", () => {
      throw new Error("handler fault");
    });
    await page.api.listen("lumivane://tick", (e) => seen.push(["third", e.payload]));
    await page.api.listen("lumivane://other", (e) => seen.push(["other", e.payload]));

    page.backend.eventEmitted.fire("lumivane://tick", '{"n":1}');
    page.backend.eventEmitted.fire("lumivane://unheard", "1");
    assert.equal(seen.length, 2);
    assert.equal(seen[0][0], "first");
    assert.deepEqual(plain({ ...seen[0][1], id: 0 }), {
      event: "lumivane://tick",
      id: 0,
      windowLabel: label,
      payload: { n: 1 },
    });
    assert.deepEqual(plain(seen[1]), ["third", { n: 1 }]);
    assert.equal(page.errors.length, 1, "a failing handler is reported and the others still run");

    stopFirst();
    seen.length = 0;
    page.backend.eventEmitted.fire("lumivane://tick", "not json");
    page.backend.eventEmitted.fire("lumivane://other", '"x"');
    assert.deepEqual(plain(seen), [
      ["third", null],
      ["other", "x"],
    ]);
  }
});

test("emit, close, convertFileSrc and the installed object", async () => {
  const page = openPage("main");
  assert.equal(page.api.label, "main");
  assert.equal(page.api.window.label, "main");
  assert.ok(Object.isFrozen(page.api));
  page.install("second");
  assert.equal(page.api.label, "main", "a second install keeps the first bridge");

  page.api.emit("tour-cue", { step: 2 }, "prompt-window");
  page.api.event.emit("broadcast");
  page.api.window.close();
  page.connect();
  await until(() => page.sent.length === 3, "emit, emit, close");
  assert.deepEqual(page.sent, [
    { kind: "emit", name: "tour-cue", payload: { step: 2 }, target: "prompt-window" },
    { kind: "emit", name: "broadcast", payload: null, target: "" },
    { kind: "close" },
  ]);

  for (const [path, url] of [
    [
      "/home/me/Movies/LumiVane/take 1.webm",
      "asset://localhost/%2Fhome%2Fme%2FMovies%2FLumiVane%2Ftake%201.webm",
    ],
    ["/tmp/a#b?c&d%e.png", "asset://localhost/%2Ftmp%2Fa%23b%3Fc%26d%25e.png"],
    ["/tmp/ünï.txt", "asset://localhost/%2Ftmp%2F%C3%BCn%C3%AF.txt"],
  ]) {
    assert.equal(page.api.convertFileSrc(path), url);
    assert.equal(page.api.core.convertFileSrc(path), url);
  }
});
