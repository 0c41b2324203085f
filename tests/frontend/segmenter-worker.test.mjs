// The background model's worker and the matte passes it imports as a plain script (as
// the page hands them over): the plain script's passes are the module's, and the worker
// answers the page with clear failures when it cannot start or is handed a frame too
// early.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { matteScript } from "../../frontend/src/camera/segmenter.js";
import { createMatteWork, refineMattePixels } from "../../frontend/src/camera/camera-matte.js";

const CAMERA = new URL("../../frontend/src/camera/", import.meta.url);
const read = (name) => readFileSync(new URL(name, CAMERA), "utf8");

// The worker's script in a context of its own; `globals` are what the worker's scope
// offers beyond the language; importScripts runs the matte passes' plain script (the
// only file the page gives that these cases reach). Answers the context and the messages
// it posts.
function startWorker(globals = {}) {
  const posted = [];
  const context = vm.createContext({ performance, URL, Blob, ...globals });
  context.self = context;
  context.postMessage = (message) => posted.push(message);
  context.importScripts ??= () => vm.runInContext(matteScript(read("camera-matte.js")), context);
  vm.runInContext(read("segmenter-worker.js"), context);
  const send = (data) => context.onmessage({ data });
  return { context, posted, send };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 10));

test("the matte passes as a plain script are the page's module", () => {
  const { context } = startWorker();
  assert.equal(typeof context.onmessage, "function");
  context.importScripts("camera-matte.js");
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
      globals: { OffscreenCanvas: webgl },
      files: { "camera-matte.js": new ArrayBuffer(0) },
      failed: /asked for selfie_segmentation\.js, which was not given/,
    },
    {
      name: "no matte passes handed over",
      globals: { OffscreenCanvas: webgl },
      files: {},
      failed: /asked for camera-matte\.js, which was not given/,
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
