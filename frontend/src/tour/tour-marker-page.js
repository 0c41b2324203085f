// A marker bubble window: pulses once when it opens (colour from the stored marker
// setting) and again on "pulse-marker", and closes shortly after its last pulse.
import { listenEvent } from "../shared/bridge.js";
import { MARKER_CLOSE_MS, bubbleColor, withAlpha } from "./tour-marker-view.js";

const svg = document.getElementById("marker");
const parts = {
  halo: document.getElementById("marker-halo"),
  fill: document.getElementById("marker-fill"),
  ring: document.getElementById("marker-ring"),
};
let color = bubbleColor(localStorage.getItem("lumivane-marker-color"));
let closeTimer = 0;

function paint() {
  parts.halo.setAttribute("stroke", withAlpha(color, 0.2));
  parts.fill.setAttribute("fill", withAlpha(color, 0.12));
  parts.ring.setAttribute("stroke", withAlpha(color, 0.96));
  svg.style.filter = `drop-shadow(0 0 28px ${withAlpha(color, 0.42)})`;
}

function pulse() {
  paint();
  svg.classList.remove("is-pulsing");
  void svg.getBoundingClientRect(); // restart the animation
  svg.classList.add("is-pulsing");
  document.body.dataset.pulses = String(Number(document.body.dataset.pulses ?? 0) + 1);
  clearTimeout(closeTimer);
  closeTimer = setTimeout(() => window.__LUMIVANE__?.window?.close(), MARKER_CLOSE_MS);
}

pulse();
listenEvent("pulse-marker", (event) => {
  color = bubbleColor(event?.payload?.color, color);
  pulse();
});
