// What the cue bar shows, from a "tour-cue-update" payload ({ step, total, cue }).
// No DOM here, so node can test it.

export const DEFAULT_CUE = "Ready";

function wholeAtLeastOne(value) {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

export function cueBarView(payload) {
  const p = payload && typeof payload === "object" ? payload : {};
  const step = wholeAtLeastOne(p.step);
  const total = Math.max(step, wholeAtLeastOne(p.total));
  const cue = typeof p.cue === "string" && p.cue.trim() !== "" ? p.cue.trim() : DEFAULT_CUE;
  return { step: `STEP ${step}/${total}`, cue };
}

// When the cue bar asks the main window for the current cue: at once, then again in
// case the main window's listener was not ready yet.
export const CUE_REQUEST_DELAYS_MS = [0, 120, 360];

// The camera bubble's status for a failed camera start.
export function cameraFailureText(error, { linux = false } = {}) {
  const name = error?.name ?? "";
  if (name === "NotAllowedError" || name === "SecurityError") {
    return linux
      ? "Camera blocked. Check that your account may use the camera (the video group)."
      : "Camera blocked. Enable LumiVane in Privacy & Security > Camera.";
  }
  const message = error?.message || String(error ?? "unknown error");
  return `Camera failed: ${message}`;
}

// The cue line of the current page: its script cue, else its title, else its text.
export function currentCueBarText(state) {
  const index = Number(state?.pageIndex) || 0;
  const page = state?.scriptPages?.[index];
  for (const text of [page?.cue, page?.title, state?.pages?.[index]]) {
    if (typeof text === "string" && text.trim() !== "") return text.trim();
  }
  return DEFAULT_CUE;
}

// The "tour-cue-update" payload for the main window's state: the 1-based page, the
// deck's slide count (or the prompt's page count, at least 1) and the cue line.
export function cueUpdate(state) {
  const slides = Number(state?.deckSlideCount) || 0;
  const total = Math.max(1, slides > 0 ? slides : (state?.pages?.length ?? 0));
  return {
    step: (Number(state?.pageIndex) || 0) + 1,
    total,
    cue: currentCueBarText(state),
  };
}
