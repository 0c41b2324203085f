// Controls for reading from the stage: the prompt text size (remembered), the
// prompt-only view, hand nudges by wheel and keys, pace keys, an optional 3-2-1
// countdown before auto-scroll, an optional hold while the pointer rests on the prompt,
// and the talk's elapsed time.
import { app, state } from "../shared/app.js";
import { formatDuration, MAX_WPM, MIN_WPM } from "./script-model.js";
import { byId, el, ui } from "../shared/stage-ui.js";

export const READING_KEY = "lumivane-reading-v1";
export const MIN_SCALE = 0.6;
export const MAX_SCALE = 2;
const COUNTDOWN_FROM = 3;

// Stored options: { textScale, countdown, pauseOnHover }; anything unreadable is the default.
export function readReading(stored) {
  try {
    const value = JSON.parse(stored);
    if (value && typeof value === "object") {
      const scale = Number(value.textScale);
      return {
        textScale: Number.isFinite(scale) ? Math.min(Math.max(scale, MIN_SCALE), MAX_SCALE) : 1,
        countdown: value.countdown === true,
        pauseOnHover: value.pauseOnHover === true,
      };
    }
  } catch {
    // unreadable: defaults
  }
  return { textScale: 1, countdown: false, pauseOnHover: false };
}

function storeReading() {
  try {
    localStorage.setItem(
      READING_KEY,
      JSON.stringify({
        textScale: state.promptScale,
        countdown: state.countdownEnabled,
        pauseOnHover: state.pauseOnHover,
      }),
    );
  } catch {
    // storage unavailable: the options still apply for this session
  }
}

function toggle(id, label, checked) {
  const input = el("input", { type: "checkbox", id, checked });
  return { input, label: el("label", {}, [input, ` ${label}`]) };
}

export function buildReadingControls() {
  const host = byId("rail-prompt-window");
  ui.textSize = el("input", {
    type: "range",
    id: "prompt-text-size",
    min: String(MIN_SCALE * 100),
    max: String(MAX_SCALE * 100),
    step: "5",
  });
  ui.textSizeValue = el("output", { id: "prompt-text-size-value" });
  const countdown = toggle("toggle-countdown", "Count down 3-2-1 before Auto Scroll", false);
  const hover = toggle("toggle-hover-pause", "Pause while the pointer rests on the prompt", false);
  ui.countdownToggle = countdown.input;
  ui.hoverToggle = hover.input;
  host?.append(
    el("label", { htmlFor: "prompt-text-size", className: "tp-size-label" }, [
      "Prompt text size ",
      ui.textSizeValue,
    ]),
    ui.textSize,
    countdown.label,
    hover.label,
  );

  byId("rail-pace")?.append(
    el("p", {
      id: "reading-keys",
      className: "tp-status",
      textContent:
        "Keys: [ slower \u00b7 ] faster \u00b7 \u2191/\u2193 or wheel nudge \u00b7 F prompt only",
    }),
  );

  ui.promptOnlyButton = el("button", {
    type: "button",
    id: "prompt-only",
    className: "tp-prompt-only",
    textContent: "Full Screen",
    title: "Show only the prompt (F); Escape leaves",
  });
  ui.teleprompter.querySelector(".teleprompter__tabs")?.append(ui.promptOnlyButton);
  ui.countdownBadge = el("div", { className: "tp-countdown", "aria-live": "assertive" });
  ui.heldBadge = el("div", {
    className: "tp-held",
    textContent: "Paused while the pointer is on the prompt",
  });
  ui.promptOnlyStatus = el("div", { className: "tp-prompt-only-status" });
  ui.viewport.append(ui.countdownBadge, ui.heldBadge);
  ui.teleprompter.append(ui.promptOnlyStatus);

  ui.railElapsed = el("span", { id: "rail-elapsed-time" });
  ui.resetElapsed = el("button", {
    type: "button",
    id: "reset-elapsed",
    className: "tp-reset-elapsed",
    textContent: "Reset",
    title: "Start the talk clock again",
  });
  document
    .querySelector(".tp-rail-timings")
    ?.append(
      el("dt", { textContent: "Elapsed" }),
      el("dd", {}, [ui.railElapsed, " ", ui.resetElapsed]),
    );

  const stored = (() => {
    try {
      return readReading(localStorage.getItem(READING_KEY));
    } catch {
      return readReading(null);
    }
  })();
  state.promptScale = stored.textScale;
  state.countdownEnabled = stored.countdown;
  state.pauseOnHover = stored.pauseOnHover;
}

// The talk clock starts with the first slide change or auto-scroll of the talk.
export function startTalkClock() {
  if (!state.talkStartedAt) state.talkStartedAt = Date.now();
}

export function elapsedText() {
  const seconds = state.talkStartedAt ? (Date.now() - state.talkStartedAt) / 1000 : 0;
  return formatDuration(Math.floor(seconds));
}

function renderElapsed() {
  const text = elapsedText();
  if (ui.railElapsed.textContent !== text) ui.railElapsed.textContent = text;
  const status = `${ui.pageMeter?.textContent ?? ""} \u00b7 Elapsed ${text}`;
  if (ui.promptOnlyStatus.textContent !== status) ui.promptOnlyStatus.textContent = status;
}

// The countdown gate in front of auto-scroll: start() runs at once when the countdown is
// off or auto-scroll already runs, else after 3, 2, 1. Returns whether it started now.
let countdownTimer = 0;
export function withCountdown(start) {
  if (!state.countdownEnabled || state.auto) {
    startTalkClock();
    return start();
  }
  if (state.countdown > 0) return false;
  state.countdown = COUNTDOWN_FROM;
  renderReadingControls();
  countdownTimer = setInterval(() => {
    state.countdown -= 1;
    if (state.countdown <= 0) {
      clearInterval(countdownTimer);
      state.countdown = 0;
      startTalkClock();
      start();
    }
    renderReadingControls();
  }, 1000);
  return false;
}

// Stops a running countdown; true when there was one.
export function cancelCountdown() {
  if (state.countdown <= 0) return false;
  clearInterval(countdownTimer);
  state.countdown = 0;
  renderReadingControls();
  return true;
}

export function autoScrollHeld() {
  return state.pauseOnHover && state.pointerOnPrompt;
}

// Whether the engine's full screen is the one this view asked for.
let ownFullscreen = false;
// Whether this view has asked for full screen and the engine has not yet entered it.
let fullscreenAsked = false;

export function setPromptOnly(on) {
  const next = Boolean(on);
  if (next === state.promptOnly) return;
  state.promptOnly = next;
  if (!next) ownFullscreen = false;
  const root = document.documentElement;
  try {
    if (next && !document.fullscreenElement) {
      fullscreenAsked = true;
      root.requestFullscreen?.()?.catch?.(() => (fullscreenAsked = false));
    }
    if (!next && document.fullscreenElement) document.exitFullscreen?.()?.catch?.(() => {});
  } catch {
    // no full-screen here: the prompt still fills the window
  }
  app.render();
}

export function changePace(delta) {
  const wpm = Math.min(Math.max(state.wpm + delta, MIN_WPM), MAX_WPM);
  if (wpm === state.wpm) return;
  state.wpm = wpm;
  const slider = byId("pace-slider");
  if (slider) slider.value = String(wpm);
  app.render();
}

// Pixels of one prompt line, for key nudges.
function lineHeight() {
  return parseFloat(getComputedStyle(ui.promptText).lineHeight) || 40;
}

export function bindReadingControls({ nudge }) {
  ui.textSize.addEventListener("input", () => {
    state.promptScale = Number(ui.textSize.value) / 100;
    storeReading();
    app.render();
  });
  ui.countdownToggle.addEventListener("change", () => {
    state.countdownEnabled = ui.countdownToggle.checked;
    if (!state.countdownEnabled) cancelCountdown();
    storeReading();
  });
  ui.hoverToggle.addEventListener("change", () => {
    state.pauseOnHover = ui.hoverToggle.checked;
    storeReading();
    renderReadingControls();
  });
  ui.promptOnlyButton.addEventListener("click", () => setPromptOnly(!state.promptOnly));
  ui.resetElapsed.addEventListener("click", () => {
    state.talkStartedAt = 0;
    renderElapsed();
  });
  document.addEventListener("fullscreenchange", () => {
    // Leaving full screen by the engine's own Escape leaves the prompt-only view too.
    if (document.fullscreenElement) {
      ownFullscreen = state.promptOnly;
      // The view was left (Escape) while the engine was still going full screen, which
      // it finished after: it comes back out rather than keep the window full screen.
      if (fullscreenAsked && !state.promptOnly) document.exitFullscreen?.()?.catch?.(() => {});
      fullscreenAsked = false;
    } else if (ownFullscreen) {
      ownFullscreen = false;
      setPromptOnly(false);
    }
  });
  ui.viewport.addEventListener(
    "wheel",
    (event) => {
      if (state.promptViewMode === "notes") return; // the notes scroll natively
      event.preventDefault();
      const lines = event.deltaMode === 1 ? lineHeight() : event.deltaMode === 2 ? 400 : 1;
      nudge(event.deltaY * lines);
    },
    { passive: false },
  );
  ui.viewport.addEventListener("pointerenter", () => {
    state.pointerOnPrompt = true;
    renderReadingControls();
  });
  ui.viewport.addEventListener("pointerleave", () => {
    state.pointerOnPrompt = false;
    renderReadingControls();
  });
  let resizeFrame = 0;
  window.addEventListener("resize", () => {
    // The prompt's line breaks follow its width.
    cancelAnimationFrame(resizeFrame);
    resizeFrame = requestAnimationFrame(() => app.render());
  });
  setInterval(renderElapsed, 1000);
  Object.assign(app.actions, {
    nudgePrompt: (lines) => {
      // The Notes view scrolls as a page does; the prompt moves under its reading band.
      if (state.promptViewMode === "notes") ui.viewport.scrollTop += lines * lineHeight();
      else nudge(lines * lineHeight());
    },
    changePace,
    togglePromptOnly: () => setPromptOnly(!state.promptOnly),
    leavePromptOnly: () => setPromptOnly(false),
    isPromptOnly: () => state.promptOnly,
  });
}

// Writes only what changed: rewriting the same text or attribute still marks the page
// for a new layout, which a long script makes dear.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export function renderReadingControls() {
  ui.teleprompter.style.setProperty("--prompt-scale", String(state.promptScale));
  const percent = String(Math.round(state.promptScale * 100));
  if (ui.textSize.value !== percent) ui.textSize.value = percent;
  setText(ui.textSizeValue, `${percent}%`);
  ui.countdownToggle.checked = state.countdownEnabled;
  ui.hoverToggle.checked = state.pauseOnHover;
  document.body.classList.toggle("is-prompt-only", state.promptOnly);
  setText(ui.promptOnlyButton, state.promptOnly ? "Exit Full Screen" : "Full Screen");
  if (ui.promptOnlyButton.getAttribute("aria-pressed") !== String(state.promptOnly))
    ui.promptOnlyButton.setAttribute("aria-pressed", String(state.promptOnly));
  setText(ui.countdownBadge, state.countdown > 0 ? String(state.countdown) : "");
  if (ui.countdownBadge.hidden !== state.countdown <= 0)
    ui.countdownBadge.hidden = state.countdown <= 0;
  ui.teleprompter.classList.toggle("is-held", state.auto && autoScrollHeld());
  renderElapsed();
}
