// The camera's segmentation model in a worker of its own, so that the model's software
// WebGL never holds the page. The page starts this script from a Blob (with the matte
// passes of camera-matte.js ahead of it, which give refineMattePixels) and hands it the
// library's files as bytes: a worker cannot read the app's own scheme. Messages:
//   page → worker  { type: "start", files: { name: ArrayBuffer } }
//                  { type: "frame", id, image: ImageBitmap (transferred) }
//   worker → page  { type: "ready" } | { type: "failed", message }
//                  { type: "matte", id, matte: ImageBitmap (transferred), ms }
//                  { type: "frame-failed", id, message }
// One frame is in the model at a time (the page waits for each answer); the matte comes
// back at the frame's size, refined, as white with the person's alpha.
/* global refineMattePixels, createMatteWork */
"use strict";

const fileUrls = new Map();
const work = createMatteWork();
let segmenter = null;
let matteCanvas = null;
let matteContext = null;
// The frame in the model: its id, size and start time.
let current = null;

function textOf(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error ?? "unknown error");
}

function fileType(name) {
  if (name.endsWith(".wasm")) return "application/wasm";
  if (name.endsWith(".js")) return "text/javascript";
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

async function start(files) {
  if (!webglAvailable()) throw new Error("WebGL is not available to the background model");
  for (const [name, bytes] of Object.entries(files ?? {})) {
    fileUrls.set(name, URL.createObjectURL(new Blob([bytes], { type: fileType(name) })));
  }
  // The library's WebAssembly part reads its settings from `Module` in a worker.
  self.Module = { locateFile };
  importScripts(locateFile("selfie_segmentation.js"));
  const Library = self.SelfieSegmentation;
  if (typeof Library !== "function") throw new Error("the segmentation library is missing");
  segmenter = new Library({ locateFile });
  segmenter.setOptions({ modelSelection: 0, selfieMode: false });
  segmenter.onResults(onResults);
  await segmenter.initialize();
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
    segment(data.id, data.image);
  }
};
