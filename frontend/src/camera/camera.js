// The presenter camera of the main window: Start/Stop Camera, the "Background" choice
// and its custom image, and the floating overlay that shows the composed camera. The
// recording compositor paints the same composite canvas as its camera layer
// (actions.cameraCompositeCanvas).
//
// The per-frame loop that composes the person over the background is
// camera-compositor.js's, the segmentation model segmenter.js's, the frames sent to the
// camera bubble camera-bubble-relay.js's; the backgrounds and texts live in
// camera-backgrounds.js. This module owns the page objects.
import { app, registerFeature, state } from "../shared/app.js";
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
  isBackgroundChoice,
} from "./camera-backgrounds.js";
import {
  announceCamera,
  bubbleListening,
  openCameraRelay,
  relayFrame,
} from "./camera-bubble-relay.js";
import {
  cameraPace,
  cameraPaceMark,
  composeCameraFrame,
  restartCameraLoop,
  setUpCameraCompositor,
  stopCameraLoop,
} from "./camera-compositor.js";
import { el } from "../shared/stage-ui.js";

const COMPOSITE_WIDTH = 960;
const COMPOSITE_HEIGHT = 540;

const ui = {};
let cameraStarting = null;

// Camera messages go to the recording status line.
function setCameraStatus(text) {
  const line = document.getElementById("recording-status");
  if (line) line.textContent = text;
  app.setStatus(text);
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
  restartCameraLoop();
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
  stopCameraLoop();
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
  setUpCameraCompositor({
    preview: ui.preview,
    composite: ui.composite,
    composed: relayFrame,
    report: setCameraStatus,
  });
  openCameraRelay(ui.composite);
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
    cameraBubbleListening: bubbleListening,
    cameraPreviewVideo: () => ui.preview,
    composeCameraFrame,
    cameraPace,
    cameraPaceMark,
  });
}

registerFeature({ bind });
