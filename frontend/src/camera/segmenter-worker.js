// The camera's segmentation model in a worker of its own, so that the model's software
// WebGL never holds the page. The page hands it the library's files as bytes (the
// library fetches them, and fetch cannot read the app's own scheme), among them
// "camera-matte.js": the matte passes as a plain script (matteScript in segmenter.js),
// which give createMatteWork and refineMattePixels. Messages:
//   page → worker  { type: "start", files: { name: ArrayBuffer } }
//                  { type: "frame", id, image: ImageBitmap (transferred) }
//   worker → page  { type: "ready" } | { type: "failed", message }
//                  { type: "matte", id, matte: ImageBitmap (transferred), ms }
//                  { type: "frame-failed", id, message }
// One frame is in the model at a time (the page waits for each answer, and frames handed
// over meanwhile wait their turn); the matte comes back at the frame's size, refined, as
// white with the person's alpha.
/* global refineMattePixels, createMatteWork */
"use strict";

const fileUrls = new Map();
// The name under which the matte passes come with the library's files.
const MATTE_FILE = "camera-matte.js";
let work = null;
let segmenter = null;
let matteCanvas = null;
let matteContext = null;
// The frame in the model: its id, size and start time; and the end of the frames handed
// over so far (each goes in after the one before has its answer).
let current = null;
let queue = Promise.resolve();

function textOf(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error ?? "unknown error");
}

function fileType(name) {
  if (name.endsWith(".wasm")) return "application/wasm";
  if (name.endsWith(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// The address of one of the library's files (a Blob of the bytes the page sent); a
// file the page did not send cannot be found.
function locateFile(name) {
  const url = fileUrls.get(name);
  if (!url) throw new Error(`the segmentation library asked for ${name}, which was not given`);
  return url;
}

function webglAvailable() {
  if (typeof OffscreenCanvas !== "function") return false;
  const probe = new OffscreenCanvas(1, 1);
  return Boolean(probe.getContext("webgl2") ?? probe.getContext("webgl"));
}

// The model's answer for the current frame: its mask drawn at the frame's size,
// refined, and sent back.
function onResults(results) {
  const frame = current;
  const mask = results.segmentationMask;
  try {
    if (!frame) return;
    const { width, height } = frame;
    if (!matteCanvas) {
      matteCanvas = new OffscreenCanvas(width, height);
      matteContext = matteCanvas.getContext("2d", { willReadFrequently: true });
    }
    if (matteCanvas.width !== width) matteCanvas.width = width;
    if (matteCanvas.height !== height) matteCanvas.height = height;
    matteContext.clearRect(0, 0, width, height);
    matteContext.drawImage(mask, 0, 0, width, height);
    const data = matteContext.getImageData(0, 0, width, height);
    refineMattePixels(data.data, width, height, work);
    matteContext.putImageData(data, 0, 0);
    const matte = matteCanvas.transferToImageBitmap();
    frame.answered = true;
    self.postMessage(
      { type: "matte", id: frame.id, matte, ms: performance.now() - frame.started },
      [matte],
    );
  } finally {
    mask?.close?.();
    results.image?.close?.();
  }
}

function importFile(name) {
  try {
    importScripts(locateFile(name));
  } catch (error) {
    throw new Error(`${name} could not be run: ${textOf(error)}`);
  }
}

async function start(files) {
  if (!webglAvailable()) throw new Error("WebGL is not available to the background model");
  for (const [name, bytes] of Object.entries(files ?? {})) {
    fileUrls.set(name, URL.createObjectURL(new Blob([bytes], { type: fileType(name) })));
  }
  importFile(MATTE_FILE);
  work = createMatteWork();
  // The library's WebAssembly part reads its settings from `Module` in a worker.
  self.Module = { locateFile };
  // In a worker the library imports every file of its list as a script, its model too;
  // only the scripts are run (the model is read as a file, as on a page).
  const scripts = new Set(
    [...fileUrls].filter(([name]) => name.endsWith(".js")).map(([, url]) => url),
  );
  const importAll = self.importScripts.bind(self);
  self.importScripts = (...urls) => importAll(...urls.filter((url) => scripts.has(url)));
  importFile("selfie_segmentation.js");
  const Library = self.SelfieSegmentation;
  if (typeof Library !== "function") throw new Error("the segmentation library is missing");
  segmenter = new Library({ locateFile });
  segmenter.setOptions({ modelSelection: 0, selfieMode: false });
  segmenter.onResults(onResults);
  await segmenter.initialize();
  lendContext(segmenter);
}

// In a worker the library draws on an OffscreenCanvas whose WebGL context it creates
// through its WebAssembly part, but it does not keep that context where its own frame
// upload and mask read-back look for it (they then fail on the first frame). This
// library build (the vendored selfie_segmentation) keeps its solution in `h`, the
// canvas in `m` and the context in `K`; the context is the canvas's own, asked for again.
function lendContext(model) {
  const solution = model.h;
  const canvas = solution?.m;
  if (!(canvas instanceof OffscreenCanvas)) {
    throw new Error("the segmentation library's canvas was not found; its version changed");
  }
  if (!solution.K) solution.K = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
  if (!solution.K) throw new Error("the segmentation library's WebGL context was not found");
}

async function segment(id, image) {
  current = { id, width: image.width, height: image.height, started: performance.now() };
  try {
    await segmenter.send({ image });
    if (!current.answered) throw new Error("the model gave no answer for a frame");
  } catch (error) {
    self.postMessage({ type: "frame-failed", id, message: textOf(error) });
  } finally {
    current = null;
    image.close();
  }
}

self.onmessage = (event) => {
  const data = event.data ?? {};
  if (data.type === "start") {
    start(data.files).then(
      () => self.postMessage({ type: "ready" }),
      (error) => self.postMessage({ type: "failed", message: textOf(error) }),
    );
  } else if (data.type === "frame") {
    if (!segmenter) {
      data.image?.close?.();
      self.postMessage({ type: "frame-failed", id: data.id, message: "the model is not ready" });
      return;
    }
    queue = queue.then(() => segment(data.id, data.image));
  }
};
