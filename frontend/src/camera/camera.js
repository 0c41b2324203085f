// The presenter camera of the main window: Start/Stop Camera, the "Background" choice
// and its custom image, the per-frame loop that sends the camera through the person
// segmentation model and composes the person over the chosen background, and the
// floating overlay that shows the result. The recording compositor paints the same
// composite canvas as its camera layer (actions.cameraCompositeCanvas).
//
// The matte passes live in camera-matte.js, the backgrounds and texts in
// camera-backgrounds.js; this module owns the page objects and the model.
import { app, registerFeature, state } from "../shared/app.js";
import { createMatteWork, refineMattePixels } from "./camera-matte.js";
import {
  BACKGROUND_CHOICES,
  CAMERA_TEXTS,
  DEFAULT_BACKGROUND,
  backgroundChange,
  backgroundImageProblem,
  cameraBlockedText,
  cameraErrorText,
  cameraOverlayClasses,
  cameraReadyText,
  customBackgroundText,
  drawImageCover,
  drawProfessionalBackground,
  isBackgroundChoice,
  needsSegmentation,
} from "./camera-backgrounds.js";
import {
  CAMERA_RELAY_CHANNEL,
  RELAY_BUBBLE_CLOSED,
  RELAY_BUBBLE_OPEN,
  RELAY_CAMERA,
  RELAY_FRAME,
  createRelayGate,
  relayFrameSize,
} from "./camera-relay.js";
import { installOwnSchemeFetch } from "../shared/own-scheme-fetch.js";
import { el } from "../shared/stage-ui.js";

// The segmentation library's own folder: its script, models and WebAssembly files.
export const SEGMENTER_DIR = "vendor/selfie_segmentation";
const SEGMENTER_SCRIPT = `${SEGMENTER_DIR}/selfie_segmentation.js`;
// A model that has not come up by then is reported as failed.
const SEGMENTER_START_LIMIT_MS = 60000;
const COMPOSITE_WIDTH = 960;
const COMPOSITE_HEIGHT = 540;

const ui = {};
const matteWork = createMatteWork();
let maskContext = null;
let compositeContext = null;
let scriptLoading = null;
let segmenterLoading = null;
let cameraStarting = null;
// The drawn background, kept until the choice, the image or the size changes.
const backdrop = { canvas: null, key: "" };
// The way to the camera bubble window (camera-relay.js).
const relay = { channel: null, gate: createRelayGate() };

function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error ?? "unknown error");
}

// Camera messages go to the recording status line.
function setCameraStatus(text) {
  const line = document.getElementById("recording-status");
  if (line) line.textContent = text;
  app.setStatus(text);
}

// ---- the segmentation model ----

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

async function loadSegmenter() {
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
    segmenter.onResults(drawSegmentedCamera);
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
    setCameraStatus(`Camera background model failed to load: ${errorText(error)}`);
    return false;
  }
}

// true when the model is ready; loads it the first time (one load at a time) and never
// retries while the failure mark stands.
export function ensureCameraSegmenter() {
  if (state.cameraSegmenterReady) return Promise.resolve(true);
  if (state.cameraSegmentationFailed) return Promise.resolve(false);
  if (!segmenterLoading) {
    segmenterLoading = loadSegmenter().finally(() => {
      segmenterLoading = null;
    });
  }
  return segmenterLoading;
}

// ---- composing ----

function composite() {
  if (!compositeContext) compositeContext = ui.composite.getContext("2d");
  return compositeContext;
}

// The refined alpha matte of the model's mask on the reusable work canvas, W × H.
export function refinedSegmentationMask(mask, width, height) {
  if (!state.cameraMaskCanvas) {
    state.cameraMaskCanvas = document.createElement("canvas");
    maskContext = state.cameraMaskCanvas.getContext("2d", { willReadFrequently: true });
  }
  const canvas = state.cameraMaskCanvas;
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  maskContext.clearRect(0, 0, width, height);
  // The same placement as the camera image, so the matte lies on the person.
  drawImageCover(maskContext, mask, 0, 0, width, height);
  const data = maskContext.getImageData(0, 0, width, height);
  refineMattePixels(data.data, width, height, matteWork);
  maskContext.putImageData(data, 0, 0);
  return canvas;
}

// The background of the current choice as a canvas of W × H (drawn again only when
// something it depends on changed).
function backgroundCanvas(width, height) {
  const image = state.cameraBackground === "custom-image" ? state.cameraBackgroundImage : null;
  const key = `${state.cameraBackground}|${state.cameraBackgroundImageUrl}|${width}x${height}`;
  if (!backdrop.canvas) backdrop.canvas = document.createElement("canvas");
  if (backdrop.key !== key) {
    backdrop.canvas.width = width;
    backdrop.canvas.height = height;
    drawProfessionalBackground(
      backdrop.canvas.getContext("2d"),
      width,
      height,
      state.cameraBackground,
      image,
    );
    backdrop.key = key;
  }
  return backdrop.canvas;
}

// The model's answer for one frame: the person (where the refined matte is opaque)
// over the background, on the composite canvas.
export function drawSegmentedCamera(results) {
  try {
    if (!state.cameraStream || !ui.composite) return;
    if (!needsSegmentation(state.cameraBackground) || state.cameraSegmentationFailed) return;
    const W = ui.composite.width;
    const H = ui.composite.height;
    const mask = refinedSegmentationMask(results.segmentationMask, W, H);
    const ctx = composite();
    ctx.save();
    ctx.globalCompositeOperation = "source-over";
    ctx.clearRect(0, 0, W, H);
    ctx.drawImage(mask, 0, 0, W, H);
    ctx.globalCompositeOperation = "source-in";
    drawImageCover(ctx, results.image, 0, 0, W, H);
    // The background is drawn whole on its own canvas and then put behind the person
    // (drawn piece by piece behind it, its gradient would hide its own scene).
    ctx.globalCompositeOperation = "destination-over";
    ctx.drawImage(backgroundCanvas(W, H), 0, 0);
    ctx.restore();
    state.cameraFramesSegmented += 1;
    relayFrame();
  } finally {
    state.cameraSegmenterBusy = false;
  }
}

function drawRawCamera() {
  const ctx = composite();
  const W = ui.composite.width;
  const H = ui.composite.height;
  ctx.clearRect(0, 0, W, H);
  if (drawImageCover(ctx, ui.preview, 0, 0, W, H)) {
    state.cameraFramesRaw += 1;
    relayFrame();
  }
}

function segmentationFailed(error) {
  state.cameraSegmenterBusy = false;
  state.cameraSegmentationFailed = true;
  setCameraStatus(`Camera background failed: ${errorText(error)}`);
  if (state.cameraStream) drawRawCamera();
}

// One turn of the camera loop, on every animation frame while the camera runs.
export function renderCameraFrame() {
  state.cameraFrame = 0;
  if (!state.cameraStream) return;
  state.cameraFrame = requestAnimationFrame(renderCameraFrame);
  const video = ui.preview;
  if (video.readyState < 2 || !video.videoWidth) return;
  if (!needsSegmentation(state.cameraBackground) || state.cameraSegmentationFailed) {
    drawRawCamera();
    return;
  }
  if (!state.cameraSegmenterReady) {
    ensureCameraSegmenter();
    drawRawCamera();
    return;
  }
  // One frame in the model at a time; frames arriving meanwhile are skipped.
  if (state.cameraSegmenterBusy) return;
  state.cameraSegmenterBusy = true;
  let sent;
  try {
    sent = Promise.resolve(state.cameraSegmenter.send({ image: video }));
  } catch (error) {
    sent = Promise.reject(error);
  }
  sent.then(
    () => {
      state.cameraSegmenterBusy = false;
    },
    (error) => segmentationFailed(error),
  );
}

function restartLoop() {
  cancelAnimationFrame(state.cameraFrame);
  state.cameraFrame = requestAnimationFrame(renderCameraFrame);
}

// ---- the camera bubble ----

// The camera bubble window shows what the composite shows: it says when it opens and
// closes, hears whether the camera runs, and gets the composed frames while it listens.
function openRelay() {
  if (typeof BroadcastChannel !== "function") return;
  relay.channel = new BroadcastChannel(CAMERA_RELAY_CHANNEL);
  relay.channel.addEventListener("message", (event) => {
    const type = event.data?.type;
    if (type === RELAY_BUBBLE_OPEN) {
      relay.gate.heard(performance.now());
      announceCamera();
    } else if (type === RELAY_BUBBLE_CLOSED) {
      relay.gate.heard(performance.now(), false);
    }
  });
}

function announceCamera() {
  relay.channel?.postMessage({ type: RELAY_CAMERA, running: Boolean(state.cameraStream) });
}

// Sends the composite as it is now, scaled down, when the bubble listens and the rate
// allows.
function relayFrame() {
  if (!relay.channel || !relay.gate.take(performance.now())) return;
  const size = relayFrameSize(ui.composite.width, ui.composite.height);
  if (!size || typeof createImageBitmap !== "function") {
    relay.gate.done();
    return;
  }
  createImageBitmap(ui.composite, {
    resizeWidth: size.width,
    resizeHeight: size.height,
    resizeQuality: "medium",
  })
    .then((bitmap) => {
      if (state.cameraStream) {
        relay.channel.postMessage({ type: RELAY_FRAME, frame: bitmap });
        state.cameraFramesRelayed += 1;
      }
      bitmap.close();
    })
    .catch(() => {
      // a frame that cannot be copied is skipped; the next one is tried
    })
    .finally(() => relay.gate.done());
}

// ---- start and stop ----

function showCameraRunning(running) {
  ui.composite.hidden = !running;
  ui.toggle.textContent = running ? "Stop Camera" : "Start Camera";
  ui.toggle.classList.toggle("is-active", running);
  ui.toggle.setAttribute("aria-pressed", String(running));
}

async function openCamera() {
  if (!navigator.mediaDevices?.getUserMedia) {
    setCameraStatus(CAMERA_TEXTS.unavailable);
    return false;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      video: { width: { ideal: 1280 }, height: { ideal: 720 } },
      audio: false,
    });
  } catch (error) {
    setCameraStatus(cameraErrorText(error, cameraBlockedText(navigator.userAgent)));
    return false;
  }
  state.cameraStream = stream;
  ui.preview.srcObject = stream;
  try {
    await ui.preview.play();
  } catch {
    // a muted camera preview plays on its own once frames arrive
  }
  showCameraRunning(true);
  updateCameraOverlay();
  restartLoop();
  setCameraStatus(cameraReadyText(state.cameraBackground));
  announceCamera();
  return true;
}

// true when the camera runs (it may already have been running).
export function startCamera() {
  if (state.cameraStream) return Promise.resolve(true);
  if (!cameraStarting) {
    cameraStarting = openCamera().finally(() => {
      cameraStarting = null;
    });
  }
  return cameraStarting;
}

export function stopCamera() {
  if (state.recording) {
    setCameraStatus(CAMERA_TEXTS.stopWhileRecording);
    return false;
  }
  cancelAnimationFrame(state.cameraFrame);
  state.cameraFrame = 0;
  state.cameraSegmenterBusy = false;
  for (const track of state.cameraStream?.getTracks?.() ?? []) track.stop();
  state.cameraStream = null;
  ui.preview.srcObject = null;
  ui.preview.hidden = true;
  showCameraRunning(false);
  setCameraStatus(CAMERA_TEXTS.off);
  announceCamera();
  return true;
}

// ---- background choice and custom image ----

function setBackground(mode) {
  state.cameraBackground = isBackgroundChoice(mode) ? mode : DEFAULT_BACKGROUND;
  if (ui.background.value !== state.cameraBackground) ui.background.value = state.cameraBackground;
  const change = backgroundChange(state.cameraBackground, {
    hasImage: Boolean(state.cameraBackgroundImage),
    cameraRunning: Boolean(state.cameraStream),
  });
  if (change.clearFailure) state.cameraSegmentationFailed = false;
  setCameraStatus(change.status);
  if (change.openChooser) ui.file.click();
}

function decodeImage(url) {
  const image = new Image();
  image.src = url;
  return image.decode().then(() => image);
}

// true when file became the custom background.
export async function loadCameraBackgroundImage(file) {
  if (!file) return false;
  const problem = backgroundImageProblem(file);
  if (problem) {
    setCameraStatus(problem);
    return false;
  }
  const url = URL.createObjectURL(file);
  let image;
  try {
    image = await decodeImage(url);
  } catch {
    URL.revokeObjectURL(url);
    setCameraStatus(CAMERA_TEXTS.imageFailed);
    return false;
  }
  if (state.cameraBackgroundImageUrl) URL.revokeObjectURL(state.cameraBackgroundImageUrl);
  state.cameraBackgroundImage = image;
  state.cameraBackgroundImageUrl = url;
  state.cameraBackground = "custom-image";
  ui.background.value = "custom-image";
  state.cameraSegmentationFailed = false;
  setCameraStatus(customBackgroundText(file.name));
  return true;
}

// ---- overlay placement ----

// Places the composite in the main window by the "Position" and "Size" choices (the
// recording's camera layer follows the same choices).
export function updateCameraOverlay() {
  if (!ui.composite) return;
  const position = document.getElementById("camera-position")?.value;
  const size = document.getElementById("camera-size")?.value;
  const wanted = cameraOverlayClasses(position, size);
  for (const name of [...ui.composite.classList]) {
    if (name.startsWith("camera-composite--") && !wanted.includes(name)) {
      ui.composite.classList.remove(name);
    }
  }
  ui.composite.classList.add(...wanted);
}

// ---- the page ----

function addStyles() {
  if (document.querySelector("link[data-camera]")) return;
  document.head.append(
    el("link", { rel: "stylesheet", href: "/src/camera/camera.css", dataset: { camera: "1" } }),
  );
}

function build() {
  ui.toggle = el("button", {
    type: "button",
    id: "camera-toggle",
    className: "camera-toggle",
    textContent: "Start Camera",
  });
  ui.toggle.setAttribute("aria-pressed", "false");
  ui.background = el(
    "select",
    { id: "camera-background" },
    BACKGROUND_CHOICES.map(([value, label]) =>
      el("option", { value, textContent: label, selected: value === DEFAULT_BACKGROUND }),
    ),
  );
  ui.file = el("input", {
    type: "file",
    id: "camera-background-file",
    accept: "image/*",
    hidden: true,
  });
  document
    .getElementById("recording-controls")
    ?.append(
      el("div", { className: "camera-controls" }, [
        ui.toggle,
        el("label", { className: "rec-field" }, ["Background ", ui.background]),
        ui.file,
      ]),
    );
  ui.preview = el("video", { id: "camera-preview", muted: true, playsInline: true, hidden: true });
  ui.preview.muted = true;
  ui.composite = el("canvas", {
    id: "camera-composite",
    className: "camera-composite",
    width: COMPOSITE_WIDTH,
    height: COMPOSITE_HEIGHT,
    hidden: true,
  });
  ui.composite.setAttribute("aria-label", "Presenter camera");
  const host = document.getElementById("teleprompter") ?? document.body;
  host.append(ui.preview, ui.composite);
  updateCameraOverlay();
}

function bind() {
  addStyles();
  build();
  openRelay();
  ui.toggle.addEventListener("click", () => {
    if (state.cameraStream) stopCamera();
    else startCamera();
  });
  ui.background.addEventListener("change", () => setBackground(ui.background.value));
  ui.file.addEventListener("change", () => {
    const file = ui.file.files?.[0];
    ui.file.value = "";
    loadCameraBackgroundImage(file);
  });
  for (const id of ["camera-position", "camera-size"]) {
    document.getElementById(id)?.addEventListener("change", updateCameraOverlay);
  }
  Object.assign(app.actions, {
    startCamera,
    stopCamera,
    cameraCompositeCanvas: () => ui.composite,
    cameraBubbleListening: () => relay.gate.listening(performance.now()),
    cameraPreviewVideo: () => ui.preview,
  });
}

registerFeature({ bind });
