// The camera's picture and its segmentation model, each at its own pace. The picture is
// composed for every camera frame (on animation frames while the page shows, and on the
// take's own frame clock while a take records): the person, through the model's latest
// refined matte, over the chosen background. The model runs in a worker of its own
// (segmenter.js): it takes one camera frame at a time, cut and scaled to the composite's
// size, whenever it is free, and its refined matte becomes the next one drawn; a slow
// model (it runs on software WebGL here) then makes the person's outline lag, never the
// picture, and never holds the page. Without a model, or with the plain camera chosen,
// the raw camera is drawn. The backgrounds live in camera-backgrounds.js, the rate
// counters in camera-pace.js.
import { state } from "../shared/app.js";
import {
  coverSourceRect,
  drawImageCover,
  drawProfessionalBackground,
  needsSegmentation,
} from "./camera-backgrounds.js";
import { countFrame, createRateMeter, latestRate, markMeter, rateSince } from "./camera-pace.js";
import { ensureCameraSegmenter, errorText } from "./segmenter.js";

// The camera's video, the composite canvas, what is told of each composed frame and
// where messages go (setUpCameraCompositor).
const view = { preview: null, composite: null, composed: () => {}, report: () => {} };
let compositeContext = null;
// The drawn background, kept until the choice, the image or the size changes.
const backdrop = { canvas: null, key: "" };
// The latest refined matte (an ImageBitmap of the composite's size): whether there is
// one, and its count, so a page with nothing new does not compose again. `run` changes
// whenever the camera stops, so that an answer to a frame of an earlier run is dropped.
const matte = { bitmap: null, ready: false, version: 0, run: 0 };
// The camera's frames (counted as the video presents them, where the engine says),
// the frames composed, and the model's answers.
const pace = {
  camera: createRateMeter(),
  composed: createRateMeter(),
  model: createRateMeter(),
  cameraFrame: 0, // camera frames presented so far
  drawn: { cameraFrame: -1, matte: -1, backdrop: "" }, // what the composite last showed
  watching: null, // the video whose frames are counted
};

export function setUpCameraCompositor({ preview, composite, composed, report }) {
  Object.assign(view, { preview, composite, composed, report });
}

function composite() {
  if (!compositeContext) compositeContext = view.composite.getContext("2d");
  return compositeContext;
}

// The background of the current choice as a canvas of W × H (drawn again only when
// something it depends on changed).
function backdropKey(width, height) {
  return `${state.cameraBackground}|${state.cameraBackgroundImageUrl}|${width}x${height}`;
}

function backgroundCanvas(width, height) {
  const image = state.cameraBackground === "custom-image" ? state.cameraBackgroundImage : null;
  const key = backdropKey(width, height);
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

function dropMatte() {
  matte.bitmap?.close();
  matte.bitmap = null;
  matte.ready = false;
}

// The model's answer for a frame becomes the latest matte; the picture is composed with
// it from the next camera frame on.
function takeMatte(run, answer) {
  state.cameraSegmenterBusy = false;
  const wanted =
    run === matte.run &&
    state.cameraStream &&
    needsSegmentation(state.cameraBackground) &&
    !state.cameraSegmentationFailed;
  if (!wanted) {
    answer.matte.close();
    return;
  }
  matte.bitmap?.close();
  matte.bitmap = answer.matte;
  matte.ready = true;
  matte.version += 1;
  state.cameraModelMs = answer.ms;
  countFrame(pace.model, performance.now());
}

// The camera's current picture through the latest matte over the background.
function drawMattedCamera() {
  const W = view.composite.width;
  const H = view.composite.height;
  const ctx = composite();
  ctx.save();
  ctx.globalCompositeOperation = "source-over";
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(matte.bitmap, 0, 0, W, H);
  ctx.globalCompositeOperation = "source-in";
  drawImageCover(ctx, view.preview, 0, 0, W, H);
  // The background is drawn whole on its own canvas and then put behind the person
  // (drawn piece by piece behind it, its gradient would hide its own scene).
  ctx.globalCompositeOperation = "destination-over";
  ctx.drawImage(backgroundCanvas(W, H), 0, 0);
  ctx.restore();
  state.cameraFramesSegmented += 1;
  countFrame(pace.composed, performance.now());
  view.composed();
}

function drawRawCamera() {
  const ctx = composite();
  const W = view.composite.width;
  const H = view.composite.height;
  ctx.clearRect(0, 0, W, H);
  if (drawImageCover(ctx, view.preview, 0, 0, W, H)) {
    state.cameraFramesRaw += 1;
    countFrame(pace.composed, performance.now());
    view.composed();
  }
}

function segmentationFailed(run, error) {
  state.cameraSegmenterBusy = false;
  if (run !== matte.run) return;
  dropMatte();
  state.cameraSegmentationFailed = true;
  view.report(`Camera background failed: ${errorText(error)}`);
  if (state.cameraStream) drawRawCamera();
}

// Counts the camera's frames as the video presents them (where the engine can say).
function watchCameraFrames(video) {
  if (pace.watching === video || typeof video.requestVideoFrameCallback !== "function") return;
  pace.watching = video;
  const onFrame = () => {
    if (pace.watching !== video) return;
    pace.cameraFrame += 1;
    countFrame(pace.camera, performance.now());
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
}

// Hands the camera's current frame to the model when it is free (one frame in it at a
// time), cut and scaled as the composite shows it; the answer comes to takeMatte.
function feedModel(video) {
  if (state.cameraSegmenterBusy) return;
  state.cameraSegmenterBusy = true;
  const run = matte.run;
  const W = view.composite.width;
  const H = view.composite.height;
  const s = coverSourceRect(video.videoWidth, video.videoHeight, W, H);
  let sent;
  try {
    sent = createImageBitmap(video, s.x, s.y, s.width, s.height, {
      resizeWidth: W,
      resizeHeight: H,
    }).then((image) => state.cameraSegmenter.send({ image }));
  } catch (error) {
    sent = Promise.reject(error);
  }
  sent.then(
    (answer) => takeMatte(run, answer),
    (error) => segmentationFailed(run, error),
  );
}

// Composes the camera's current picture on the composite canvas and keeps the model fed.
// `always`: compose even when neither the camera frame nor the matte is new (the take's
// clock asks for every frame; a hidden page does not say when the camera's frames come).
// Answers whether the composite holds a camera picture.
export function composeCameraFrame({ always = true } = {}) {
  if (!state.cameraStream || !view.composite) return false;
  const video = view.preview;
  if (video.readyState < 2 || !video.videoWidth) return false;
  watchCameraFrames(video);
  if (!needsSegmentation(state.cameraBackground) || state.cameraSegmentationFailed) {
    if (matte.bitmap) dropMatte();
  } else if (!state.cameraSegmenterReady) {
    ensureCameraSegmenter(view.report);
    matte.ready = false;
  } else {
    feedModel(video);
  }
  const shown = {
    cameraFrame: pace.watching === video ? pace.cameraFrame : -1,
    matte: matte.ready ? matte.version : -1,
    backdrop: matte.ready ? backdropKey(view.composite.width, view.composite.height) : "",
  };
  const same =
    shown.cameraFrame >= 0 &&
    shown.cameraFrame === pace.drawn.cameraFrame &&
    shown.matte === pace.drawn.matte &&
    shown.backdrop === pace.drawn.backdrop;
  if (same && !always) return true;
  if (matte.ready) drawMattedCamera();
  else drawRawCamera();
  pace.drawn = shown;
  return true;
}

// One turn of the camera loop, on every animation frame while the camera runs: the
// picture is composed when there is something new to show. While a take with the camera
// records, its frame clock composes instead (compositor.js), at the take's rate.
export function renderCameraFrame() {
  state.cameraFrame = 0;
  if (!state.cameraStream) return;
  state.cameraFrame = requestAnimationFrame(renderCameraFrame);
  if (state.recording && state.recordingUsesPresenterVideo) return;
  composeCameraFrame({ always: false });
}

// The camera's rates now (frames a second over the latest whole second): the camera's
// own, the composed picture's and the model's; and the counts since `mark` (a take's
// start, from cameraPaceMark) as averages.
export function cameraPace(mark = null) {
  const now = performance.now();
  const out = {
    cameraFps: latestRate(pace.camera, now),
    composedFps: latestRate(pace.composed, now),
    modelFps: latestRate(pace.model, now),
    modelRunning: Boolean(state.cameraSegmenterReady && matte.ready),
  };
  if (mark) {
    out.since = {
      composedFps: rateSince(pace.composed, mark.composed, now),
      modelFps: rateSince(pace.model, mark.model, now),
      composedFrames: pace.composed.total - mark.composed.total,
      modelFrames: pace.model.total - mark.model.total,
    };
  }
  return out;
}

export function cameraPaceMark() {
  const now = performance.now();
  return { composed: markMeter(pace.composed, now), model: markMeter(pace.model, now) };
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
  matte.run += 1;
  dropMatte();
  pace.watching = null;
}
