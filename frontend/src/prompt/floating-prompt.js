// The floating prompt: the current page in a small window that stays above the
// presentation. In the desktop app it is a native always-on-top window (its page is
// floating-prompt.html) that follows the stage's page, scroll position and mirroring;
// in a browser the engine's picture-in-picture window where there is one, else the
// button says "PiP Unavailable".
import { app, state } from "../shared/app.js";
import { emitEvent, hasBridge, invokeCommand, listenEvent } from "../shared/bridge.js";
import { floatingPromptView } from "./prompt-logic.js";
import { promptLayout } from "./prompt-stage.js";
import { byId, ui } from "../shared/stage-ui.js";

const FLOAT_LABEL = "floating-prompt";
// The native window is open (as far as its page has told).
let nativeOpen = false;
// The last view sent to it, so that unchanged frames send nothing.
let sentView = "";

function currentView() {
  const layout = ui.promptText && ui.viewport ? promptLayout() : { text: 0, visible: 0, line: 0 };
  return floatingPromptView(state, {
    mirror: ui.mirror.checked,
    textHeight: layout.text,
    visibleHeight: layout.visible,
    lineHeight: layout.line,
  });
}

// Sends the view to the native window when it changed.
function syncNative() {
  if (!nativeOpen) return;
  const view = currentView();
  const key = JSON.stringify(view);
  if (key === sentView) return;
  sentView = key;
  emitEvent("floating-prompt-update", view, FLOAT_LABEL);
}

async function openNative() {
  try {
    await invokeCommand("open_floating_prompt", {});
  } catch (error) {
    app.setStatus(String(error || "Could not open Floating Prompt."));
    return;
  }
  nativeOpen = true;
  sentView = "";
  syncNative();
}

async function openPictureInPicture() {
  const pip = globalThis.documentPictureInPicture;
  if (!pip?.requestWindow) {
    state.pipUnavailable = true; // (kept by every later render of the button)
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

function openFloatingPrompt() {
  return hasBridge() ? openNative() : openPictureInPicture();
}

export function bindFloatingPrompt() {
  ui.float = byId("float-prompt");
  ui.float.addEventListener("click", () => {
    // In the Product Tour Stage the same button is the Cue Bar's.
    if (state.stageMode === "tour") return;
    openFloatingPrompt().catch(() => {});
  });
  // The window's page asks for the view when it loads, and says when it goes away.
  listenEvent("floating-prompt-request", () => {
    nativeOpen = true;
    sentView = "";
    syncNative();
  });
  listenEvent("floating-prompt-closed", () => {
    nativeOpen = false;
  });
}

export function renderFloatingPrompt() {
  if (state.pipWindow && !state.pipWindow.closed) {
    const p = state.pipWindow.document.querySelector("p");
    if (p) {
      p.textContent = state.pages[state.pageIndex] ?? "";
      p.style.transform = ui.mirror.checked ? "scaleX(-1)" : "";
    }
  }
  syncNative();
}

// Every frame: the native window follows the scroll position.
export function floatingPromptFrame() {
  syncNative();
}
