// The recording compositor of the main window: the record controls, the canvas painted
// on every frame while recording, the audio mix, markers and the guided-cursor scrub,
// and the take's way to disk. In the desktop app every recorder chunk goes to the
// backend as it arrives (a take is never held in page memory) and Stop moves the
// finished file into its folder; in a plain browser the chunks are kept and downloaded.
// The rules live in recording-logic.js.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { previewSource } from "../prompt/deck-import.js";
import {
  applyRecordingMetadataFields,
  selectedRecordingMetadataPatch,
  BRANDING_STORAGE_KEY,
  DEFAULT_MARKER_COLOR,
  DEFAULT_MARKER_RADIUS,
  MARKER_COLOR_KEY,
  MARKER_RADIUS_KEY,
  MARKER_RADIUS_PX_KEY,
  PLACEHOLDER_TEXTS,
  QUALITY_PROFILES,
  QUALITY_STORAGE_KEY,
  STAGE_FOOTER_HEIGHT,
  TRAIL_KEPT,
  brandingFooter,
  brandingLayout,
  cameraOverlayRect,
  clampMarkerRadius,
  containRect,
  eventFields,
  fileNameFromPath,
  fitText,
  keepLastMarkers,
  logoProblem,
  markerCue,
  markerFromPayload,
  markerPaint,
  microphoneBlockedText,
  microphoneErrorText,
  modeTexts,
  neighbourPatch,
  normalizeMarkerColor,
  parseBranding,
  patchRect,
  patchSize,
  placeholderBox,
  qualityChangedStatus,
  qualityProfile,
  recordControl,
  recordingFileName,
  recordingMetadata,
  recordingMimeType as pickMimeType,
  rgba,
  scrubPoints,
  slideFooterText,
  startPlan,
  timelineEvent,
  liveMarkers,
} from "./recording-logic.js";
import { captureCropForMode } from "../tour/capture-logic.js";
import { el } from "../shared/stage-ui.js";

const ui = {};
const FONT = "Inter, system-ui, sans-serif";
const SAVED_IDLE_MS = 7600;
const ERROR_IDLE_MS = 4600;
const CURSOR_SAMPLE_MS = 16;
const TIMESLICE_MS = 1000;

// Things that are not state: page objects the compositor holds while recording.
const rt = {
  canvas: null,
  ctx: null,
  deckImages: new Map(), // slide address → loaded image
  cameraVideo: null,
  cameraStream: null,
  logoImage: null,
  cursorTimer: 0,
  cursorChanged: false,
  elementContext: null, // the audio graph that holds the speech and narration elements
  speechSource: null,
  narrationSource: null,
  lastSavedPath: "",
  // Set once another part of the app (the studio's final video) has offered the folder.
  recordingsOffered: false,
  paintTimes: [],
};

// ---- status lines ----

function setRecordingStatus(text) {
  ui.status.textContent = text;
  app.setStatus(text);
}

function setTourStatus(text) {
  if (app.actions.setTourStatus) return app.actions.setTourStatus(text);
  state.tourStatus = text;
  app.setStatus(text);
}

function setSpeechStatus(text) {
  ui.speechStatus.textContent = text;
}

let noticeTimer = 0;
function showNotice(text, ms) {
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
function modeStatus(text) {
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

function build() {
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

// ---- stored settings ----

function loadTourBranding() {
  state.tourBranding = parseBranding(localStorage.getItem(BRANDING_STORAGE_KEY));
  const b = state.tourBranding;
  for (const key of ["company", "url", "email"]) {
    ui[`brand_${key}Enabled`].checked = b[`${key}Enabled`];
    ui[`brand_${key}`].value = b[key];
  }
  ui.logoEnabled.checked = b.logoEnabled;
  decodeLogo();
}

function saveTourBranding() {
  const b = state.tourBranding;
  for (const key of ["company", "url", "email"]) {
    b[`${key}Enabled`] = ui[`brand_${key}Enabled`].checked;
    b[key] = ui[`brand_${key}`].value;
  }
  b.logoEnabled = ui.logoEnabled.checked;
  try {
    localStorage.setItem(BRANDING_STORAGE_KEY, JSON.stringify(b));
  } catch {
    // storage full: the branding still applies to this session
  }
}

function decodeLogo() {
  rt.logoImage = null;
  const url = state.tourBranding?.logoDataUrl;
  if (!url) return;
  const image = new Image();
  image.onload = () => {
    rt.logoImage = image;
  };
  image.src = url;
}

function loadBrandLogo(file) {
  if (!file) return;
  const problem = logoProblem(file);
  if (problem) {
    ui.brandStatus.textContent = problem;
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    Object.assign(state.tourBranding, {
      logoDataUrl: String(reader.result),
      logoName: file.name,
      logoEnabled: true,
    });
    ui.logoEnabled.checked = true;
    saveTourBranding();
    decodeLogo();
    ui.brandStatus.textContent = `Product Tour branding logo loaded: ${file.name}`;
  };
  reader.onerror = () => {
    ui.brandStatus.textContent = "Could not load that branding logo.";
  };
  reader.readAsDataURL(file);
}

function markerSettings() {
  const sidecar = document.getElementById("sidecar-marker-color");
  const color = normalizeMarkerColor(
    sidecar?.value || ui.markerColor.value || localStorage.getItem(MARKER_COLOR_KEY),
  );
  return { color, radius: clampMarkerRadius(ui.markerRadius.value) };
}

function syncMarkerColor() {
  const { color } = markerSettings();
  ui.markerColor.value = color;
  localStorage.setItem(MARKER_COLOR_KEY, color);
}

function syncMarkerRadius() {
  const { radius } = markerSettings();
  ui.markerRadius.value = String(radius);
  localStorage.setItem(MARKER_RADIUS_KEY, String(radius));
  localStorage.setItem(MARKER_RADIUS_PX_KEY, String(radius));
}

function loadSettings() {
  state.recordingQuality = qualityProfile(localStorage.getItem(QUALITY_STORAGE_KEY)).key;
  ui.quality.value = state.recordingQuality;
  ui.markerColor.value = normalizeMarkerColor(localStorage.getItem(MARKER_COLOR_KEY));
  ui.markerRadius.value = String(clampMarkerRadius(localStorage.getItem(MARKER_RADIUS_KEY)));
  loadTourBranding();
}

// ---- controls ----

function guided() {
  return Boolean(state.guidedRecording);
}

function updateRecordControls() {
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
function offerRecordingsFolder() {
  rt.recordingsOffered = true;
  ui.showRecordings.hidden = state.recording;
}

function setUiState(next) {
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

function setRecordingMode(mode) {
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

function renderModeTexts() {
  const texts = modeTexts(state.stageMode);
  const tour = state.stageMode === "tour";
  const set = (id, text) => {
    const node = document.getElementById(id);
    if (node) node.textContent = text;
  };
  set("mode-indicator", texts.stageLabel);
  set("float-prompt", texts.floatButton);
  if (!state.auto) set("auto-scroll", texts.autoButton);
  set("camera-bubble", texts.cameraBubbleButton);
  set("marker-button", texts.markerButton);
  document.getElementById("sidecar-ribbon")?.toggleAttribute("hidden", !tour);
  for (const node of document.querySelectorAll("[data-tour-only]")) node.hidden = !tour;
}

// ---- timeline ----

function logRecordingEvent(type, label, detail) {
  const event = timelineEvent(state, type, label, detail, Date.now());
  if (event) state.recordingTimeline.push(event);
  return event;
}

function logTimelineEvent(type, detail, label) {
  const fields = eventFields(type, detail, label);
  return logRecordingEvent(type, fields.label, fields.detail);
}

// ---- camera and microphone ----

async function startCamera() {
  if (app.actions.startCamera) return Boolean(await app.actions.startCamera());
  if (rt.cameraStream) return true;
  if (!navigator.mediaDevices?.getUserMedia) return false;
  try {
    rt.cameraStream = await navigator.mediaDevices.getUserMedia({ video: true });
    rt.cameraVideo = document.createElement("video");
    rt.cameraVideo.muted = true;
    rt.cameraVideo.playsInline = true;
    rt.cameraVideo.srcObject = rt.cameraStream;
    await rt.cameraVideo.play();
    return true;
  } catch {
    rt.cameraStream = null;
    rt.cameraVideo = null;
    return false;
  }
}

function cameraSource() {
  const composite = app.actions.cameraCompositeCanvas?.();
  if (composite && !composite.hidden && composite.width > 0 && composite.height > 0)
    return composite;
  const video = app.actions.cameraPreviewVideo?.() ?? rt.cameraVideo;
  if (video && video.readyState >= 2 && video.videoWidth > 0) return video;
  return null;
}

async function startMicrophone() {
  if (!navigator.mediaDevices?.getUserMedia) {
    setRecordingStatus("Microphone capture is not available in this build.");
    return null;
  }
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    setRecordingStatus("Microphone ready.");
    return stream;
  } catch (error) {
    setRecordingStatus(microphoneErrorText(error, microphoneBlockedText(navigator.userAgent)));
    return null;
  }
}

function stopMicrophone() {
  for (const track of state.microphoneStream?.getTracks?.() ?? []) track.stop();
  state.microphoneStream = null;
}

// ---- the audio mix ----

// A media element can be taken into an audio graph only once, and from then on it is
// heard only through that graph. So the graph that holds the read-aloud and narration
// elements outlives each recording: between takes it routes them to the speakers only
// (closing it would silence them for good and keep them out of every later take).
function audioContextForMix() {
  if (rt.elementContext && rt.elementContext.state !== "closed") return rt.elementContext;
  const Context = window.AudioContext ?? window.webkitAudioContext;
  return Context ? new Context() : null;
}

function connectElement(element, key) {
  const ctx = state.recordingAudioContext;
  if (!ctx || !element) return;
  if (!element.__lumivaneSource) {
    element.__lumivaneSource = ctx.createMediaElementSource(element);
    element.__lumivaneSource.connect(ctx.destination);
    rt.elementContext = ctx;
  }
  const source = element.__lumivaneSource;
  if (source.context !== ctx) throw new Error("the audio element belongs to another audio graph");
  source.connect(state.recordingAudioDestination);
  rt[key] = source;
}

function ensureRecordingAudioMix(tracks, { includeGuidedNarration = false } = {}) {
  if (!state.recordingAudioContext) {
    const ctx = audioContextForMix();
    if (!ctx) return tracks;
    state.recordingAudioContext = ctx;
    state.recordingAudioDestination = ctx.createMediaStreamDestination();
  }
  const ctx = state.recordingAudioContext;
  if (ctx.state === "suspended") ctx.resume().catch(() => {});
  for (const source of state.recordingAudioSources) source.disconnect();
  state.recordingAudioSources = [];
  for (const track of tracks.filter((t) => t.readyState === "live")) {
    const source = ctx.createMediaStreamSource(new MediaStream([track]));
    source.connect(state.recordingAudioDestination);
    state.recordingAudioSources.push(source);
  }
  connectSpeechToRecording();
  if (includeGuidedNarration) {
    try {
      connectElement(app.actions.guidedNarrationElement?.(), "narrationSource");
    } catch (error) {
      setSpeechStatus(`Could not include guided narration in recording: ${error}`);
    }
  }
  return state.recordingAudioDestination.stream.getAudioTracks();
}

// Read-aloud speech that starts during the recording joins the mix (speech calls this).
function connectSpeechToRecording() {
  if (!state.recordingAudioContext || rt.speechSource) return;
  try {
    connectElement(app.actions.speechElement?.(), "speechSource");
  } catch {
    // an element that cannot be routed plays on the speakers only
  }
}

// Ends the mix: the microphone leaves the graph, the speech and narration elements go
// back to the speakers only, and the graph is closed unless it holds such an element.
function cleanupRecordingAudioMix() {
  const destination = state.recordingAudioDestination;
  for (const source of state.recordingAudioSources) {
    try {
      source.disconnect();
    } catch {
      // already disconnected
    }
  }
  for (const source of [rt.speechSource, rt.narrationSource]) {
    try {
      source?.disconnect(destination);
    } catch {
      // not connected to this recording
    }
  }
  state.recordingAudioSources = [];
  rt.speechSource = null;
  rt.narrationSource = null;
  const ctx = state.recordingAudioContext;
  if (ctx && ctx !== rt.elementContext) ctx.close().catch(() => {});
  state.recordingAudioContext = null;
  state.recordingAudioDestination = null;
}

// ---- the canvas ----

function setRecordingCanvasSize(quality) {
  const profile = qualityProfile(quality);
  if (rt.canvas.width !== profile.width || rt.canvas.height !== profile.height) {
    rt.canvas.width = profile.width;
    rt.canvas.height = profile.height;
  }
  const scrub = state.cursorScrubCanvas;
  if (scrub && (scrub.width !== profile.width || scrub.height !== profile.height)) {
    scrub.width = profile.width;
    scrub.height = profile.height;
    state.cursorScrubReady = false;
  }
  return profile;
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  if (ctx.roundRect) ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

function drawFitted(ctx, text, x, y, maxWidth) {
  ctx.fillText(
    fitText(text, maxWidth, (t) => ctx.measureText(t).width),
    x,
    y,
  );
}

function drawPlaceholder(ctx, area, [title, subtitle]) {
  const box = placeholderBox(area);
  ctx.fillStyle = "rgba(7, 19, 32, 0.88)";
  roundedRect(ctx, box.x, box.y, box.width, box.height, box.radius);
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  ctx.font = `700 42px ${FONT}`;
  ctx.fillText(title, area.x + area.width / 2, box.titleY);
  ctx.font = `500 24px ${FONT}`;
  ctx.fillText(subtitle, area.x + area.width / 2, box.subtitleY);
  return { ...area };
}

function drawContained(ctx, image, width, height, crop, area) {
  const r = containRect({ width, height }, crop, area);
  ctx.drawImage(image, r.sx, r.sy, r.sw, r.sh, r.x, r.y, r.width, r.height);
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

// The loaded image of the stage's current page, or null while it loads.
function currentDeckImage() {
  const src = previewSource(state);
  if (!src) return null;
  let image = rt.deckImages.get(src);
  if (!image) {
    image = new Image();
    image.crossOrigin = "anonymous";
    image.src = src;
    rt.deckImages.set(src, image);
  }
  return image.complete && image.naturalWidth > 0 ? image : null;
}

function drawMarkers(ctx, content, crop, now) {
  state.recordingMarkers = liveMarkers(state.recordingMarkers, now);
  for (const marker of state.recordingMarkers) {
    const p = markerPaint(marker, now, crop, content);
    if (!p) continue;
    ctx.save();
    ctx.globalAlpha = p.opacity;
    ctx.shadowColor = rgba(marker.color, 0.34);
    ctx.shadowBlur = p.blur;
    ctx.beginPath();
    ctx.arc(p.cx, p.cy, p.radius, 0, Math.PI * 2);
    ctx.fillStyle = rgba(marker.color, 0.14);
    ctx.fill();
    ctx.lineWidth = p.lineWidth;
    ctx.strokeStyle = rgba(marker.color, 0.94);
    ctx.stroke();
    ctx.shadowColor = "transparent";
    ctx.shadowBlur = 0;
    ctx.beginPath();
    ctx.arc(p.cx, p.cy, p.dotRadius, 0, Math.PI * 2);
    ctx.fillStyle = rgba(marker.color, 0.82);
    ctx.fill();
    ctx.restore();
  }
}

function scrubGuidedCursorFromRecording(ctx, content, crop) {
  const scrub = state.cursorScrubCanvas;
  const points = scrubPoints(state.guidedCursorTrail, crop, content);
  const size = patchSize(content);
  for (const point of points) {
    const patch = patchRect(point, size, content);
    if (state.cursorScrubReady) {
      ctx.drawImage(scrub, patch.x, patch.y, size, size, patch.x, patch.y, size, size);
    } else {
      const from = neighbourPatch(patch, content);
      if (from) {
        ctx.drawImage(rt.canvas, from.x, from.y, size, size, patch.x, patch.y, size, size);
      } else {
        ctx.fillStyle = "#f8fbfd";
        ctx.fillRect(patch.x, patch.y, size, size);
      }
    }
  }
  const sctx = scrub.getContext("2d");
  sctx.clearRect(0, 0, scrub.width, scrub.height);
  sctx.drawImage(rt.canvas, 0, 0);
  state.cursorScrubReady = true;
}

function drawCamera(ctx, W, H) {
  const source = cameraSource();
  if (!source) return;
  const r = cameraOverlayRect(W, H, ui.cameraSize.value, ui.cameraPosition.value);
  ctx.save();
  ctx.shadowColor = "rgba(6, 20, 38, 0.32)";
  ctx.shadowBlur = 24;
  ctx.shadowOffsetY = 12;
  ctx.fillStyle = "rgba(255, 255, 255, 0.92)";
  roundedRect(ctx, r.x - 10, r.y - 10, r.width + 20, r.height + 20, 18);
  ctx.fill();
  ctx.restore();
  ctx.save();
  roundedRect(ctx, r.x, r.y, r.width, r.height, 12);
  ctx.clip();
  ctx.drawImage(source, r.x, r.y, r.width, r.height);
  ctx.restore();
  ctx.strokeStyle = "rgba(31, 207, 198, 0.8)";
  ctx.lineWidth = 3;
  roundedRect(ctx, r.x, r.y, r.width, r.height, 12);
  ctx.stroke();
}

function drawStageFooter(ctx, W, H) {
  ctx.fillStyle = "rgba(3, 13, 24, 0.74)";
  ctx.fillRect(0, H - STAGE_FOOTER_HEIGHT, W, STAGE_FOOTER_HEIGHT);
  ctx.fillStyle = "#f8fbfd";
  ctx.font = `700 18px ${FONT}`;
  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";
  drawFitted(
    ctx,
    slideFooterText(state.pageIndex, state.deckSlideCount, state.pages.length),
    22,
    H - 15,
    0.38 * W,
  );
  ctx.textAlign = "right";
  drawFitted(ctx, state.deckName || "LumiVane", W - 22, H - 15, 0.52 * W);
}

function drawBrandingFooter(ctx, W, H, footer) {
  if (!footer.height) return;
  const layout = brandingLayout(W, H, footer);
  ctx.fillStyle = "rgba(3, 13, 24, 0.78)";
  ctx.fillRect(0, layout.top, W, footer.height);
  if (layout.card) {
    const { x, y, size } = layout.card;
    ctx.save();
    ctx.fillStyle = "rgba(255, 255, 255, 0.94)";
    roundedRect(ctx, x, y, size, size, 6);
    ctx.fill();
    ctx.clip();
    const logo = rt.logoImage;
    const inner = { x: x + 3, y: y + 3, width: size - 6, height: size - 6 };
    drawContained(ctx, logo, logo.naturalWidth || 1, logo.naturalHeight || 1, null, inner);
    ctx.restore();
  }
  ctx.textBaseline = "alphabetic";
  if (footer.company) {
    ctx.fillStyle = "#f8fbfd";
    ctx.font = `700 18px ${FONT}`;
    ctx.textAlign = "left";
    drawFitted(ctx, footer.company, layout.textX, layout.baseline, layout.companyMax);
  }
  if (footer.links) {
    ctx.fillStyle = "rgba(248, 251, 253, 0.92)";
    ctx.font = `700 16px ${FONT}`;
    ctx.textAlign = "right";
    drawFitted(ctx, footer.links, layout.linksX, layout.baseline, layout.linksMax);
  }
}

// Paints one frame; answers the content rectangle (used by the frame benchmark).
function paintFrame(now = performance.now()) {
  const ctx = rt.ctx;
  const W = rt.canvas.width;
  const H = rt.canvas.height;
  ctx.fillStyle = "#000000";
  ctx.fillRect(0, 0, W, H);
  let content;
  if (state.recordingMode === "tour") {
    const footer = brandingFooter(state.tourBranding, Boolean(rt.logoImage));
    const area = { x: 0, y: 0, width: W, height: H - footer.height };
    // The tour crop is of the product window; productCrop gives the part of the
    // product video that is (the window may be cut out of a shared screen).
    const crop = captureCropForMode(state.captureCrops, "tour");
    const video = app.actions.productVideo?.();
    if (video && video.videoWidth > 0) {
      const from = app.actions.productCrop ? app.actions.productCrop(crop) : crop;
      content = drawContained(ctx, video, video.videoWidth, video.videoHeight, from, area);
    } else {
      content = drawPlaceholder(ctx, area, PLACEHOLDER_TEXTS.tour);
    }
    if (guided()) scrubGuidedCursorFromRecording(ctx, content, crop);
    drawMarkers(ctx, content, crop, now);
    if (state.recordingUsesPresenterVideo) drawCamera(ctx, W, H);
    drawBrandingFooter(ctx, W, H, footer);
  } else {
    const area = { x: 0, y: 0, width: W, height: H };
    const image = currentDeckImage();
    content = image
      ? drawContained(
          ctx,
          image,
          image.naturalWidth,
          image.naturalHeight,
          captureCropForMode(state.captureCrops, "stage"),
          area,
        )
      : drawPlaceholder(ctx, area, PLACEHOLDER_TEXTS.stage);
    if (state.recordingUsesPresenterVideo) drawCamera(ctx, W, H);
    drawStageFooter(ctx, W, H);
  }
  return content;
}

function drawRecordingFrame() {
  if (!state.recording) return;
  const started = performance.now();
  paintFrame(started);
  rt.paintTimes.push(performance.now() - started);
  if (rt.paintTimes.length > 600) rt.paintTimes.shift();
  state.recordingFrame = requestAnimationFrame(drawRecordingFrame);
}

// ---- markers ----

function addRecordingMarker(payload) {
  const screen = { width: window.screen?.width ?? 1, height: window.screen?.height ?? 1 };
  const { marker, detail } = markerFromPayload(
    payload,
    markerSettings(),
    screen,
    performance.now(),
  );
  state.recordingMarkers = keepLastMarkers(state.recordingMarkers, marker);
  const cue = markerCue(state);
  logRecordingEvent("marker", cue, { ...detail, narrationHint: cue });
}

async function markCurrentCursor() {
  const { color, radius } = markerSettings();
  if (!hasBridge()) {
    addRecordingMarker({});
    setTourStatus("Marker added to the recording.");
    return;
  }
  try {
    const point = await invokeCommand("cursor_marker_position");
    await invokeCommand("show_tour_marker_at", {
      cursorX: point.cursorX,
      cursorY: point.cursorY,
      color,
      radius,
    });
    const shortcut = state.tourShortcuts?.marker ?? "the marker shortcut";
    setTourStatus(`Marker added. Use ${shortcut} again to mark another spot.`);
  } catch (error) {
    setTourStatus(`Could not mark cursor: ${error}`);
  }
}

// ---- guided cursor ----

function startGuidedCursorTracking() {
  stopGuidedCursorTracking();
  const sample = async () => {
    try {
      const point = await invokeCommand("cursor_marker_position");
      state.guidedCursorPoint = { ...point, at: performance.now() };
      state.guidedCursorTrail = [...state.guidedCursorTrail, state.guidedCursorPoint].slice(
        -TRAIL_KEPT,
      );
    } catch {
      state.guidedCursorPoint = null;
    }
  };
  sample();
  rt.cursorTimer = setInterval(sample, CURSOR_SAMPLE_MS);
}

function stopGuidedCursorTracking() {
  clearInterval(rt.cursorTimer);
  rt.cursorTimer = 0;
  state.guidedCursorPoint = null;
  state.guidedCursorTrail = [];
  state.cursorScrubReady = false;
}

function quietInvoke(name, args) {
  if (!hasBridge()) return Promise.resolve(null);
  return invokeCommand(name, args).catch(() => null);
}

function restorePointer() {
  if (!rt.cursorChanged) return;
  rt.cursorChanged = false;
  quietInvoke("set_system_cursor_hidden", { hidden: false });
  quietInvoke("set_guided_cursor_overlay_enabled", { enabled: false });
}

function clickMarkersOff() {
  const { color, radius } = markerSettings();
  quietInvoke("set_click_marker_enabled", { enabled: false, color, radius });
}

// ---- the take on its way to disk ----

function startTakeStream(fileName) {
  const stream = { id: null, sent: 0, failed: null, queue: null, fileName };
  stream.queue = invokeCommand("begin_recording_stream", {
    fileName,
    metadata: {
      ...recordingMetadata(state, new Date()),
      recordingPath: "",
      recordingFolderPath: "",
    },
  }).then(
    (answer) => {
      stream.id = answer.streamId;
    },
    (error) => {
      // The take is kept in memory instead and saved whole at the end.
      stream.failed = null;
      stream.unavailable = String(error);
    },
  );
  return stream;
}

function sendChunk(stream, blob) {
  stream.queue = stream.queue.then(async () => {
    if (stream.failed) return;
    if (!stream.id) {
      state.recordingChunks.push(blob);
      return;
    }
    const bytes = new Uint8Array(await blob.arrayBuffer());
    try {
      const answer = await invokeCommand("append_recording_chunk", {
        streamId: stream.id,
        offset: stream.sent,
        data: bytes,
      });
      stream.sent = Number(answer?.size) || stream.sent + bytes.length;
    } catch (error) {
      stream.failed = String(error);
      if (state.recording) {
        stopRecording(
          `Recording stopped: the recording could not be written to disk (${error}). What was recorded so far is saved.`,
        );
      }
    }
  });
}

function onChunk(event) {
  if (!event.data || !event.data.size) return;
  if (state.recordingStream) sendChunk(state.recordingStream, event.data);
  else state.recordingChunks.push(event.data);
}

// ---- starting and stopping ----

async function startRecording() {
  if (typeof window.MediaRecorder !== "function") {
    setRecordingStatus("Recording is not available in this WebView.");
    return;
  }
  if (state.recordingUiState === "saving" || state.recording || state.recordingStarting) return;
  state.recordingStarting = true;
  try {
    await beginRecording();
  } finally {
    state.recordingStarting = false;
  }
}

async function beginRecording() {
  showNotice("", 0);
  const tour = state.stageMode === "tour";
  const isGuided = guided();
  if (tour && !app.actions.productCaptureReady?.()) {
    const chosen = app.actions.chooseProductWindow ? await app.actions.chooseProductWindow() : true;
    if (!chosen) return;
    if (isGuided && app.actions.chooseProductWindow) {
      setTourStatus(
        "Product window shared. Click Start Tour when ready. Studio narration will begin when recording starts.",
      );
      showNotice("Click Start Tour when ready", 7600);
      return;
    }
  }
  const readAloud = !isGuided && Boolean(state.readAloud);
  const wantMicrophone = !isGuided && ui.microphone.checked;
  const camera = ui.presenterVideo.checked ? await startCamera() : false;
  let microphone = null;
  if (wantMicrophone) microphone = await startMicrophone();
  const plan = startPlan({
    mode: state.stageMode,
    camera,
    microphone: Boolean(microphone),
    readAloud,
  });
  if (plan.tourStatus) setTourStatus(plan.tourStatus);
  if (plan.speechStatus) setSpeechStatus(plan.speechStatus);
  if (!plan.start) {
    for (const track of microphone?.getTracks() ?? []) track.stop();
    return;
  }
  state.microphoneStream = microphone;

  const profile = setRecordingCanvasSize(state.recordingQuality);
  const videoStream = rt.canvas.captureStream(30);
  const micTracks = microphone?.getAudioTracks() ?? [];
  const audioTracks =
    !readAloud && !isGuided
      ? micTracks
      : ensureRecordingAudioMix(micTracks, { includeGuidedNarration: isGuided });
  const mimeType = pickMimeType((t) => MediaRecorder.isTypeSupported(t));
  const options = { videoBitsPerSecond: profile.videoBitsPerSecond };
  if (mimeType) options.mimeType = mimeType;
  const recorder = new MediaRecorder(
    new MediaStream([...videoStream.getVideoTracks(), ...audioTracks]),
    options,
  );
  recorder.ondataavailable = onChunk;
  recorder.onstop = () => saveRecording();
  state.mediaRecorder = recorder;
  state.recordingMimeType = recorder.mimeType || mimeType || "video/webm";

  Object.assign(state, {
    recording: true,
    recordingMode: state.stageMode,
    activeRecordingQuality: profile.key,
    recordingUsesPresenterVideo: camera,
    recordingMicrophone: Boolean(microphone),
    recordingReadAloud: readAloud,
    recordingStartedAt: Date.now(),
    recordingTimeline: [],
    recordingDurationMs: 0,
    recordingChunks: [],
    recordingMarkers: [],
    lastMetadataPath: "",
  });
  setUiState("recording");
  logRecordingEvent("recording-start", "Recording started", {
    mode: state.recordingMode,
    deckName: state.deckName || "",
    productCaptureLabel: state.productCaptureLabel || "",
    presenterVideo: camera,
    microphone: Boolean(microphone),
    narration: readAloud,
    recordingQuality: profile.key,
    recordingWidth: profile.width,
    recordingHeight: profile.height,
    guidedNarration: isGuided ? String(state.guidedRecording.narrationPath ?? "") : "",
    guidedNarrationIncluded: isGuided && Boolean(rt.narrationSource),
    guidedCleanTake: isGuided,
    cursorPolicy: isGuided ? "canvas-scrubbed" : "browser-default",
    captureCrop: captureCropForMode(state.captureCrops, state.recordingMode),
  });
  state.recordingStream = hasBridge()
    ? startTakeStream(recordingFileName(state.recordingMode, new Date(state.recordingStartedAt)))
    : null;
  updateRecordControls();

  if (tour) {
    setTourStatus(
      isGuided
        ? "Recording guided clean take. Press Marker at each action spot. Recording product tour..."
        : "Recording product tour...",
    );
    clickMarkersOff();
  } else {
    setRecordingStatus("Recording LumiVane stage...");
  }
  if (isGuided) {
    rt.cursorChanged = true;
    startGuidedCursorTracking();
  }
  // The canvas has its first frame before the recorder starts, and the take's clock
  // starts with the recorder itself (the work above takes a moment on a busy machine).
  paintFrame();
  try {
    state.recordingStartedAt = Date.now();
    recorder.start(TIMESLICE_MS);
  } catch (error) {
    stopGuidedCursorTracking();
    state.recording = false;
    setUiState("error");
    modeStatus(`Could not start recording: ${error}`);
    return;
  }
  if (isGuided) {
    try {
      const narration = app.actions.guidedNarrationElement?.();
      if (narration) {
        narration.currentTime = 0;
        await narration.play();
      }
    } catch (error) {
      stopRecording(`Guided narration failed: ${error}`);
      return;
    }
  }
  state.recordingFrame = requestAnimationFrame(drawRecordingFrame);
}

function stopRecording(reason) {
  if (!state.recording) return;
  const text = typeof reason === "string" ? reason : "";
  logRecordingEvent("recording-stop", text || "Recording stopped", { reason: text });
  state.recordingDurationMs = Date.now() - state.recordingStartedAt;
  state.recording = false;
  setUiState("saving");
  stopGuidedCursorTracking();
  restorePointer();
  clickMarkersOff();
  cancelAnimationFrame(state.recordingFrame);
  state.recordingFrame = 0;
  app.actions.stopVoiceOver?.();
  app.actions.guidedNarrationElement?.()?.pause?.();
  updateRecordControls();
  if (state.recordingMode === "tour") {
    setTourStatus(text || "Saving product tour...");
    showNotice("Saving recording...", 5200);
  } else if (text) {
    setRecordingStatus(text);
  }
  try {
    state.mediaRecorder?.stop();
  } catch {
    saveRecording();
  }
}

// ---- saving ----

async function finishTake(stream) {
  await stream.queue;
  if (stream.id) {
    const result = await invokeCommand("finish_recording_stream", { streamId: stream.id });
    return result;
  }
  const blob = new Blob(state.recordingChunks, { type: state.recordingMimeType || "video/webm" });
  return invokeCommand("save_recording", {
    fileName: stream.fileName,
    data: new Uint8Array(await blob.arrayBuffer()),
  });
}

async function saveRecording() {
  const tour = state.recordingMode === "tour";
  const wasGuided = guided();
  const startedAt = state.recordingStartedAt;
  let ok = false;
  if (hasBridge()) {
    try {
      const stream = state.recordingStream ?? {
        id: null,
        queue: Promise.resolve(),
        fileName: recordingFileName(state.recordingMode, new Date(startedAt)),
      };
      const result = await finishTake(stream);
      rt.lastSavedPath = result.path;
      state.lastRecordingPath = result.path;
      if (wasGuided) state.guidedRecording.recordingPath = result.path;
      try {
        const metadata = {
          ...recordingMetadata(state, new Date()),
          recordingPath: result.path,
          recordingFolderPath: result.folderPath,
          guidedCleanTake: wasGuided,
          guidedSourceRecordingPath: wasGuided
            ? String(state.guidedRecording.sourceRecordingPath ?? "")
            : "",
        };
        const saved = await invokeCommand("save_recording_metadata", {
          recordingPath: result.path,
          metadata,
        });
        state.lastMetadataPath = saved.path;
        state.lastRecordingMetadata = metadata;
        if (wasGuided) await app.actions.saveGuidedRecordingSegments?.(result.path);
        app.actions.setStudioStatus?.(
          wasGuided
            ? "Guided clean take saved. Opening Audio Studio with this take selected."
            : "Recording saved with timeline. Open Enhance Audio when ready.",
        );
      } catch (error) {
        app.actions.setStudioStatus?.(`Recording saved, but timeline save failed: ${error}`);
      }
      setRecordingStatus(
        result.message ? `${result.message} ${result.path}` : `Saved ${result.path}`,
      );
      setUiState("saved");
      if (tour) {
        setTourStatus(`Saved product tour: ${result.path}.`);
        showNotice(`Saved: ${fileNameFromPath(result.path)}`, 7600);
      }
      ok = true;
      // The take gets its duration and seek index after it is saved; it stays as
      // recorded if that fails.
      invokeCommand("make_recording_seekable", { recordingPath: result.path }).then(
        (answer) => {
          state.lastSeekableRecording = answer?.seekable ? result.path : "";
        },
        () => {},
      );
    } catch (error) {
      setRecordingStatus(`Save failed: ${error}`);
      setUiState("error");
      if (tour) {
        setTourStatus(`Save failed: ${error}`);
        showNotice("Save failed", 6200);
      }
    }
  } else {
    const fileName = recordingFileName(state.recordingMode, new Date());
    const blob = new Blob(state.recordingChunks, { type: state.recordingMimeType || "video/webm" });
    const url = URL.createObjectURL(blob);
    const link = el("a", { href: url, download: fileName });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    setRecordingStatus(`Recording downloaded as ${fileName}.`);
    if (tour) {
      setTourStatus(`Downloaded ${fileName}.`);
      showNotice(`Downloaded: ${fileName}`, 7600);
    }
    setUiState("saved");
    ok = true;
  }
  // Always afterwards.
  stopGuidedCursorTracking();
  restorePointer();
  stopMicrophone();
  clickMarkersOff();
  if (tour) app.actions.stopProductCapture?.();
  if (wasGuided) app.actions.restoreFullView?.();
  for (const control of [ui.presenterVideo, ui.microphone]) control.disabled = false;
  cleanupRecordingAudioMix();
  state.mediaRecorder = null;
  state.recordingChunks = [];
  state.recordingStream = null;
  updateRecordControls();
  if (wasGuided && ok) {
    setTimeout(
      () =>
        app.actions.openStudioWith?.(
          state.lastRecordingPath,
          "Guided clean take selected. Click Create Video to export.",
        ),
      650,
    );
  }
}

async function openRecordings() {
  if (!hasBridge()) {
    setTourStatus("Recordings folder is available in the desktop app.");
    return;
  }
  try {
    await invokeCommand("open_recordings_folder");
    setTourStatus(
      rt.lastSavedPath
        ? `Opened recordings folder. Last saved: ${rt.lastSavedPath}`
        : "Opened LumiVane recordings folder.",
    );
  } catch (error) {
    setTourStatus(`Could not open recordings folder: ${error}`);
  }
}

// "Save Details" of the studio's selected take: its project, use case and notes are
// merged into the take's timeline.
async function saveSelectedRecordingMetadata({ refresh = true } = {}) {
  const status = (text) => (app.actions.setStudioStatus ?? setRecordingStatus)(text);
  const item = app.actions.selectedStudioItem?.();
  const path = item?.recordingPath || item?.path;
  if (!path) {
    status("Choose a recording before saving details.");
    return false;
  }
  if (!hasBridge()) {
    status("Recording details are saved in the macOS app.");
    return false;
  }
  const patch = selectedRecordingMetadataPatch(app.actions.studioDetailsForm?.(), new Date());
  try {
    const saved = await invokeCommand("save_recording_metadata", {
      recordingPath: path,
      metadata: patch,
    });
    applyRecordingMetadataFields(item, patch, saved?.path);
    status("Recording details saved.");
    if (refresh) await app.actions.reloadStudioList?.(path);
    else app.render();
    return true;
  } catch (error) {
    status(`Could not save recording details: ${error}`);
    return false;
  }
}

// Takes left unfinished by an earlier run come back as takes of their own.
async function recoverRecordings() {
  if (!hasBridge()) return;
  try {
    const recovered = await invokeCommand("recover_recordings");
    const saved = (recovered ?? []).filter((r) => r && r.path);
    if (!saved.length) return;
    rt.lastSavedPath = saved[saved.length - 1].path;
    const names = saved.map((r) => r.folderPath).join(", ");
    const text =
      saved.length === 1
        ? `Recovered an unfinished recording: ${names}`
        : `Recovered ${saved.length} unfinished recordings: ${names}`;
    state.recoveredRecordings = saved;
    setRecordingStatus(text);
    showNotice(text, 12000);
    updateRecordControls();
  } catch (error) {
    setRecordingStatus(`Could not recover an unfinished recording: ${error}`);
  }
}

// ---- wiring ----

function toggleRecording() {
  if (state.recording) stopRecording();
  else startRecording();
}

function bind() {
  build();
  loadSettings();
  ui.record.addEventListener("click", toggleRecording);
  ui.sidecarRecord.addEventListener("click", toggleRecording);
  ui.showRecordings.addEventListener("click", openRecordings);
  ui.sidecarFolder.addEventListener("click", openRecordings);
  ui.quality.addEventListener("change", () => {
    state.recordingQuality = qualityProfile(ui.quality.value).key;
    localStorage.setItem(QUALITY_STORAGE_KEY, state.recordingQuality);
    setRecordingStatus(qualityChangedStatus(state.recordingQuality));
  });
  ui.markerColor.addEventListener("change", syncMarkerColor);
  ui.markerRadius.addEventListener("input", syncMarkerRadius);
  for (const key of ["company", "url", "email"]) {
    ui[`brand_${key}Enabled`].addEventListener("change", saveTourBranding);
    ui[`brand_${key}`].addEventListener("input", saveTourBranding);
  }
  ui.logoEnabled.addEventListener("change", saveTourBranding);
  ui.logoInput.addEventListener("change", () => {
    loadBrandLogo(ui.logoInput.files?.[0]);
    ui.logoInput.value = "";
  });
  Object.assign(app.actions, {
    startRecording,
    stopRecording,
    setRecordingMode,
    logTimelineEvent,
    logRecordingEvent,
    markCursor: markCurrentCursor,
    addRecordingMarker,
    connectSpeechToRecording,
    openRecordings,
    offerRecordingsFolder,
    setRecordingStatus,
    saveSelectedRecordingMetadata,
    modeStatus,
  });
  // For the frame benchmark and tests: one frame painted on demand, and the recent
  // paint times.
  window.__lumivaneRecording = {
    paintFrame,
    setRecordingCanvasSize,
    paintTimes: () => [...rt.paintTimes],
    deckImage: () => currentDeckImage(),
  };
}

registerFeature({
  bind,
  events: {
    "tour-marker-added": (event) => addRecordingMarker(event?.payload),
  },
  start: () => {
    updateRecordControls();
    recoverRecordings();
  },
  render: () => {
    renderModeTexts();
    updateRecordControls();
  },
});
