// The product window of a tour: its controls and the capture itself. The window is
// shared through the webview's screen sharing; where that yields a whole screen (no
// system picker), LumiVane lists the desktop's windows in its own picker
// (window-picker.js), cuts the chosen window out of the shared screen and follows it as
// it moves. The capture-area editor (capture-area.js) crops either source. The rules
// live in capture-logic.js; the compositor (recording.js) draws the product video
// through productVideo() and productCrop().
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import {
  CAPTURE_ENDED,
  CAPTURE_UNAVAILABLE,
  DEFAULT_LABEL,
  PICKER_ALREADY_OPEN,
  PICKER_CANCELLED,
  captureAreaControl,
  captureCropForMode,
  chooserControl,
  displayMediaRequests,
  productCaptureErrorText,
  readyStatus,
  screenCrop,
  sidecarCaptureAreaControl,
  sidecarChooserControl,
  windowLabel,
  windowRegion,
} from "./capture-logic.js";
import { el } from "../shared/stage-ui.js";
import {
  buildCaptureAreaEditor,
  openCaptureAreaDialog,
  openCaptureAreaFromSidecar,
} from "./capture-area.js";
import { buildWindowPicker, chooseDesktopWindow } from "./window-picker.js";

const FOLLOW_MS = 150; // how often a chosen desktop window's frame is read
const CANCELLED = Symbol("cancelled");

const ui = {};
const rt = {
  platform: null, // { ownPicker, captureBlocked } once asked
  followTimer: 0,
};

// ---- status lines ----

function setTourStatus(text) {
  app.actions.setTourStatus(text);
}

function setRecordingStatus(text) {
  const line = document.getElementById("recording-status");
  if (line) line.textContent = text;
  app.setStatus(text);
}

function notice(text, ms) {
  app.actions.showSidecarNotice(text, ms);
}

// ---- the platform ----

async function capturePlatform() {
  if (rt.platform) return rt.platform;
  let platform = { ownPicker: false, captureBlocked: null };
  if (hasBridge()) {
    try {
      platform = { ...platform, ...(await invokeCommand("product_capture_platform")) };
    } catch {
      // an older backend: the webview's own picker
    }
  }
  rt.platform = platform;
  return platform;
}

// ---- the product capture ----

export function productCaptureReady() {
  const track = state.productCaptureStream?.getVideoTracks?.()[0];
  const video = state.productCaptureVideo;
  return Boolean(track && track.readyState === "live" && video && video.readyState >= 2);
}

// What the compositor draws: the product video, or null when there is nothing to show
// (no capture, or a chosen desktop window that is not on the screen now).
function productVideo() {
  if (!productCaptureReady()) return null;
  if (state.productWindow && !screenCrop(state.productWindowRegion, null)) return null;
  return state.productCaptureVideo;
}

// The part of the product video to draw for a capture area of the product window.
function productCrop(crop) {
  return state.productWindow ? screenCrop(state.productWindowRegion, crop) : crop;
}

function stopFollowing() {
  clearTimeout(rt.followTimer);
  rt.followTimer = 0;
}

// A window cut out of a shared screen is read again and again: its frame moves the
// cut, and a closed window ends the share like a stopped track.
function followWindow(stream, windowId) {
  stopFollowing();
  const tick = async () => {
    if (state.productCaptureStream !== stream) return;
    let frame;
    try {
      frame = await invokeCommand("product_window_frame", { windowId });
    } catch {
      frame = undefined; // a failed read keeps the last frame
    }
    if (state.productCaptureStream !== stream) return;
    if (frame === null) {
      stopProductCapture(CAPTURE_ENDED);
      return;
    }
    if (frame) state.productWindowRegion = windowRegion(frame);
    rt.followTimer = setTimeout(tick, FOLLOW_MS);
  };
  rt.followTimer = setTimeout(tick, FOLLOW_MS);
}

export function stopProductCapture(message) {
  stopFollowing();
  for (const track of state.productCaptureStream?.getTracks?.() ?? []) track.stop();
  if (state.productCaptureVideo) state.productCaptureVideo.srcObject = null;
  state.productCaptureStream = null;
  state.productCaptureVideo = null;
  state.productCaptureLabel = "";
  state.productWindow = null;
  state.productWindowRegion = null;
  if (ui.chooser) ui.chooser.textContent = "Choose Window";
  updateProductCaptureControls();
  updateCaptureAreaControls();
  if (message) setRecordingStatus(message);
}

async function requestDisplay(basic) {
  const requests = displayMediaRequests({ basic });
  let lastError;
  for (const request of requests) {
    try {
      return await navigator.mediaDevices.getDisplayMedia(request);
    } catch (error) {
      lastError = error;
    }
  }
  throw lastError;
}

export async function startProductCapture({
  skipNativePrep = false,
  preferBasicPicker = false,
} = {}) {
  if (state.productCaptureStarting) {
    setTourStatus(PICKER_ALREADY_OPEN);
    return false;
  }
  if (typeof navigator.mediaDevices?.getDisplayMedia !== "function") {
    setTourStatus(CAPTURE_UNAVAILABLE);
    return false;
  }
  state.productCaptureStarting = true;
  updateProductCaptureControls();
  setTourStatus("Opening product window picker...");
  notice("Opening window picker...", 1800);
  const prep = !skipNativePrep && hasBridge();
  const platform = await capturePlatform();
  try {
    if (prep) await invokeCommand("prepare_product_capture_picker");
    setTourStatus(
      "Choose one product window to share. If the picker is already open, cancel it before trying again.",
    );
    const chosen = platform.ownPicker ? await chooseDesktopWindow() : null;
    if (platform.ownPicker && !chosen) throw CANCELLED;
    const stream = await requestDisplay(preferBasicPicker);
    const track = stream.getVideoTracks()[0];
    // A webview that shared one window by itself needs no cut.
    const surface = track?.getSettings?.().displaySurface;
    const cut = Boolean(chosen) && surface !== "window" && surface !== "browser";
    let frame = null;
    if (cut) {
      frame = await invokeCommand("product_window_frame", { windowId: chosen.windowId }).catch(
        () => undefined,
      );
      if (frame === null) {
        for (const t of stream.getTracks()) t.stop();
        throw new Error(`the window "${chosen.label}" has closed`);
      }
    }
    stopProductCapture();
    state.productCaptureStream = stream;
    state.captureCrops.tour = null;
    state.productCaptureLabel = cut ? windowLabel(chosen) : track?.label || DEFAULT_LABEL;
    state.productWindow = cut ? chosen : null;
    state.productWindowRegion = cut && frame ? windowRegion(frame) : null;
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    state.productCaptureVideo = video;
    track?.addEventListener("ended", () => {
      if (state.productCaptureStream === stream) stopProductCapture(CAPTURE_ENDED);
    });
    if (cut) followWindow(stream, chosen.windowId);
    await video.play().catch(() => {});
    const guided = Boolean(state.guidedRecording);
    setTourStatus(readyStatus(state.productCaptureLabel, guided));
    if (guided) notice("Window shared. Start Tour when ready.", 7600);
    return true;
  } catch (error) {
    setTourStatus(
      error === CANCELLED
        ? PICKER_CANCELLED
        : productCaptureErrorText(error, platform.captureBlocked),
    );
    return false;
  } finally {
    state.productCaptureStarting = false;
    if (prep) await invokeCommand("finish_product_capture_picker").catch(() => {});
    updateProductCaptureControls();
    updateCaptureAreaControls();
  }
}

async function startProductCaptureFromSidecar() {
  return startProductCapture({ skipNativePrep: true, preferBasicPicker: true });
}

// ---- controls ----

function updateProductCaptureControls() {
  const flags = {
    starting: state.productCaptureStarting,
    ready: productCaptureReady(),
    recording: state.recording,
  };
  if (ui.chooser) {
    const c = chooserControl(flags);
    ui.chooser.textContent = c.label;
    ui.chooser.disabled = c.disabled;
  }
  if (ui.sidecarChooser) {
    const c = sidecarChooserControl(flags);
    ui.sidecarChooser.disabled = c.disabled;
    ui.sidecarChooser.textContent = c.tooltip;
    ui.sidecarChooser.dataset.tooltip = c.tooltip;
    ui.sidecarChooser.title = c.title;
  }
}

function updateCaptureAreaControls() {
  const busy = { recording: state.recording, saving: state.recordingUiState === "saving" };
  if (ui.areaButton) {
    const c = captureAreaControl({
      ...busy,
      hasCrop: Boolean(captureCropForMode(state.captureCrops, state.stageMode)),
    });
    ui.areaButton.textContent = c.label;
    ui.areaButton.disabled = c.disabled;
    ui.areaButton.title = c.title;
  }
  if (ui.sidecarArea) {
    const c = sidecarCaptureAreaControl({
      ...busy,
      hasCrop: Boolean(captureCropForMode(state.captureCrops, "tour")),
      ready: productCaptureReady(),
    });
    ui.sidecarArea.disabled = c.disabled;
    ui.sidecarArea.textContent = c.tooltip;
    ui.sidecarArea.dataset.tooltip = c.tooltip;
    ui.sidecarArea.title = c.title;
    ui.sidecarArea.setAttribute("aria-label", c.aria);
  }
}

// ---- wiring ----

function addStyles() {
  if (document.querySelector("link[data-capture]")) return;
  document.head.append(
    el("link", { rel: "stylesheet", href: "/src/tour/capture.css", dataset: { capture: "1" } }),
  );
}

function bind() {
  addStyles();
  const tourSource = document.getElementById("tour-source");
  if (tourSource) tourSource.dataset.tourOnly = "";
  ui.chooser = el("button", {
    type: "button",
    id: "choose-product-window",
    textContent: "Choose Window",
  });
  ui.chooser.addEventListener("click", () => startProductCapture());
  tourSource?.append(ui.chooser);
  ui.areaButton = el("button", {
    type: "button",
    id: "capture-area-button",
    textContent: "Capture Area",
  });
  ui.areaButton.addEventListener("click", () => openCaptureAreaDialog(state.stageMode));
  document.getElementById("recording-controls")?.append(ui.areaButton);

  const sidecar = document.getElementById("sidecar-ribbon");
  ui.sidecarChooser = el("button", { type: "button", id: "sidecar-choose-window" });
  // The picker opens on the press; the click that follows is swallowed.
  ui.sidecarChooser.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || ui.sidecarChooser.disabled) return;
    event.preventDefault();
    notice("Opening picker...", 1600);
    startProductCaptureFromSidecar();
  });
  ui.sidecarChooser.addEventListener("click", (event) => {
    event.preventDefault();
    event.stopPropagation();
  });
  ui.sidecarArea = el("button", { type: "button", id: "sidecar-capture-area" });
  ui.sidecarArea.addEventListener("click", () => openCaptureAreaFromSidecar());
  sidecar?.append(ui.sidecarChooser, ui.sidecarArea);

  buildWindowPicker();
  buildCaptureAreaEditor({
    productCaptureReady,
    productVideo,
    productCrop,
    startProductCapture,
    updateCaptureAreaControls,
    setTourStatus,
    setRecordingStatus,
    notice,
  });
  Object.assign(app.actions, {
    startProductCapture,
    chooseProductWindow: (options) => startProductCapture(options),
    startProductCaptureFromSidecar,
    stopProductCapture,
    productCaptureReady,
    productVideo,
    productCrop,
    openCaptureAreaDialog,
    openCaptureAreaFromSidecar,
    updateProductCaptureControls,
    updateCaptureAreaControls,
  });
}

registerFeature({
  bind,
  start: () => {
    capturePlatform();
    updateProductCaptureControls();
    updateCaptureAreaControls();
  },
  render: () => {
    updateProductCaptureControls();
    updateCaptureAreaControls();
  },
});
