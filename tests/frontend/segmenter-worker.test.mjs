// The background model's worker script as the page assembles it (the matte passes ahead
// of the worker's own code, as one plain script): it runs as a plain script, its matte
// passes are the module's, and it answers the page with clear failures when it cannot
// start or is handed a frame too early.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { workerSource } from "../../frontend/src/camera/segmenter.js";
import { createMatteWork, refineMattePixels } from "../../frontend/src/camera/camera-matte.js";

const CAMERA = new URL("../../frontend/src/camera/", import.meta.url);
const read = (name) => readFileSync(new URL(name, CAMERA), "utf8");

// The assembled script in a context of its own; `globals` are what the worker's scope
// offers beyond the language. Answers the context and the messages it posts.
function startWorker(globals = {}) {
  const posted = [];
  const context = vm.createContext({ performance, URL, Blob, ...globals });
  context.self = context;
  context.postMessage = (message) => posted.push(message);
  vm.runInContext(workerSource(read("camera-matte.js"), read("segmenter-worker.js")), context);
  const send = (data) => context.onmessage({ data });
  return { context, posted, send };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 10));

test("the worker script carries the same matte passes as the page's module", () => {
  const { context } = startWorker();
  assert.equal(typeof context.onmessage, "function");
  // A person-like blob with a hole and a speck of noise, as RGBA model output.
  const width = 24;
  const height = 16;
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const inside = x >= 6 && x < 18 && y >= 3;
      const hole = x === 11 && y === 8;
      const speck = x === 1 && y === 1;
      const confidence = speck ? 200 : inside && !hole ? 230 - (x % 3) * 20 : 10;
      pixels.set([confidence, confidence, confidence, confidence], (y * width + x) * 4);
    }
  }
  const inWorker = refineMattePixels(pixels.slice(), width, height, createMatteWork());
  const fromWorker = context.refineMattePixels(
    pixels.slice(),
    width,
    height,
    context.createMatteWork(),
  );
  assert.deepEqual(Array.from(fromWorker), Array.from(inWorker));
  assert.ok(
    inWorker.some((v, i) => i % 4 === 3 && v === 255),
    "the fixture keeps a person",
  );
});

test("the worker says why it cannot start or take a frame", async () => {
  const webgl = class {
    getContext(kind) {
      return kind === "webgl2" ? {} : null;
    }
  };
  const cases = [
    {
      name: "no WebGL in the worker",
      globals: {},
      files: {},
      failed: /WebGL is not available/,
    },
    {
      name: "the library's files not handed over",
      globals: { OffscreenCanvas: webgl, importScripts: () => {} },
      files: {},
      failed: /asked for selfie_segmentation\.js, which was not given/,
    },
  ];
  for (const kase of cases) {
    const { posted, send } = startWorker(kase.globals);
    send({ type: "start", files: kase.files });
    await settled();
    assert.equal(posted.length, 1, kase.name);
    assert.equal(posted[0].type, "failed", kase.name);
    assert.match(posted[0].message, kase.failed, kase.name);
  }

  // A frame handed over before the model is up is given back as failed, its image closed.
  const { posted, send } = startWorker();
  let closed = 0;
  send({ type: "frame", id: 7, image: { width: 4, height: 4, close: () => (closed += 1) } });
  assert.deepEqual(
    posted.map((m) => [m.type, m.id]),
    [["frame-failed", 7]],
  );
  assert.equal(closed, 1);
});
