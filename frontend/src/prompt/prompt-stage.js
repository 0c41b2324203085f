// The prompt stage itself: the wrapped prompt text and its scroll position, the
// prompt/notes tabs, the meters, Prev/Next, auto-scroll and record-and-scroll, the
// read-aloud switch and the sidecar ribbon. The rules are prompt-logic.js's.
import { app, state } from "../shared/app.js";
import { clampPageIndex } from "./script-model.js";
import {
  autoScrollButton,
  autoScrollTick,
  createMeasurer,
  createWrapCache,
  goToPage,
  maxOffset,
  nudgeOffset,
  offsetTransform,
  promptFont,
  readAloudToggle,
  readouts,
  recordScrollButton,
  scrollTimeEstimate,
  setViewMode,
  stageText,
  startAutoScroll,
  stopAutoScroll,
  wrapWidth,
} from "./prompt-logic.js";
import { showNotes } from "./notes-view.js";
import {
  autoScrollHeld,
  cancelCountdown,
  startTalkClock,
  withCountdown,
} from "./reading-controls.js";
import { sendCommand } from "./target-panel.js";
import { byId, el, ui, voice } from "../shared/stage-ui.js";

const wraps = createWrapCache(createMeasurer(() => document.createElement("canvas")));

export function buildPromptStage() {
  ui.teleprompter = byId("teleprompter");
  ui.viewport = byId("prompt-viewport");
  ui.promptText = byId("prompt-text");
  ui.viewPrompt = byId("view-prompt");
  ui.viewNotes = byId("view-notes");
  ui.band = el(
    "div",
    { className: "tp-band", "aria-hidden": "true" },
    el("div", { className: "tp-band__guide" }),
  );
  ui.viewport?.append(ui.band);
  ui.pageMeter = byId("page-meter");
  ui.wordMeter = byId("word-meter");
  ui.audience = byId("audience-output");
  ui.pageCount = el("span", { id: "page-count", className: "meter" });
  byId("page-meter")?.after(ui.pageCount);
  ui.prev = byId("prev-slide");
  ui.next = byId("next-slide");
  ui.autoScroll = byId("auto-scroll");
  ui.recordScroll = byId("record-scroll");
  ui.progress = document.querySelector("#progress-timeline .progress-timeline__bar");
  ui.readAloud = byId("read-aloud-toggle");
  ui.wpmValue = byId("pace-value");
  const sidecar = byId("sidecar-ribbon");
  ui.sidecarStep = el("span", { id: "sidecar-step" });
  ui.sidecarCue = el("span", { id: "sidecar-cue" });
  sidecar?.append(ui.sidecarStep, " ", ui.sidecarCue);
}

function applyOffset(offset) {
  if (ui.promptText) ui.promptText.style.transform = offsetTransform(offset, ui.mirror?.checked);
}

// Moves the prompt to `offset` (following the voice moves it so).
export function setPromptOffset(offset) {
  state.promptOffset = offset;
  applyOffset(offset);
}

// The prompt text's height, the visible height and one line, as laid out.
export function promptLayout() {
  const text = ui.promptText;
  return {
    text: text.offsetHeight,
    visible: ui.viewport.clientHeight,
    line: parseFloat(getComputedStyle(text).lineHeight) || 0,
  };
}

function stageIo() {
  return {
    heights: promptLayout,
    applyOffset,
    render: () => app.render(),
    speechGateBlocks: () => Boolean(voice("speechGateBlocks")),
    holdForSpeech: () => voice("holdForSpeech"),
    speaking: () => Boolean(voice("speechPlaying")),
    startVoiceOver: () => voice("startVoiceOver"),
    stopVoiceOver: () => voice("stopVoiceOver"),
    stopVoiceOverKeepingAudio: (status) => voice("stopVoiceOverKeepingAudio", status),
    clearSpeechGate: () => voice("clearSpeechGate"),
    sendSlideCommand: (command) => sendCommand(command),
    logSlide: (label, from, to) => app.actions.logTimelineEvent("slide", { label, from, to }),
    advance: () => go(1),
    held: autoScrollHeld,
    stop: () => stopAutoScroll(state, stageIo()),
  };
}

export function go(delta) {
  startTalkClock();
  return goToPage(state, delta, stageIo());
}

export function startScroll(options) {
  return withCountdown(() => startAutoScroll(state, stageIo(), options));
}

export function stopScroll() {
  return stopAutoScroll(state, stageIo());
}

export function toggleAutoScroll() {
  if (cancelCountdown()) return;
  if (state.auto) stopAutoScroll(state, stageIo());
  else {
    // Choosing the fixed rate ends following the voice.
    app.actions.stopVoiceFollow();
    startScroll();
  }
}

// While the prompt follows the voice, the take starts and the voice keeps leading.
async function recordAndScroll() {
  if (!state.recording) await app.actions.startRecording();
  if (state.recording && !state.voiceFollow) startScroll({ withVoiceOver: state.readAloud });
}

export function bindPromptStage() {
  observePromptWidth();
  keepClearOfCamera();
  ui.prev.addEventListener("click", () => go(-1));
  ui.next.addEventListener("click", () => go(1));
  ui.autoScroll.addEventListener("click", toggleAutoScroll);
  ui.recordScroll.addEventListener("click", recordAndScroll);
  ui.viewPrompt.addEventListener("click", () => setViewMode(state, "prompt", stageIo()));
  ui.viewNotes.addEventListener("click", () => setViewMode(state, "notes", stageIo()));
  ui.readAloud?.addEventListener("change", () => {
    const result = readAloudToggle(state, ui.readAloud.checked);
    if (result.stopVoiceOver) voice("stopVoiceOver");
    if (result.startVoiceOver) voice("startVoiceOver");
    app.setStatus(result.status);
  });
}

// The prompt text's width as the last layout left it. Reading clientWidth in a render
// would force a layout of the whole page (with a long script in the script box, the
// dearest part of a page turn or an edit), so a resize observer keeps it, reading it
// when the layout is fresh; a width other than the one the prompt was wrapped for
// renders again before the frame is painted.
let observedWidth = null;
let wrappedForWidth = null;

function observePromptWidth() {
  if (!ui.promptText || typeof ResizeObserver !== "function") return;
  new ResizeObserver(() => {
    observedWidth = ui.promptText.clientWidth;
    if (wrappedForWidth !== null && observedWidth !== wrappedForWidth) app.render();
  }).observe(ui.promptText);
}

// The presenter camera floats over the stage (its composite sits in the teleprompter,
// in a corner the recording settings choose). The prompt keeps out of the camera's
// column, so no line ever runs under it as the text scrolls; the narrower text wraps
// again through the width observer above.
const CAMERA_GAP_PX = 12;
let camera = null;

function cameraClearance() {
  const clear = { left: 0, right: 0 };
  if (!camera || camera.hidden || !camera.isConnected) return clear;
  const c = camera.getBoundingClientRect();
  const v = ui.viewport.getBoundingClientRect();
  if (c.width <= 0 || c.height <= 0 || c.bottom <= v.top || c.top >= v.bottom) return clear;
  if (c.right <= v.left || c.left >= v.right) return clear;
  if (c.left + c.width / 2 >= v.left + v.width / 2) clear.right = v.right - c.left + CAMERA_GAP_PX;
  else clear.left = c.right - v.left + CAMERA_GAP_PX;
  return clear;
}

function clearCamera() {
  const clear = cameraClearance();
  for (const side of ["left", "right"]) {
    const value = `${Math.ceil(clear[side])}px`;
    const name = `--camera-clear-${side}`;
    if (ui.viewport.style.getPropertyValue(name) !== value)
      ui.viewport.style.setProperty(name, value);
  }
}

function keepClearOfCamera() {
  if (!ui.viewport || typeof ResizeObserver !== "function") return;
  const sized = new ResizeObserver(clearCamera);
  const changed = new MutationObserver(clearCamera);
  const find = () => {
    const found = document.getElementById("camera-composite");
    if (found === camera) return;
    camera = found;
    sized.disconnect();
    changed.disconnect();
    sized.observe(ui.viewport);
    if (camera) {
      sized.observe(camera);
      changed.observe(camera, { attributes: true, attributeFilter: ["class", "hidden", "style"] });
    }
    clearCamera();
  };
  new MutationObserver(find).observe(ui.teleprompter, { childList: true });
  find();
}

// The prompt text's font and wrap width.
function promptMetrics() {
  const node = ui.promptText;
  const computed = getComputedStyle(node);
  const width = observedWidth ?? node.clientWidth;
  wrappedForWidth = width;
  return {
    font: promptFont(computed.fontWeight, computed.fontSize, computed.fontFamily),
    width: wrapWidth(width),
  };
}

function wrappedPrompt(text, metrics = promptMetrics()) {
  return wraps.wrap(text, metrics.font, metrics.width);
}

// Draws the stage from the state and answers its read-outs (the cue rail shows them).
export function renderPromptStage() {
  clampPageIndex(state);
  const notes = state.promptViewMode === "notes";
  // classes and tabs
  ui.teleprompter.classList.toggle("is-glass", ui.glass.checked);
  ui.teleprompter.classList.toggle("is-focus-locked", ui.focus.checked);
  ui.teleprompter.classList.toggle("is-notes", notes);
  ui.teleprompter.classList.toggle("is-mirrored", ui.mirror.checked);
  ui.viewPrompt.setAttribute("aria-selected", String(!notes));
  ui.viewNotes.setAttribute("aria-selected", String(notes));
  // text
  const text = stageText(state);
  if (notes) showNotes(ui.promptText, state);
  else {
    // Setting the same text again would still lay it out again.
    const wrapped = wrappedPrompt(text);
    if (ui.promptText.childElementCount || ui.promptText.textContent !== wrapped)
      ui.promptText.textContent = wrapped;
  }
  applyOffset(state.promptOffset);
  // read-outs
  const r = readouts(state);
  ui.pageMeter.textContent = r.pageMeter;
  ui.wordMeter.textContent = r.wordMeter;
  ui.pageCount.textContent = r.pageCount;
  if (ui.progress) ui.progress.style.width = `${r.progressPercent}%`;
  if (ui.wpmValue) ui.wpmValue.textContent = `${state.wpm} WPM`;
  const auto = autoScrollButton(state);
  ui.autoScroll.textContent = auto.text;
  ui.autoScroll.classList.toggle("is-active", auto.active);
  const rec = recordScrollButton(state);
  ui.recordScroll.textContent = rec.text;
  ui.recordScroll.classList.toggle("is-active", rec.active);
  ui.autoAdvance.checked = state.autoAdvance;
  if (ui.readAloud) ui.readAloud.checked = Boolean(state.readAloud);
  ui.sidecarStep.textContent = r.sidecarStep;
  ui.sidecarCue.textContent = r.sidecarCue;
  return r;
}

// A new page starts at its top (and with its voice-over while auto-scrolling).
export function renderPageChange() {
  if (state.pageIndex !== state.lastRenderedPageIndex) {
    state.promptOffset = 0;
    applyOffset(0);
    state.lastRenderedPageIndex = state.pageIndex;
    if (state.auto && state.readAloud) voice("startVoiceOver");
  }
}

export function promptStageFrame(time) {
  autoScrollTick(state, time, stageIo());
}

// Moves the prompt by hand, within its scroll extent.
export function nudgePrompt(pixels) {
  const { text, visible, line } = promptLayout();
  applyOffset(nudgeOffset(state, pixels, maxOffset(state.promptViewMode, text, visible, line)));
}

// What other parts of the page read from the stage.
export function wrappedPages() {
  const metrics = promptMetrics();
  return state.pages.map((p) => wrappedPrompt(p, metrics));
}

export function currentScrollSeconds() {
  return scrollTimeEstimate(state);
}

export function currentCue() {
  return readouts(state).sidecarCue;
}
