// The person segmentation model of the presenter camera: the library's script, its
// start within a time limit, and the failure mark that keeps it from being tried again.
// The model itself is state.cameraSegmenter once it is ready.
import { state } from "../shared/app.js";
import { installOwnSchemeFetch } from "../shared/own-scheme-fetch.js";
import { el } from "../shared/stage-ui.js";

// The segmentation library's own folder: its script, models and WebAssembly files.
export const SEGMENTER_DIR = "vendor/selfie_segmentation";
const SEGMENTER_SCRIPT = `${SEGMENTER_DIR}/selfie_segmentation.js`;
// A model that has not come up by then is reported as failed.
const SEGMENTER_START_LIMIT_MS = 60000;

let scriptLoading = null;
let segmenterLoading = null;

// The words of an error, for the camera's messages.
export function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error ?? "unknown error");
}

function loadSegmenterScript() {
  if (typeof window.SelfieSegmentation === "function") return Promise.resolve();
  if (!scriptLoading) {
    let script = document.querySelector("script[data-camera-segmenter]");
    if (!script) {
      script = el("script", { src: SEGMENTER_SCRIPT, async: true });
      script.dataset.cameraSegmenter = "1";
      document.head.append(script);
    }
    scriptLoading = new Promise((resolve, reject) => {
      script.addEventListener("load", () => resolve(), { once: true });
      script.addEventListener(
        "error",
        () => reject(new Error(`${SEGMENTER_SCRIPT} could not be loaded`)),
        { once: true },
      );
    }).catch((error) => {
      // A later attempt starts from a fresh script element.
      script.remove();
      scriptLoading = null;
      throw error;
    });
  }
  return scriptLoading;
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

// The model draws with WebGL; without it the library cannot start (and may stall the
// page trying), so it is not loaded at all.
function webglAvailable() {
  const canvas = document.createElement("canvas");
  return Boolean(canvas.getContext("webgl2") ?? canvas.getContext("webgl"));
}

async function loadSegmenter(onResults, report) {
  let segmenter = null;
  try {
    if (!webglAvailable()) throw new Error("WebGL is not available in this window");
    // The library fetches its model and WebAssembly files from the app's own scheme.
    installOwnSchemeFetch(window);
    await loadSegmenterScript();
    const Library = window.SelfieSegmentation;
    if (typeof Library !== "function") throw new Error("the segmentation library is missing");
    segmenter = new Library({ locateFile: (file) => `${SEGMENTER_DIR}/${file}` });
    segmenter.setOptions({ modelSelection: 0, selfieMode: false });
    segmenter.onResults(onResults);
    await withLimit(segmenter.initialize(), SEGMENTER_START_LIMIT_MS, "the model");
    state.cameraSegmenter = segmenter;
    state.cameraSegmenterReady = true;
    return true;
  } catch (error) {
    try {
      segmenter?.close?.();
    } catch {
      // closing a half-started model may fail as well
    }
    state.cameraSegmentationFailed = true;
    report(`Camera background model failed to load: ${errorText(error)}`);
    return false;
  }
}

// true when the model is ready; loads it the first time (one load at a time) and never
// retries while the failure mark stands. The model's answers go to onResults, a failure
// to load to report(text).
export function ensureCameraSegmenter(onResults, report) {
  if (state.cameraSegmenterReady) return Promise.resolve(true);
  if (state.cameraSegmentationFailed) return Promise.resolve(false);
  if (!segmenterLoading) {
    segmenterLoading = loadSegmenter(onResults, report).finally(() => {
      segmenterLoading = null;
    });
  }
  return segmenterLoading;
}
