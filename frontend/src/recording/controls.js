// The record controls and status lines: building the recorder's panel, the record
// buttons' states, the notice line and switching between stage and tour.
import { app, state } from "../shared/app.js";
import { el } from "../shared/stage-ui.js";
import { rt, ui } from "./runtime.js";
import {
  DEFAULT_MARKER_COLOR,
  DEFAULT_MARKER_RADIUS,
  QUALITY_PROFILES,
  modeTexts,
  recordControl,
} from "./recording-logic.js";

const SAVED_IDLE_MS = 7600;
const ERROR_IDLE_MS = 4600;

// ---- status lines ----

export function setRecordingStatus(text) {
  ui.status.textContent = text;
  app.setStatus(text);
}

export function setTourStatus(text) {
  if (app.actions.setTourStatus) return app.actions.setTourStatus(text);
  state.tourStatus = text;
  app.setStatus(text);
}

export function setSpeechStatus(text) {
  ui.speechStatus.textContent = text;
}

let noticeTimer = 0;
export function showNotice(text, ms) {
  // The sidecar's own status line carries notices when the tour windows are loaded.
  if (app.actions.showSidecarNotice) {
    if (text) app.actions.showSidecarNotice(text, ms);
    else app.actions.clearSidecarNotice?.();
    return;
  }
  clearTimeout(noticeTimer);
  ui.notice.textContent = text;
  ui.notice.hidden = !text;
  if (text) noticeTimer = setTimeout(() => showNotice("", 0), ms);
}

// Tour status in tour mode, else recording status.
export function modeStatus(text) {
  if (state.stageMode === "tour") setTourStatus(text);
  else setRecordingStatus(text);
}

// ---- building the controls ----

function option(value, text, selected) {
  return el("option", { value, textContent: text, selected });
}

function labelled(text, control) {
  return el("label", { className: "rec-field" }, [`${text} `, control]);
}

function addStyles() {
  if (document.querySelector("link[data-recording]")) return;
  document.head.append(
    el("link", {
      rel: "stylesheet",
      href: "/src/recording/recording.css",
      dataset: { recording: "1" },
    }),
  );
}

export function build() {
  addStyles();
  const host = document.getElementById("recording-controls");
  ui.record = el("button", { type: "button", id: "record-button", className: "rec-button" });
  ui.presenterVideo = el("input", { type: "checkbox", id: "presenter-video-toggle" });
  ui.microphone = el("input", { type: "checkbox", id: "microphone-toggle" });
  ui.quality = el(
    "select",
    { id: "recording-quality" },
    Object.entries(QUALITY_PROFILES).map(([key, p]) => option(key, p.label, false)),
  );
  ui.cameraSize = el("select", { id: "camera-size" }, [
    option("small", "Small", false),
    option("medium", "Medium", true),
    option("large", "Large", false),
  ]);
  ui.cameraPosition = el("select", { id: "camera-position" }, [
    option("bottom-right", "Bottom right", true),
    option("top-right", "Top right", false),
    option("bottom-left", "Bottom left", false),
    option("top-left", "Top left", false),
  ]);
  ui.markerColor = el("input", { type: "color", id: "marker-color", value: DEFAULT_MARKER_COLOR });
  ui.markerRadius = el("input", {
    type: "range",
    id: "marker-radius",
    min: "2",
    max: "180",
    value: String(DEFAULT_MARKER_RADIUS),
  });
  ui.showRecordings = el("button", {
    type: "button",
    id: "show-recordings",
    textContent: "Show Recordings",
    hidden: true,
  });
  ui.status = el("p", { id: "recording-status", className: "tp-status", role: "status" });
  ui.speechStatus = el("p", { id: "speech-status", className: "tp-status" });
  ui.canvas = el("canvas", { id: "recording-canvas", hidden: true });
  host?.append(
    ui.record,
    el("label", {}, [ui.presenterVideo, " Presenter video"]),
    el("label", {}, [ui.microphone, " Microphone"]),
    labelled("Export", ui.quality),
    labelled("Size", ui.cameraSize),
    labelled("Position", ui.cameraPosition),
    labelled("Marker", ui.markerColor),
    labelled("Bubble size", ui.markerRadius),
    ui.showRecordings,
    ui.status,
    ui.speechStatus,
    ui.canvas,
  );

  const sidecar = document.getElementById("sidecar-ribbon");
  ui.sidecarRecord = el("button", {
    type: "button",
    id: "sidecar-record",
    className: "rec-button",
  });
  ui.sidecarFolder = el("button", {
    type: "button",
    id: "sidecar-folder",
    textContent: "Recordings",
  });
  ui.notice = el("p", { id: "sidecar-notice", className: "tp-status", hidden: true });
  sidecar?.append(ui.sidecarRecord, ui.sidecarFolder, ui.notice);

  buildBranding();
  rt.canvas = ui.canvas;
  rt.ctx = ui.canvas.getContext("2d");
  state.cursorScrubCanvas = document.createElement("canvas");
}

function buildBranding() {
  const host = document.getElementById("branding-panel");
  const field = (key, type, label) => {
    const enabled = el("input", { type: "checkbox", id: `brand-${key}-enabled` });
    const input = el("input", { type, id: `brand-${key}`, placeholder: label });
    ui[`brand_${key}Enabled`] = enabled;
    ui[`brand_${key}`] = input;
    return el("div", { className: "rec-brand-row" }, [
      el("label", {}, [enabled, ` ${label}`]),
      input,
    ]);
  };
  ui.logoEnabled = el("input", { type: "checkbox", id: "brand-logo-enabled" });
  ui.logoInput = el("input", {
    type: "file",
    id: "brand-logo",
    accept: "image/png,image/jpeg,image/webp,image/gif,image/svg+xml",
  });
  ui.brandStatus = el("p", { id: "brand-status", className: "tp-status" });
  host?.append(
    el("h3", { textContent: "Product Tour branding" }),
    field("company", "text", "Company"),
    field("url", "url", "Website"),
    field("email", "email", "E-mail"),
    el("div", { className: "rec-brand-row" }, [
      el("label", {}, [ui.logoEnabled, " Logo"]),
      ui.logoInput,
    ]),
    ui.brandStatus,
  );
}

// ---- controls ----

export function guided() {
  return Boolean(state.guidedRecording);
}

export function updateRecordControls() {
  const c = recordControl(state.recordingUiState, guided());
  for (const button of [ui.record, ui.sidecarRecord]) {
    button.textContent = c.label;
    button.title = c.title;
    button.setAttribute("aria-label", c.aria);
    button.disabled = c.disabled;
    for (const [name, on] of Object.entries(c.classes)) button.classList.toggle(name, on);
    button.dataset.state = state.recordingUiState;
  }
  ui.sidecarRecord.classList.toggle(
    "is-guided-idle",
    guided() && state.recordingUiState === "idle",
  );
  const locked = state.recording;
  for (const control of [
    ui.presenterVideo,
    ui.microphone,
    ui.quality,
    ui.cameraPosition,
    document.getElementById("camera-bubble"),
  ]) {
    if (control) control.disabled = locked;
  }
  app.actions.updateProductCaptureControls?.();
  app.actions.updateCaptureAreaControls?.();
  ui.showRecordings.hidden = locked || !(rt.lastSavedPath || rt.recordingsOffered);
}

// Offers "Show Recordings" after something other than a take was saved there.
export function offerRecordingsFolder() {
  rt.recordingsOffered = true;
  ui.showRecordings.hidden = state.recording;
}

export function setUiState(next) {
  state.recordingUiState = next;
  clearTimeout(state.recordingStateTimer);
  updateRecordControls();
  if (next === "saved" || next === "error") {
    const startedAt = state.recordingStartedAt;
    state.recordingStateTimer = setTimeout(
      () => {
        if (
          !state.recording &&
          state.recordingUiState === next &&
          state.recordingStartedAt === startedAt
        ) {
          state.recordingUiState = "idle";
          updateRecordControls();
        }
      },
      next === "saved" ? SAVED_IDLE_MS : ERROR_IDLE_MS,
    );
  }
}

export function setRecordingMode(mode) {
  if (state.recording) {
    setRecordingStatus("Stop the current recording before changing the capture source.");
    return false;
  }
  // The studio closes with its viewer (any playing preview stops).
  if (app.actions.closeStudio) app.actions.closeStudio();
  else {
    const studio = document.getElementById("studio-surface");
    if (studio) studio.hidden = true;
  }
  state.stageMode = mode === "tour" ? "tour" : "stage";
  if (state.stageMode === "tour") {
    setTourStatus(
      app.actions.productCaptureReady?.()
        ? `Product capture ready: ${state.productCaptureLabel}`
        : "Choose the browser/app window to tour, then dock LumiVane to the side.",
    );
  } else {
    app.actions.leaveSidecar?.();
    setRecordingStatus(
      state.cameraStream || rt.cameraStream
        ? "Camera ready for LumiVane stage recording."
        : "Click Start Camera to enable video",
    );
  }
  app.render();
  return true;
}

export function renderModeTexts() {
  const texts = modeTexts(state.stageMode, state.tourShortcuts?.marker);
  const tour = state.stageMode === "tour";
  const set = (id, text) => {
    const node = document.getElementById(id);
    if (node) node.textContent = text;
  };
  set("mode-indicator", texts.stageLabel);
  set("float-prompt", !tour && state.pipUnavailable ? "PiP Unavailable" : texts.floatButton);
  if (!state.auto) set("auto-scroll", texts.autoButton);
  set("camera-bubble", texts.cameraBubbleButton);
  set("marker-button", texts.markerButton);
  document.getElementById("sidecar-ribbon")?.toggleAttribute("hidden", !tour);
  for (const node of document.querySelectorAll("[data-tour-only]")) node.hidden = !tour;
}
