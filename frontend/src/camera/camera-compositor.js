// The camera's per-frame loop: every animation frame while the camera runs, the camera
// image goes through the segmentation model (one frame in it at a time) and the person
// is composed over the chosen background on the composite canvas; without a model, or
// with the plain camera chosen, the raw camera is drawn instead. The matte passes live
// in camera-matte.js, the backgrounds in camera-backgrounds.js.
import { state } from "../shared/app.js";
import { createMatteWork, refineMattePixels } from "./camera-matte.js";
import {
  drawImageCover,
  drawProfessionalBackground,
  needsSegmentation,
} from "./camera-backgrounds.js";
import { ensureCameraSegmenter, errorText } from "./segmenter.js";

// The camera's video, the composite canvas, what is told of each composed frame and
// where messages go (setUpCameraCompositor).
const view = { preview: null, composite: null, composed: () => {}, report: () => {} };
const matteWork = createMatteWork();
let maskContext = null;
let compositeContext = null;
// The drawn background, kept until the choice, the image or the size changes.
const backdrop = { canvas: null, key: "" };

export function setUpCameraCompositor({ preview, composite, composed, report }) {
  Object.assign(view, { preview, composite, composed, report });
}

function composite() {
  if (!compositeContext) compositeContext = view.composite.getContext("2d");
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
    if (!state.cameraStream || !view.composite) return;
    if (!needsSegmentation(state.cameraBackground) || state.cameraSegmentationFailed) return;
    const W = view.composite.width;
    const H = view.composite.height;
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
    view.composed();
  } finally {
    state.cameraSegmenterBusy = false;
  }
}

function drawRawCamera() {
  const ctx = composite();
  const W = view.composite.width;
  const H = view.composite.height;
  ctx.clearRect(0, 0, W, H);
  if (drawImageCover(ctx, view.preview, 0, 0, W, H)) {
    state.cameraFramesRaw += 1;
    view.composed();
  }
}

function segmentationFailed(error) {
  state.cameraSegmenterBusy = false;
  state.cameraSegmentationFailed = true;
  view.report(`Camera background failed: ${errorText(error)}`);
  if (state.cameraStream) drawRawCamera();
}

// One turn of the camera loop, on every animation frame while the camera runs.
export function renderCameraFrame() {
  state.cameraFrame = 0;
  if (!state.cameraStream) return;
  state.cameraFrame = requestAnimationFrame(renderCameraFrame);
  const video = view.preview;
  if (video.readyState < 2 || !video.videoWidth) return;
  if (!needsSegmentation(state.cameraBackground) || state.cameraSegmentationFailed) {
    drawRawCamera();
    return;
  }
  if (!state.cameraSegmenterReady) {
    ensureCameraSegmenter(drawSegmentedCamera, view.report);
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

export function restartCameraLoop() {
  cancelAnimationFrame(state.cameraFrame);
  state.cameraFrame = requestAnimationFrame(renderCameraFrame);
}

// Ends the loop (the camera stopped).
export function stopCameraLoop() {
  cancelAnimationFrame(state.cameraFrame);
  state.cameraFrame = 0;
  state.cameraSegmenterBusy = false;
}
