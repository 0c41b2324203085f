// The floating prompt: the current page in a picture-in-picture window where the
// engine has one, else the button says "PiP Unavailable".
import { app, state } from "./app.js";
import { byId, ui } from "./stage-ui.js";

async function openFloatingPrompt() {
  const pip = globalThis.documentPictureInPicture;
  if (!pip?.requestWindow) {
    ui.float.textContent = "PiP Unavailable";
    ui.float.disabled = true;
    return;
  }
  if (state.pipWindow && !state.pipWindow.closed) return;
  const win = await pip.requestWindow({ width: 520, height: 220 });
  const style = win.document.createElement("style");
  style.textContent = `html,body{margin:0;height:100%;background:rgba(3,13,24,0.86);color:#f8fbff;}
    body{display:flex;align-items:center;justify-content:center;font-family:system-ui,sans-serif;}
    p{margin:0;padding:18px 24px;text-align:center;font-weight:700;line-height:1.35;
      font-size:clamp(23px,7vw,34px);white-space:pre-wrap;}
    .guide{position:fixed;left:0;right:0;top:50%;height:1px;background:rgba(64,224,255,0.7);}`;
  const paragraph = win.document.createElement("p");
  const guide = win.document.createElement("div");
  guide.className = "guide";
  win.document.head.append(style);
  win.document.body.append(guide, paragraph);
  state.pipWindow = win;
  win.addEventListener("pagehide", () => {
    state.pipWindow = null;
  });
  app.render();
}

export function bindFloatingPrompt() {
  ui.float = byId("float-prompt");
  ui.float.addEventListener("click", () => openFloatingPrompt().catch(() => {}));
}

export function renderFloatingPrompt() {
  if (state.pipWindow && !state.pipWindow.closed) {
    const p = state.pipWindow.document.querySelector("p");
    if (p) {
      p.textContent = state.pages[state.pageIndex] ?? "";
      p.style.transform = ui.mirror.checked ? "scaleX(-1)" : "";
    }
  }
}
