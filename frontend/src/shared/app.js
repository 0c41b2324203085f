// The page's one state object (every field is declared in state.js), its element table,
// its actions (every one declared in actions.js) and the hooks that feature modules fill
// in. Every action changes the state and calls render(), which redraws from it.
import { createActions } from "./actions.js";
import { createState } from "./state.js";

export const TOUR_READY_STATUS =
  "Product Tour Stage ready. Dock LumiVane or move it aside, then use Choose Product Window.";

export const state = createState();

export const els = {};

// Feature modules push objects with any of: reset(app), bind(app), events (map of
// event name → handler), start(app), render(app), frame(app, time), remotePull(app),
// frontmostRefresh(app).
export const features = [];

// Actions the key handler, the menu, the phone remote and the features reach; each is
// declared in actions.js and provided by its feature when it binds.
export const actions = createActions();

export function registerFeature(feature) {
  features.push(feature);
}

export function setStatus(text) {
  state.status = String(text ?? "");
  if (els.statusLine) {
    els.statusLine.textContent = state.status;
    // The line shows one row; the whole text is the tooltip.
    els.statusLine.title = state.status;
  }
}

export function render() {
  if (els.modeIndicator) {
    els.modeIndicator.textContent =
      state.stageMode === "tour" ? "Product Tour Stage" : "Prompt Stage";
  }
  document.body.dataset.mode = state.stageMode;
  for (const f of features) {
    try {
      f.render?.(app);
    } catch (error) {
      console.error(error);
    }
  }
}

export const app = { state, els, actions, features, render, setStatus };

// Runs `fn` once right after the next frame is drawn, or within 100 ms when the page
// draws no frames (a hidden or minimised window still pushes to the phone).
export function afterNextFrame(fn, { fallbackMs = 100 } = {}) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, fallbackMs);
}
