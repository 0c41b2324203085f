// The cue bar window's page: the current step and its cue line, sent by the main
// window with "tour-cue-update". The bar is dragged by pressing anywhere on it except
// its close button.
import { emitEvent, invokeCommand, listenEvent } from "../shared/bridge.js";
import { CUE_REQUEST_DELAYS_MS, cueBarView } from "./tour-cue.js";

const bar = document.getElementById("cue-bar");
const stepLabel = document.getElementById("cue-step");
const cueLine = document.getElementById("cue-text");
const close = document.getElementById("cue-close");

function draw(payload) {
  const view = cueBarView(payload);
  stepLabel.textContent = view.step;
  cueLine.textContent = view.cue;
  cueLine.title = view.cue;
}

draw(null);
listenEvent("tour-cue-update", (event) => draw(event?.payload));

bar.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || close.contains(event.target)) return;
  invokeCommand("start_cue_bar_drag").catch(() => {});
});
close.addEventListener("click", () => {
  invokeCommand("close_tour_cue_bar").catch(() => {});
});

for (const delay of CUE_REQUEST_DELAYS_MS)
  setTimeout(() => emitEvent("tour-cue-request", null, "main"), delay);
