// The main window's marker entry points that do not draw: the Marker button's hint and
// the click-bubble switch, which always stays off (markers come from the marker
// shortcut through the compositor's markCurrentCursor).
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { el } from "../shared/stage-ui.js";
import { clickBubbleTexts } from "./tour-marker-view.js";

const CLICK_BUBBLES_KEY = "lumivane-click-bubbles";
let toggle = null;

function tourStatus(text) {
  app.actions.setTourStatus(text);
}

function texts() {
  return clickBubbleTexts(state.tourShortcuts?.marker);
}

export function showTourMarker() {
  tourStatus(texts().off);
}

function markerSettings() {
  const color = localStorage.getItem("lumivane-marker-color") || "#1fcfc6";
  const radius = Number(localStorage.getItem("lumivane-marker-radius")) || 72;
  return { color, radius };
}

export async function setClickMarkerTracking(enabled) {
  if (toggle) toggle.checked = false;
  try {
    localStorage.setItem(CLICK_BUBBLES_KEY, "false");
  } catch {
    // storage full: the switch is off anyway
  }
  if (!hasBridge()) {
    if (enabled) tourStatus(texts().browser);
    return;
  }
  try {
    await invokeCommand("set_click_marker_enabled", { enabled: false, ...markerSettings() });
    if (enabled) tourStatus(texts().recording);
  } catch (error) {
    tourStatus(`Click bubbles stayed off: ${error || "unknown error"}`);
  }
}

function bind() {
  const button = el("button", { type: "button", id: "marker-button", textContent: "Marker" });
  button.dataset.tourOnly = "";
  button.addEventListener("click", showTourMarker);
  const controls = document.getElementById("slide-controls");
  controls?.insertBefore(button, document.getElementById("next-slide"));
  const sidecarMarker = el("button", {
    type: "button",
    id: "sidecar-marker",
    textContent: "Marker",
    title: "How to place marker bubbles",
  });
  sidecarMarker.addEventListener("click", showTourMarker);
  toggle = el("input", { type: "checkbox", id: "click-bubbles-toggle" });
  toggle.addEventListener("change", showTourMarker);
  const switchLabel = el("label", { hidden: true }, [toggle, " Click bubbles"]);
  document.getElementById("sidecar-ribbon")?.append(sidecarMarker, switchLabel);
  Object.assign(app.actions, { showTourMarker, setClickMarkerTracking });
}

registerFeature({ bind });
