// The product tour's floating windows seen from the main window: the cue bar (kept
// in step with the prompt through "tour-cue-update") and the camera bubble.
import { app, registerFeature, state } from "../shared/app.js";
import { emitEvent, hasBridge, invokeCommand } from "../shared/bridge.js";
import { el } from "../shared/stage-ui.js";
import { cueUpdate } from "./tour-cue.js";

let lastSent = "";

// The standing tour status: the status line, and the sidecar's line unless a notice
// is showing there.
const SIDECAR_NOTICE_MS = 5200;
let sidecarStatus = null;

function showSidecarLine(text) {
  if (!sidecarStatus) return;
  sidecarStatus.textContent = text;
  sidecarStatus.title = text;
}

export function setTourStatus(message) {
  const text = String(message ?? "");
  state.tourStatus = text;
  state.sidecarStatusMessage = text;
  app.setStatus(text);
  const recordingStatus = document.getElementById("recording-status");
  if (recordingStatus) recordingStatus.textContent = text;
  if (!state.sidecarNoticeActive) showSidecarLine(text);
}

export function clearSidecarNotice() {
  clearTimeout(state.sidecarNoticeTimer);
  state.sidecarNoticeTimer = 0;
  state.sidecarNoticeActive = false;
  showSidecarLine(state.sidecarStatusMessage);
}

export function showSidecarNotice(message, duration = SIDECAR_NOTICE_MS) {
  clearTimeout(state.sidecarNoticeTimer);
  state.sidecarNoticeActive = true;
  showSidecarLine(String(message ?? ""));
  state.sidecarNoticeTimer = setTimeout(clearSidecarNotice, duration);
}

// Sends the current step and cue to every window; `force` sends it even when it has
// not changed (a cue bar that just opened or asked).
export function syncCueBar(force = false) {
  if (!hasBridge()) return;
  const payload = cueUpdate(state);
  const text = JSON.stringify(payload);
  if (!force && text === lastSent) return;
  lastSent = text;
  emitEvent("tour-cue-update", payload);
}

export async function openCueBar() {
  if (!hasBridge()) {
    setTourStatus("Cue Bar is available in the desktop app.");
    return;
  }
  try {
    const open = await invokeCommand("toggle_tour_cue_bar");
    if (open) {
      syncCueBar(true);
      setTourStatus("Cue Bar opened. Click the cue icon again to close it.");
    } else {
      setTourStatus("Cue Bar closed.");
    }
  } catch (error) {
    setTourStatus(`Could not toggle Cue Bar: ${error}`);
  }
}

export async function moveCueBar(position) {
  if (!hasBridge()) {
    setTourStatus(`Cue Bar ${position} position is available in the desktop app.`);
    return;
  }
  try {
    await invokeCommand("position_tour_cue_bar", { position });
    syncCueBar(true);
    setTourStatus(`Cue Bar moved to ${position}.`);
  } catch (error) {
    setTourStatus(`Could not move Cue Bar: ${error}`);
  }
}

export async function openCameraBubble() {
  if (!hasBridge()) {
    setTourStatus("Camera Bubble is available in the desktop app.");
    return;
  }
  try {
    const open = await invokeCommand("toggle_camera_bubble");
    setTourStatus(
      open
        ? "Camera Bubble opened. Drag the title strip, or click the camera icon again to close it."
        : "Camera Bubble closed.",
    );
  } catch (error) {
    setTourStatus(`Could not toggle Camera Bubble: ${error}`);
  }
}

// The page's docked ribbon layout: only the sidecar band shows.
function setDockedLayout(side) {
  state.sidecarDocked = side !== null;
  if (side !== null) state.sidecarSide = side;
  document.body.classList.toggle("is-docked", state.sidecarDocked);
  document.body.classList.toggle(
    "is-docked-guided",
    state.sidecarDocked && Boolean(state.guidedRecording),
  );
  if (state.sidecarDocked) document.body.dataset.dockSide = state.sidecarSide;
  else delete document.body.dataset.dockSide;
}

export async function dockSidecar(side) {
  if (state.stageMode !== "tour") app.actions.setRecordingMode("tour");
  setDockedLayout(side);
  app.render();
  if (!hasBridge()) {
    setTourStatus(`Compact ${side} sidecar enabled.`);
    return;
  }
  try {
    await invokeCommand("dock_product_tour_sidecar", {
      side,
      guided: Boolean(state.guidedRecording),
    });
    setTourStatus(`LumiVane docked ${side}. Use the cue icon only when you want the Cue Bar.`);
  } catch (error) {
    setTourStatus(`Could not dock LumiVane: ${error}`);
  }
}

export async function restoreFullView() {
  setDockedLayout(null);
  app.render();
  if (!hasBridge()) {
    setTourStatus("Full LumiVane view restored.");
    return;
  }
  try {
    await invokeCommand("restore_lumivane_window");
    setTourStatus(
      state.productCaptureLabel
        ? `Full LumiVane view restored. Product capture ready: ${state.productCaptureLabel}`
        : "Full LumiVane view restored. Choose the product window to start the tour.",
    );
  } catch (error) {
    setTourStatus(`Could not restore full view: ${error}`);
  }
}

// The product tour stage: start switches to tour mode and asks for the product window
// when none is shared yet; end stops a running take first, else leaves the stage.
export async function startPresentation() {
  if (state.stageMode !== "tour") app.actions.setRecordingMode("tour");
  if (app.actions.productCaptureReady()) {
    setTourStatus(`Product capture ready: ${state.productCaptureLabel}`);
    return;
  }
  await app.actions.chooseProductWindow();
}

export async function endPresentation() {
  if (state.recording) {
    app.actions.stopRecording();
    setTourStatus("Stopping recording. End Product Tour Stage after the save completes.");
    return;
  }
  app.actions.setClickMarkerTracking(false);
  if (hasBridge()) await invokeCommand("close_tour_cue_bar").catch(() => {});
  await restoreFullView();
  await app.actions.stopProductCapture();
  setTourStatus("Product Tour Stage ended.");
  app.actions.setRecordingMode("stage");
}

function bind() {
  const button = (id, text, onClick, tourOnly = false, title = "") => {
    const node = el("button", { type: "button", id, textContent: text, title });
    if (tourOnly) node.dataset.tourOnly = "";
    node.addEventListener("click", onClick);
    return node;
  };
  document.head.append(el("link", { rel: "stylesheet", href: "/src/tour/tour-windows.css" }));
  const strip = el("div", {
    id: "sidecar-drag",
    className: "sidecar-drag",
    title: "Drag LumiVane",
  });
  strip.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    invokeCommand("start_sidecar_drag").catch((error) => setTourStatus(String(error)));
  });
  document.getElementById("sidecar-ribbon")?.prepend(strip);
  // The cue panel of the band drags it too.
  document.getElementById("sidecar-cue")?.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !state.sidecarDocked) return;
    invokeCommand("start_sidecar_drag").catch((error) => setTourStatus(String(error)));
  });
  const controls = document.getElementById("slide-controls");
  const next = document.getElementById("next-slide");
  const stageButtons = [
    button("camera-bubble", "Camera Bubble", openCameraBubble),
    button("cue-bar-button", "Cue Bar", openCueBar, true),
    button("dock-left", "Dock Left", () => dockSidecar("left"), true),
    button("dock-right", "Dock Right", () => dockSidecar("right"), true),
  ];
  for (const node of stageButtons) controls?.insertBefore(node, next ?? null);
  document.getElementById("sidecar-ribbon")?.append(
    button("sidecar-cue-bar", "Cue", openCueBar, false, "Open or close the Cue Bar"),
    button(
      "sidecar-cue-top",
      "Cue top",
      () => moveCueBar("top"),
      false,
      "Move the Cue Bar to the top of the screen",
    ),
    button(
      "sidecar-cue-bottom",
      "Cue bottom",
      () => moveCueBar("bottom"),
      false,
      "Move the Cue Bar to the bottom of the screen",
    ),
    button("sidecar-camera", "Camera", openCameraBubble, false, "Open or close the camera bubble"),
    button(
      "sidecar-full",
      "Full LumiVane",
      restoreFullView,
      false,
      "Return to the full LumiVane window",
    ),
  );
  sidecarStatus = el("p", { id: "sidecar-status", className: "tp-status", role: "status" });
  document.getElementById("sidecar-ribbon")?.append(sidecarStatus);
  // A band button's tooltip shows in the status line while it is hovered or focused
  // (delegated, so buttons other features add to the band take part too).
  const ribbon = document.getElementById("sidecar-ribbon");
  const bandButton = (event) => event.target?.closest?.("#sidecar-ribbon button");
  const hint = (event) => {
    const node = bandButton(event);
    if (node && node.title && !state.sidecarNoticeActive) showSidecarLine(node.title);
  };
  const leave = (event) => {
    if (bandButton(event) && !state.sidecarNoticeActive)
      showSidecarLine(state.sidecarStatusMessage);
  };
  ribbon?.addEventListener("mouseover", hint);
  ribbon?.addEventListener("focusin", hint);
  ribbon?.addEventListener("mouseout", leave);
  ribbon?.addEventListener("focusout", leave);
  Object.assign(app.actions, {
    toggleCameraBubble: openCameraBubble,
    openCueBar,
    moveCueBar,
    dockSidecar,
    restoreFullView,
    startProductTour: startPresentation,
    endProductTour: endPresentation,
    setTourStatus,
    showSidecarNotice,
    clearSidecarNotice,
    leaveSidecar: () => setDockedLayout(null),
  });
}

registerFeature({
  bind,
  events: {
    "tour-cue-request": () => syncCueBar(true),
  },
  render: () => {
    // The record controls show the band in tour mode; docked, it is the whole page.
    if (state.sidecarDocked) document.getElementById("sidecar-ribbon")?.removeAttribute("hidden");
    syncCueBar();
  },
});
