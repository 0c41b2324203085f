// The capture-area editor: a crop of the product window (in a tour) or of the stage's
// page image (on the prompt stage), drawn over a live preview and dragged by its
// handles. The rules (dragging, fractions, texts) live in capture-logic.js; the crops
// are stored per mode in state.captureCrops for the compositor.
import { app, state } from "../shared/app.js";
import { previewSource } from "../prompt/deck-import.js";
import { el } from "../shared/stage-ui.js";
import {
  FULL_FRAME,
  applyDraft,
  captureCropForMode,
  containedMediaRect,
  dragTo,
  editorTexts,
  pointToFraction,
  selectionPixels,
  startDrag,
} from "./capture-logic.js";

const HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

const ui = {};
const rt = {
  previewLoop: 0,
  previewImage: null, // the stage image shown in the editor
  previewStill: null, // a still of the product window, when the full view would cover it
  closedByEditor: false, // the next "close" event is the editor's own
};
let capture = null; // what buildCaptureAreaEditor was given

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Builds the editor into the page's capture-area dialog. `deps` is the product capture
// (productCaptureReady, productVideo, productCrop, startProductCapture,
// updateCaptureAreaControls) and its status lines (setTourStatus, setRecordingStatus,
// notice).
export function buildCaptureAreaEditor(deps) {
  capture = deps;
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
    image = capture.productVideo();
    if (!image || !image.videoWidth) return false;
    const crop = capture.productCrop(null) ?? FULL_FRAME;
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
  const video = capture.productVideo();
  if (!video || !video.videoWidth) return null;
  const crop = capture.productCrop(null) ?? FULL_FRAME;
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
  const status = tour ? capture.setTourStatus : capture.setRecordingStatus;
  if (state.recording) {
    status("Stop the current recording before changing the capture area.");
    return false;
  }
  if (!ui.dialog) return false;
  if (tour && !capture.productCaptureReady()) {
    if (!(await capture.startProductCapture())) return false;
  }
  if (tour ? !capture.productCaptureReady() : !previewSource(state)) {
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

export async function openCaptureAreaFromSidecar() {
  const side = state.sidecarSide || "right";
  state.captureAreaReturnSidecarSide = side;
  capture.notice("Opening full view to set capture area...", 3200);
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
  capture.updateCaptureAreaControls();
  if (side) await app.actions.dockSidecar(side);
  if (!message) return;
  if (tour) {
    capture.setTourStatus(message);
    capture.notice(message, 5200);
  } else {
    capture.setRecordingStatus(message);
  }
}
