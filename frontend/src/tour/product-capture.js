// The product window of a tour and the capture areas. The window is shared through
// the webview's screen sharing; where that yields a whole screen (no system picker),
// LumiVane lists the desktop's windows in its own picker, cuts the chosen window out of
// the shared screen and follows it as it moves. The capture-area editor crops either
// source. The rules live in capture-logic.js; the compositor (recording.js) draws the
// product video through productVideo() and productCrop().
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { previewSource } from "../prompt/deck-import.js";
import {
  CAPTURE_ENDED,
  CAPTURE_UNAVAILABLE,
  DEFAULT_LABEL,
  FULL_FRAME,
  PICKER_ALREADY_OPEN,
  PICKER_CANCELLED,
  applyDraft,
  captureAreaControl,
  captureCropForMode,
  chooserControl,
  containedMediaRect,
  displayMediaRequests,
  dragTo,
  editorTexts,
  pickerEntries,
  pointToFraction,
  productCaptureErrorText,
  readyStatus,
  screenCrop,
  selectionPixels,
  sidecarCaptureAreaControl,
  sidecarChooserControl,
  startDrag,
  windowLabel,
  windowRegion,
} from "./capture-logic.js";
import { el } from "../shared/stage-ui.js";

const FOLLOW_MS = 150; // how often a chosen desktop window's frame is read
const HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
const CANCELLED = Symbol("cancelled");

const ui = {};
const rt = {
  platform: null, // { ownPicker, captureBlocked } once asked
  followTimer: 0,
  pickerDone: null, // resolves the open window picker
  previewLoop: 0,
  previewImage: null, // the stage image shown in the editor
  previewStill: null, // a still of the product window, when the full view would cover it
  closedByEditor: false, // the next "close" event is the editor's own
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// ---- LumiVane's own window picker ----

function buildPicker() {
  ui.picker = el("dialog", {
    id: "product-window-picker",
    className: "dialog capture-picker",
    "aria-label": "Choose a product window",
  });
  ui.pickerList = el("ul", { id: "product-window-list", className: "capture-picker__list" });
  ui.pickerNote = el("p", { id: "product-window-note", className: "tp-status" });
  const refresh = el("button", {
    type: "button",
    id: "product-window-refresh",
    textContent: "Refresh",
  });
  const cancel = el("button", {
    type: "button",
    id: "product-window-cancel",
    textContent: "Cancel",
  });
  ui.picker.append(
    el("header", { className: "dialog__head" }, [
      el("h2", { textContent: "Choose a product window" }),
    ]),
    el("div", { className: "dialog__body" }, [
      el("p", {
        className: "tp-status",
        textContent:
          "LumiVane records the chosen application window from the screen: keep it in view and uncovered while recording.",
      }),
      ui.pickerList,
      ui.pickerNote,
      el("div", { className: "capture-area__actions" }, [refresh, cancel]),
    ]),
  );
  refresh.addEventListener("click", () => fillPicker());
  cancel.addEventListener("click", () => finishPicker(null));
  ui.picker.addEventListener("close", () => finishPicker(null));
  document.body.append(ui.picker);
}

function finishPicker(choice) {
  const done = rt.pickerDone;
  rt.pickerDone = null;
  if (ui.picker.open) ui.picker.close();
  done?.(choice);
}

async function fillPicker() {
  ui.pickerList.replaceChildren();
  ui.pickerNote.textContent = "Looking for windows...";
  let entries = [];
  try {
    entries = pickerEntries(await invokeCommand("list_product_windows"));
  } catch (error) {
    ui.pickerNote.textContent = `Could not list the desktop's windows: ${error}`;
    return;
  }
  ui.pickerNote.textContent = entries.length
    ? ""
    : "No application windows are open. Open the product window, then Refresh.";
  for (const entry of entries) {
    const button = el(
      "button",
      {
        type: "button",
        className: "capture-picker__window",
        dataset: { windowId: String(entry.windowId) },
      },
      [
        el("span", { className: "capture-picker__title", textContent: entry.title }),
        el("span", { className: "capture-picker__app", textContent: entry.appName }),
      ],
    );
    button.addEventListener("click", () => finishPicker(entry));
    ui.pickerList.append(el("li", {}, [button]));
  }
}

// Lets the user choose one of the desktop's windows; null when the picker is
// cancelled. A docked ribbon is too narrow for the list: the full view shows while it
// is open.
async function chooseDesktopWindow() {
  const docked = state.sidecarDocked;
  const side = state.sidecarSide || "right";
  if (docked && app.actions.restoreFullView) {
    await app.actions.restoreFullView();
    await sleep(180);
  }
  try {
    const chosen = new Promise((resolve) => {
      rt.pickerDone = resolve;
    });
    ui.picker.showModal();
    await fillPicker();
    return await chosen;
  } finally {
    if (docked && app.actions.dockSidecar) await app.actions.dockSidecar(side);
  }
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

// ---- the capture-area editor ----

function buildEditor() {
  ui.dialog = document.getElementById("capture-area-dialog");
  const body = document.getElementById("capture-area-body");
  if (!ui.dialog || !body) return;
  ui.dialogTitle = ui.dialog.querySelector("h2");
  ui.help = el("p", { id: "capture-area-help", className: "tp-status" });
  ui.preview = el("div", { id: "capture-area-preview", className: "capture-area__preview" });
  ui.previewCanvas = el("canvas", { id: "capture-area-canvas", className: "capture-area__media" });
  ui.selection = el("div", { id: "capture-area-selection", className: "capture-area__selection" });
  for (const handle of HANDLES) {
    ui.selection.append(
      el("span", {
        className: `capture-area__handle capture-area__handle--${handle}`,
        dataset: { handle },
      }),
    );
  }
  ui.preview.append(ui.previewCanvas, ui.selection);
  const button = (id, text, onClick) => {
    const node = el("button", { type: "button", id, textContent: text });
    node.addEventListener("click", onClick);
    return node;
  };
  body.append(
    ui.help,
    ui.preview,
    el("div", { className: "capture-area__actions" }, [
      button("capture-area-full", "Full Frame", resetCaptureArea),
      button("capture-area-cancel", "Cancel", () =>
        closeCaptureAreaAndReturn("Capture area unchanged."),
      ),
      button("capture-area-apply", "Use Area", applyCaptureArea),
    ]),
  );
  ui.preview.addEventListener("pointerdown", onPointerDown);
  ui.preview.addEventListener("pointermove", onPointerMove);
  ui.preview.addEventListener("pointerup", endDrag);
  ui.preview.addEventListener("pointercancel", endDrag);
  // A click on the backdrop (the dialog element itself, outside its box) closes it.
  ui.dialog.addEventListener("click", (event) => {
    if (event.target === ui.dialog) closeCaptureAreaAndReturn("Capture area unchanged.");
  });
  // Every other way out (the × button, Escape) closes without a change.
  // (The event comes a task after the close, so the editor's own closes mark it.)
  ui.dialog.addEventListener("close", () => {
    if (rt.closedByEditor) rt.closedByEditor = false;
    else afterEditorClosed("Capture area unchanged.");
  });
  window.addEventListener("resize", () => {
    if (ui.dialog.open) renderSelection();
  });
}

// The size of the editor's source in its own pixels: the product window (cut out of
// the shared screen where it is one) or the stage's page image.
function paintPreview() {
  const canvas = ui.previewCanvas;
  const ctx = canvas.getContext("2d");
  let image;
  let sx = 0;
  let sy = 0;
  let sw;
  let sh;
  if (state.captureAreaMode === "tour" && rt.previewStill) {
    image = rt.previewStill;
    sw = image.width;
    sh = image.height;
  } else if (state.captureAreaMode === "tour") {
    image = productVideo();
    if (!image || !image.videoWidth) return false;
    const crop = productCrop(null) ?? FULL_FRAME;
    sx = Math.round(crop.x * image.videoWidth);
    sy = Math.round(crop.y * image.videoHeight);
    sw = Math.max(1, Math.round(crop.width * image.videoWidth));
    sh = Math.max(1, Math.round(crop.height * image.videoHeight));
  } else {
    image = rt.previewImage;
    if (!image || !image.naturalWidth) return false;
    sw = image.naturalWidth;
    sh = image.naturalHeight;
  }
  const resized = canvas.width !== sw || canvas.height !== sh;
  if (resized) {
    canvas.width = sw;
    canvas.height = sh;
  }
  ctx.drawImage(image, sx, sy, sw, sh, 0, 0, sw, sh);
  if (resized) renderSelection();
  return true;
}

// The product window as it is now, on a canvas of its own.
function productStill() {
  const video = productVideo();
  if (!video || !video.videoWidth) return null;
  const crop = productCrop(null) ?? FULL_FRAME;
  const sx = Math.round(crop.x * video.videoWidth);
  const sy = Math.round(crop.y * video.videoHeight);
  const still = document.createElement("canvas");
  still.width = Math.max(1, Math.round(crop.width * video.videoWidth));
  still.height = Math.max(1, Math.round(crop.height * video.videoHeight));
  still
    .getContext("2d")
    .drawImage(video, sx, sy, still.width, still.height, 0, 0, still.width, still.height);
  return still;
}

function previewLoop() {
  if (!ui.dialog?.open) {
    rt.previewLoop = 0;
    return;
  }
  paintPreview();
  rt.previewLoop = requestAnimationFrame(previewLoop);
}

function mediaRect() {
  const box = ui.preview.getBoundingClientRect();
  return containedMediaRect(
    { width: box.width, height: box.height },
    { width: ui.previewCanvas.width, height: ui.previewCanvas.height },
  );
}

function renderSelection() {
  const draft = state.captureAreaDraft;
  if (!draft || !ui.selection) return;
  const px = selectionPixels(draft, mediaRect());
  Object.assign(ui.selection.style, {
    left: `${px.left}px`,
    top: `${px.top}px`,
    width: `${px.width}px`,
    height: `${px.height}px`,
  });
}

function eventPoint(event) {
  const box = ui.preview.getBoundingClientRect();
  return pointToFraction({ x: event.clientX - box.left, y: event.clientY - box.top }, mediaRect());
}

function onPointerDown(event) {
  if (event.button !== 0 || !state.captureAreaDraft) return;
  const handle = event.target?.dataset?.handle ?? "";
  const on = handle ? "handle" : ui.selection.contains(event.target) ? "selection" : "backdrop";
  const { drag, draft } = startDrag(on, handle, eventPoint(event), state.captureAreaDraft);
  state.captureAreaDrag = drag;
  state.captureAreaDraft = draft;
  ui.preview.setPointerCapture?.(event.pointerId);
  event.preventDefault();
  renderSelection();
}

function onPointerMove(event) {
  if (!state.captureAreaDrag) return;
  state.captureAreaDraft = dragTo(state.captureAreaDrag, eventPoint(event));
  renderSelection();
}

function endDrag(event) {
  if (!state.captureAreaDrag) return;
  state.captureAreaDrag = null;
  ui.preview.releasePointerCapture?.(event.pointerId);
}

async function loadStageImage() {
  const src = previewSource(state);
  if (!src) return null;
  const image = new Image();
  image.crossOrigin = "anonymous";
  image.src = src;
  try {
    await image.decode();
  } catch {
    // no size: reported below
  }
  return image;
}

export async function openCaptureAreaDialog(mode) {
  const tour = mode === "tour";
  const status = tour ? setTourStatus : setRecordingStatus;
  if (state.recording) {
    status("Stop the current recording before changing the capture area.");
    return false;
  }
  if (!ui.dialog) return false;
  if (tour && !productCaptureReady()) {
    if (!(await startProductCapture())) return false;
  }
  if (tour ? !productCaptureReady() : !previewSource(state)) {
    status(
      tour
        ? "Choose a product window before setting the capture area."
        : "Load a PDF deck before setting the Prompt Stage capture area.",
    );
    return false;
  }
  state.captureAreaMode = tour ? "tour" : "stage";
  state.captureAreaDraft = { ...(captureCropForMode(state.captureCrops, mode) ?? FULL_FRAME) };
  state.captureAreaDrag = null;
  rt.previewImage = tour ? null : await loadStageImage();
  const texts = editorTexts(state.captureAreaMode);
  if (!paintPreview()) {
    status(texts.notReady);
    return false;
  }
  if (ui.dialogTitle) ui.dialogTitle.textContent = texts.title;
  ui.help.textContent = texts.help;
  if (!ui.dialog.open) ui.dialog.showModal();
  requestAnimationFrame(() => {
    renderSelection();
    if (tour && !rt.previewStill && !rt.previewLoop)
      rt.previewLoop = requestAnimationFrame(previewLoop);
  });
  return true;
}

async function openCaptureAreaFromSidecar() {
  const side = state.sidecarSide || "right";
  state.captureAreaReturnSidecarSide = side;
  notice("Opening full view to set capture area...", 3200);
  // A window cut out of the shared screen would show LumiVane's full view over it: the
  // editor shows it as it was while LumiVane was docked.
  rt.previewStill = state.productWindow ? productStill() : null;
  await app.actions.restoreFullView();
  await sleep(180);
  const opened = await openCaptureAreaDialog("tour");
  if (!opened) {
    rt.previewStill = null;
    state.captureAreaReturnSidecarSide = "";
    await app.actions.dockSidecar(side);
  }
  return opened;
}

function resetCaptureArea() {
  state.captureAreaDraft = { ...FULL_FRAME };
  renderSelection();
}

function applyCaptureArea() {
  const mode = state.captureAreaMode;
  const { crop, message } = applyDraft(state.captureAreaDraft, mode);
  state.captureCrops[mode] = crop;
  closeCaptureAreaAndReturn(message);
}

// Closes the editor (without a change unless Use Area stored one), docks back when it
// was opened from the sidecar, and shows the message.
function closeCaptureAreaAndReturn(message) {
  if (ui.dialog?.open) {
    rt.closedByEditor = true;
    ui.dialog.close();
  }
  afterEditorClosed(message);
}

async function afterEditorClosed(message) {
  cancelAnimationFrame(rt.previewLoop);
  rt.previewLoop = 0;
  rt.previewStill = null;
  state.captureAreaDrag = null;
  const side = state.captureAreaReturnSidecarSide;
  state.captureAreaReturnSidecarSide = "";
  const tour = state.captureAreaMode === "tour";
  updateCaptureAreaControls();
  if (side) await app.actions.dockSidecar(side);
  if (!message) return;
  if (tour) {
    setTourStatus(message);
    notice(message, 5200);
  } else {
    setRecordingStatus(message);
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

  buildPicker();
  buildEditor();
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
