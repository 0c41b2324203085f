// The product tour's floating windows seen from the main window: the cue bar (kept
// in step with the prompt through "tour-cue-update") and the camera bubble.
import { app, registerFeature, state } from "./app.js";
import { emitEvent, hasBridge, invokeCommand } from "./bridge.js";
import { el } from "./stage-ui.js";
import { cueUpdate } from "./tour-cue.js";

let lastSent = "";

function setTourStatus(text) {
  state.tourStatus = text;
  app.setStatus(text);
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

function bind() {
  const button = (id, text, onClick, tourOnly = false) => {
    const node = el("button", { type: "button", id, textContent: text });
    if (tourOnly) node.dataset.tourOnly = "";
    node.addEventListener("click", onClick);
    return node;
  };
  const controls = document.getElementById("slide-controls");
  const next = document.getElementById("next-slide");
  const stageButtons = [
    button("camera-bubble", "Camera Bubble", openCameraBubble),
    button("cue-bar-button", "Cue Bar", openCueBar, true),
  ];
  for (const node of stageButtons) controls?.insertBefore(node, next ?? null);
  document.getElementById("sidecar-ribbon")?.append(
    button("sidecar-cue", "Cue", openCueBar),
    button("sidecar-cue-top", "Cue top", () => moveCueBar("top")),
    button("sidecar-cue-bottom", "Cue bottom", () => moveCueBar("bottom")),
    button("sidecar-camera", "Camera", openCameraBubble),
  );
  Object.assign(app.actions, { toggleCameraBubble: openCameraBubble, openCueBar, moveCueBar });
}

registerFeature({
  bind,
  events: {
    "tour-cue-request": () => syncCueBar(true),
  },
  render: () => syncCueBar(),
});
