// The full-display marker target: a primary click marks that spot; any other button,
// the context menu or Escape closes it without a marker.
import { invokeCommand } from "../shared/bridge.js";
import { DEFAULT_BUBBLE_COLOR, bubbleColor } from "./tour-marker-view.js";

const DEFAULT_RADIUS = 72;

function close() {
  invokeCommand("close_tour_marker_target").catch(() => {});
}

function storedRadius() {
  const value = Number(localStorage.getItem("lumivane-marker-radius"));
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_RADIUS;
}

window.addEventListener("mousedown", async (event) => {
  event.preventDefault();
  if (event.button !== 0) {
    close();
    return;
  }
  try {
    await invokeCommand("show_tour_marker_at", {
      cursorX: Math.round(event.screenX),
      cursorY: Math.round(event.screenY),
      color: bubbleColor(localStorage.getItem("lumivane-marker-color"), DEFAULT_BUBBLE_COLOR),
      radius: storedRadius(),
    });
  } finally {
    close();
  }
});
window.addEventListener("contextmenu", (event) => {
  event.preventDefault();
  close();
});
for (const type of ["keydown", "keyup"]) {
  window.addEventListener(type, (event) => {
    if (event.key === "Escape") close();
  });
}
