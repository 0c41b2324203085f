// The person segmentation model of the presenter camera. The model runs in a worker of
// its own (segmenter-worker.js) so that its software WebGL never holds the page: the page
// hands it camera frames as ImageBitmaps and takes back refined mattes. This module
// starts the worker within a time limit, keeps the failure mark that keeps it from being
// tried again, and gives the model as state.cameraSegmenter once it is ready:
// send({ image }) → Promise<{ matte: ImageBitmap, ms }>, with the image transferred.
import { state } from "../shared/app.js";
import { installOwnSchemeFetch } from "../shared/own-scheme-fetch.js";

// The segmentation library's own folder: its script, models and WebAssembly files.
export const SEGMENTER_DIR = "vendor/selfie_segmentation";
// Every file the library may ask for (its SIMD or plain WebAssembly build, whichever the
// engine runs; the graph and the model).
export const SEGMENTER_FILES = [
  "selfie_segmentation.js",
  "selfie_segmentation.binarypb",
  "selfie_segmentation.tflite",
  "selfie_segmentation_solution_simd_wasm_bin.js",
  "selfie_segmentation_solution_simd_wasm_bin.wasm",
  "selfie_segmentation_solution_wasm_bin.js",
  "selfie_segmentation_solution_wasm_bin.wasm",
];
const WORKER_SCRIPT = new URL("./segmenter-worker.js", import.meta.url);
const MATTE_SCRIPT = new URL("./camera-matte.js", import.meta.url);
// A model that has not come up by then is reported as failed.
const SEGMENTER_START_LIMIT_MS = 60000;

let segmenterLoading = null;

// The words of an error, for the camera's messages.
export function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error ?? "unknown error");
}

function withLimit(promise, ms, what) {
  let timer = 0;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`${what} did not start within ${ms / 1000} s`)),
        ms,
      );
    }),
  ]).finally(() => clearTimeout(timer));
}

async function readFile(url, as) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url} could not be read (${response.status})`);
  return as === "text" ? response.text() : response.arrayBuffer();
}

// The matte passes (a module) as a plain script that the worker can import: the same
// code without its `export`s.
export function matteScript(matteModule) {
  return matteModule.replace(/^export /gm, "");
}

// The model in the worker, as the compositor uses it. Frames answered, failed or lost
// with the worker settle their promise.
function workerModel(worker) {
  let nextId = 1;
  const waiting = new Map();
  const failAll = (error) => {
    for (const { reject } of waiting.values()) reject(error);
    waiting.clear();
  };
  worker.addEventListener("message", (event) => {
    const data = event.data ?? {};
    const entry = waiting.get(data.id);
    if (!entry) {
      data.matte?.close?.();
      return;
    }
    waiting.delete(data.id);
    if (data.type === "matte") entry.resolve({ matte: data.matte, ms: data.ms });
    else entry.reject(new Error(data.message ?? "the model failed on a frame"));
  });
  worker.addEventListener("error", (event) => {
    failAll(new Error(event.message || "the background model's worker stopped"));
  });
  return {
    send({ image }) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        worker.postMessage({ type: "frame", id, image }, [image]);
      });
    },
    close() {
      worker.terminate();
      failAll(new Error("the background model was closed"));
    },
  };
}

function started(worker) {
  return new Promise((resolve, reject) => {
    const onMessage = (event) => {
      const data = event.data ?? {};
      if (data.type !== "ready" && data.type !== "failed") return;
      worker.removeEventListener("message", onMessage);
      if (data.type === "ready") resolve();
      else reject(new Error(data.message));
    };
    worker.addEventListener("message", onMessage);
    worker.addEventListener(
      "error",
      (event) => reject(new Error(event.message || "the model's worker could not start")),
      { once: true },
    );
  });
}

// The model draws with WebGL; without it the library cannot start (and may stall
// trying), so nothing is loaded at all.
function webglAvailable() {
  const canvas = document.createElement("canvas");
  return Boolean(canvas.getContext("webgl2") ?? canvas.getContext("webgl"));
}

async function startWorker() {
  if (!webglAvailable()) throw new Error("WebGL is not available in this window");
  if (typeof Worker !== "function" || typeof OffscreenCanvas !== "function") {
    throw new Error("this window cannot run the model beside the page");
  }
  // The app's own files are read through XMLHttpRequest here (see own-scheme-fetch.js).
  installOwnSchemeFetch(window);
  const base = new URL(`${SEGMENTER_DIR}/`, document.baseURI);
  const [matteModule, ...bytes] = await Promise.all([
    readFile(MATTE_SCRIPT, "text"),
    ...SEGMENTER_FILES.map((name) => readFile(new URL(name, base))),
  ]);
  const files = Object.fromEntries(SEGMENTER_FILES.map((name, i) => [name, bytes[i]]));
  files["camera-matte.js"] = new TextEncoder().encode(matteScript(matteModule)).buffer;
  const worker = new Worker(WORKER_SCRIPT);
  const ready = started(worker);
  worker.postMessage({ type: "start", files }, Object.values(files));
  try {
    await withLimit(ready, SEGMENTER_START_LIMIT_MS, "the model");
  } catch (error) {
    worker.terminate();
    throw error;
  }
  return workerModel(worker);
}

async function loadSegmenter(report) {
  try {
    state.cameraSegmenter = await startWorker();
    state.cameraSegmenterReady = true;
    return true;
  } catch (error) {
    state.cameraSegmentationFailed = true;
    report(`Camera background model failed to load: ${errorText(error)}`);
    return false;
  }
}

// true when the model is ready; loads it the first time (one load at a time) and never
// retries while the failure mark stands. A failure to load goes to report(text).
export function ensureCameraSegmenter(report) {
  if (state.cameraSegmenterReady) return Promise.resolve(true);
  if (state.cameraSegmentationFailed) return Promise.resolve(false);
  if (!segmenterLoading) {
    segmenterLoading = loadSegmenter(report).finally(() => {
      segmenterLoading = null;
    });
  }
  return segmenterLoading;
}
