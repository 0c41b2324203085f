// "Follow my voice" on the prompt stage: the switch beside Auto Scroll, the level meter
// and status, and the prompt moving so that the word being read stands on the reading
// line. The rules are voice-follow-logic.js's; the listening (the microphone's sound to
// the backend's recogniser) is voice-listen.js's.
import { app, state } from "../shared/app.js";
import { invokeCommand, listenEvent } from "../shared/bridge.js";
import { byId, el, ui } from "../shared/stage-ui.js";
import { maxOffset } from "./prompt-logic.js";
import { go, promptLayout, setPromptOffset, stopScroll } from "./prompt-stage.js";
import { createFollowController } from "./voice-follow-logic.js";

export const FOLLOW_TEXT = "Follow my voice";
export const FIXED_PACE_TEXT = "Scroll at my pace instead";
// The prompt closes this share of the way to its place in 100 ms: smooth, but a word
// read is on the reading line within a few frames.
const EASE_PER_100MS = 0.55;
const STATUS_EVERY_MS = 200;

let controller = null;
let listener = null;
let microphone = null;
let ownMicrophone = false;
let shownPage = -1;
let shownPages = null;
let lastFrame = 0;
let lastStatus = 0;

function speaking() {
  return Boolean(app.actions.speechPlaying());
}

export function buildPromptFollow() {
  ui.follow = el("button", {
    type: "button",
    id: "follow-voice",
    textContent: FOLLOW_TEXT,
    title: "Move the prompt with what you read aloud (recognised on this computer)",
  });
  ui.follow.setAttribute("aria-pressed", "false");
  ui.followLevel = el("span", { id: "follow-level", className: "tp-follow__level-bar" });
  ui.followText = el("span", { id: "follow-status-text", className: "tp-follow__text" });
  ui.followFixedPace = el("button", {
    type: "button",
    id: "follow-fixed-pace",
    className: "tp-follow__fixed",
    textContent: FIXED_PACE_TEXT,
    hidden: true,
  });
  ui.followStatus = el(
    "span",
    { id: "follow-status", className: "tp-follow", hidden: true, role: "status" },
    [
      el("span", { className: "tp-follow__level", title: "Microphone level" }, ui.followLevel),
      ui.followText,
      ui.followFixedPace,
    ],
  );
  byId("auto-scroll")?.after(ui.follow, ui.followStatus);
  controller = createFollowController({
    invoke: invokeCommand,
    turnPage: () => go(1),
    autoAdvance: () => Boolean(state.autoAdvance),
    speaking,
  });
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function showLevel(level) {
  const percent = Math.round(Math.min(Math.max(Number(level) || 0, 0), 1) * 100);
  ui.followLevel.style.width = `${percent}%`;
}

// The microphone the recording uses, shared (the listener holds it with a take, so the
// device is opened once). A listener without that opens a copy of a running take's
// stream (a copied track opens no second capture) or the device itself.
async function openMicrophone() {
  if (listener.listeningMicrophone) return listener.listeningMicrophone();
  const held = state.microphoneStream;
  ownMicrophone = true;
  if (held?.active) return held.clone();
  if (!navigator.mediaDevices?.getUserMedia) throw new Error("no microphone capture here");
  return navigator.mediaDevices.getUserMedia({ audio: true });
}

function closeMicrophone() {
  if (ownMicrophone) for (const track of microphone?.getTracks?.() ?? []) track.stop();
  ownMicrophone = false;
  microphone = null;
}

async function loadListener() {
  try {
    return await import("./voice-listen.js");
  } catch {
    return null;
  }
}

function failed(message) {
  stopFollow();
  app.setStatus(message);
}

export async function startFollow() {
  if (state.voiceFollow) return;
  // The fixed-rate scroll pauses; it comes back only if the presenter asks for it.
  if (state.auto) stopScroll();
  state.voiceFollow = true;
  app.render();
  listener ??= await loadListener();
  if (!listener) return failed("Follow my voice is not available in this build.");
  try {
    microphone = await openMicrophone();
  } catch (error) {
    return failed(`Follow my voice needs the microphone: ${error?.message ?? error}`);
  }
  if (!state.voiceFollow) return closeMicrophone();
  listener.onLevel?.(showLevel);
  try {
    // The recogniser first: sound sent before it listens is dropped.
    shownPage = state.pageIndex;
    shownPages = state.pages;
    await controller.start(state.pages, state.pageIndex);
    await listener.startListening(microphone);
  } catch (error) {
    return failed(`Follow my voice could not start: ${error?.message ?? error}`);
  }
  app.render();
}

export function stopFollow() {
  if (!state.voiceFollow && !microphone) return;
  state.voiceFollow = false;
  controller.stop().catch(() => {});
  Promise.resolve()
    .then(() => listener?.stopListening?.())
    .catch(() => {});
  closeMicrophone();
  showLevel(0);
  app.render();
}

export function bindPromptFollow() {
  ui.follow.addEventListener("click", () => (state.voiceFollow ? stopFollow() : startFollow()));
  ui.followFixedPace.addEventListener("click", () => {
    stopFollow();
    app.actions.startAutoScroll();
  });
  listenEvent("voice-follow-words", (event) => controller.onWords(event?.payload ?? event));
  listenEvent("voice-follow-state", (event) => controller.onState(event?.payload ?? event));
  Object.assign(app.actions, {
    startVoiceFollow: startFollow,
    stopVoiceFollow: stopFollow,
  });
}

export function renderPromptFollow() {
  const on = Boolean(state.voiceFollow);
  ui.follow.classList.toggle("is-active", on);
  if (ui.follow.getAttribute("aria-pressed") !== String(on))
    ui.follow.setAttribute("aria-pressed", String(on));
  if (ui.followStatus.hidden === on) ui.followStatus.hidden = !on;
  // The page turned (here, by hand or from the phone) or the script changed.
  if (on && controller.on && (state.pageIndex !== shownPage || state.pages !== shownPages)) {
    shownPage = state.pageIndex;
    shownPages = state.pages;
    controller.pageChanged(state.pages, state.pageIndex).catch(() => {});
  }
}

// Each frame: the prompt eases toward the line of the word last read, and the status
// follows the listening.
export function promptFollowFrame(time) {
  const elapsed = lastFrame ? Math.min(time - lastFrame, 250) : 0;
  lastFrame = time;
  if (!state.voiceFollow || !controller.on) return;
  if (state.promptViewMode === "prompt" && !state.auto) {
    const { text, visible, line } = promptLayout();
    const at = controller.line(ui.promptText.textContent);
    const target = Math.min((at ?? 0) * line, maxOffset("prompt", text, visible, line));
    const gap = target - state.promptOffset;
    if (Math.abs(gap) >= 0.5) {
      const share = 1 - Math.pow(1 - EASE_PER_100MS, elapsed / 100);
      setPromptOffset(Math.abs(gap) < 1 ? target : state.promptOffset + gap * share);
    }
  }
  if (time - lastStatus >= STATUS_EVERY_MS) {
    lastStatus = time;
    setText(ui.followText, controller.tick(Date.now()));
    const lost = controller.lost;
    if (ui.followFixedPace.hidden === lost) ui.followFixedPace.hidden = !lost;
  }
}
