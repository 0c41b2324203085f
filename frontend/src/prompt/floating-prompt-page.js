// The floating prompt window's page: shows what the main window sends with
// "floating-prompt-update" ({ text, mirror, progress }) and scrolls through the text as
// far as the stage has scrolled through it. It asks for the current view when it loads.
import { emitEvent, listenEvent } from "../shared/bridge.js";

const viewport = document.getElementById("fp-viewport");
const paragraph = document.getElementById("fp-text");
let view = { text: "", mirror: false, progress: 0 };

function draw() {
  if (paragraph.textContent !== view.text) paragraph.textContent = view.text;
  const overflow = Math.max(0, paragraph.offsetHeight - viewport.clientHeight);
  const y = -Math.round(overflow * view.progress);
  paragraph.style.transform = `translateY(${y}px)${view.mirror ? " scaleX(-1)" : ""}`;
}

listenEvent("floating-prompt-update", (event) => {
  const payload = event?.payload ?? {};
  const progress = Number(payload.progress);
  view = {
    text: String(payload.text ?? ""),
    mirror: Boolean(payload.mirror),
    progress: Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0,
  };
  draw();
});
window.addEventListener("resize", draw);
window.addEventListener("pagehide", () => emitEvent("floating-prompt-closed", null, "main"));
emitEvent("floating-prompt-request", null, "main");
