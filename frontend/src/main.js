// Boot of the main window.
import {
  app,
  state,
  els,
  actions,
  features,
  render,
  setStatus,
  TOUR_READY_STATUS,
} from "./shared/app.js";
import { unprovidedActions } from "./shared/actions.js";
import { hasBridge, listenEvent } from "./shared/bridge.js";
import { handleKey } from "./shared/keys.js";
import { resetModel } from "./prompt/script-model.js";
import { DEFAULT_WPM } from "./shared/state.js";
import "./features.js";

const SPLASH_MS = 1800;
const REMOTE_PULL_MS = 900;
const FRONTMOST_REFRESH_MS = 1200;

const TOUR_EVENTS = [
  "tour-marker-added",
  "tour-cue-request",
  "tour-marker-shortcut",
  "tour-prev-shortcut",
  "tour-next-shortcut",
  "tour-record-shortcut",
  "tour-stop-recording-shortcut",
  "tour-start-presentation-shortcut",
  "tour-end-presentation-shortcut",
];

function collectElements() {
  const byId = (id) => document.getElementById(id);
  Object.assign(els, {
    splash: byId("splash"),
    splashEnter: byId("splash-enter"),
    bridgeStatus: byId("bridge-status"),
    statusLine: byId("status-line"),
    modeIndicator: byId("mode-indicator"),
    scriptText: byId("script-text"),
    paceSlider: byId("pace-slider"),
    paceValue: byId("pace-value"),
    readAloudToggle: byId("read-aloud-toggle"),
    settingsDialog: byId("settings-dialog"),
    captureAreaDialog: byId("capture-area-dialog"),
    studio: byId("studio-surface"),
  });
}

function eachFeature(method, ...args) {
  for (const f of features) {
    try {
      f[method]?.(app, ...args);
    } catch (error) {
      console.error(`${method} failed`, error);
    }
  }
}

function resetScriptModel() {
  if (els.scriptText) {
    els.scriptText.value = "";
    els.scriptText.placeholder = "Loaded speaker notes will appear here.";
  }
  resetModel(state);
  showPace();
  state.readAloud = Boolean(els.readAloudToggle?.checked);
  state.readAloudVoice = actions.normalizeVoice(localStorage.getItem("lumivane-read-aloud-voice"));
  eachFeature("reset");
}

// The slider and its read-out show the state's pace (the page has no pace of its own).
function showPace() {
  if (els.paceSlider) els.paceSlider.value = String(state.wpm);
  if (els.paceValue) els.paceValue.textContent = `${state.wpm} WPM`;
}

function hideSplash() {
  els.splash?.classList.add("splash--hidden");
}

function dialogOpen(dialog) {
  return Boolean(dialog?.open);
}

function closeDialog(dialog) {
  if (dialog?.open) dialog.close();
}

function openSettings() {
  actions.openSettingsDialog();
}

function openStudio() {
  actions.openStudio();
}

// Closes whatever screen lies on top of the stage (the studio with its viewer, the
// settings, the capture area), so a change of stage shows the stage itself.
function closeScreensOnTop() {
  if (actions.isStudioOpen()) actions.closeStudio();
  if (dialogOpen(els.settingsDialog)) actions.closeSettingsDialog();
  closeDialog(els.captureAreaDialog);
}

function setMode(payload) {
  closeScreensOnTop();
  if (payload === "tour") {
    state.stageMode = "tour";
    state.tourStatus = TOUR_READY_STATUS;
    setStatus(TOUR_READY_STATUS);
  } else {
    state.stageMode = "stage";
    // The tour's hint belongs to the tour stage: it goes when the prompt stage returns.
    if (state.status === state.tourStatus) setStatus("");
    state.tourStatus = "";
  }
  render();
}

// What the key handler table reaches.
const keyApp = {
  isCaptureAreaOpen: () => dialogOpen(els.captureAreaDialog),
  closeCaptureArea: (status) => {
    closeDialog(els.captureAreaDialog);
    setStatus(status);
  },
  isStudioViewerOpen: () => Boolean(actions.isStudioViewerOpen()),
  closeStudioViewer: () => actions.closeEnhanceViewer(),
  isStudioOpen: () => Boolean(actions.isStudioOpen()),
  closeStudio: () => actions.closeStudio(),
  isSettingsOpen: () => dialogOpen(els.settingsDialog),
  closeSettings: () => actions.closeSettingsDialog(),
  isRecording: () => state.recording,
  startRecording: () => actions.startRecording(),
  stopRecording: () => actions.stopRecording(),
  startProductTour: () => actions.startProductTour(),
  endProductTour: () => actions.endProductTour(),
  markCursor: () => actions.markCursor(),
  go: (delta) => actions.go(delta),
  toggleCameraBubble: () => actions.toggleCameraBubble(),
  tourShortcuts: () => state.tourShortcuts,
  logShortcut: (key, action) => actions.logTimelineEvent("shortcut", { key, action }),
  nudgePrompt: (lines) => actions.nudgePrompt(lines),
  changePace: (delta) => actions.changePace(delta),
  togglePromptOnly: () => actions.togglePromptOnly(),
  leavePromptOnly: () => actions.leavePromptOnly(),
  isPromptOnly: () => Boolean(actions.isPromptOnly()),
};

function bindShell() {
  els.splashEnter?.addEventListener("click", hideSplash);
  els.paceSlider?.addEventListener("input", () => {
    state.wpm = Number(els.paceSlider.value) || DEFAULT_WPM;
    if (els.paceValue) els.paceValue.textContent = `${state.wpm} WPM`;
    render();
  });
  els.readAloudToggle?.addEventListener("change", () => {
    state.readAloud = els.readAloudToggle.checked;
    render();
  });
  for (const button of document.querySelectorAll("[data-close-dialog]")) {
    button.addEventListener("click", () =>
      closeDialog(document.getElementById(button.dataset.closeDialog)),
    );
  }
}

function subscribe() {
  listenEvent("lumivane://set-mode", (event) => setMode(event?.payload));
  listenEvent("lumivane://open-settings", () => openSettings());
  listenEvent("lumivane://open-enhance-audio", () => openStudio());
  listenEvent("lumivane://remote-command", (event) => actions.handleRemoteCommand(event?.payload));
  listenEvent("lumivane://studio-video-progress", (event) => actions.handleStudioProgress(event));
  const featureEvents = new Map();
  for (const f of features) {
    for (const [name, handler] of Object.entries(f.events ?? {})) {
      if (!featureEvents.has(name)) featureEvents.set(name, []);
      featureEvents.get(name).push(handler);
    }
  }
  for (const name of new Set([...TOUR_EVENTS, ...featureEvents.keys()])) {
    listenEvent(name, (event) => {
      for (const handler of featureEvents.get(name) ?? []) {
        try {
          handler(event, app);
        } catch (error) {
          console.error(error);
        }
      }
    });
  }
}

function registerServiceWorker() {
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("/sw").catch(() => {});
  }
}

function startTimers() {
  setInterval(() => eachFeature("remotePull"), REMOTE_PULL_MS);
  setInterval(() => eachFeature("frontmostRefresh"), FRONTMOST_REFRESH_MS);
  const frame = (time) => {
    eachFeature("frame", time);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export function boot() {
  collectElements();
  state.bridge = hasBridge();
  if (els.bridgeStatus)
    els.bridgeStatus.textContent = state.bridge ? "Desktop app" : "Browser mode";
  localStorage.setItem("lumivane-click-bubbles", "false");
  resetScriptModel();
  bindShell();
  eachFeature("bind");
  // Every declared action has a feature behind it once the features have bound.
  const unprovided = unprovidedActions(actions);
  if (unprovided.length) console.error(`Actions no feature provides: ${unprovided.join(", ")}`);
  subscribe();
  window.addEventListener("keydown", (event) => handleKey(event, keyApp));
  registerServiceWorker();
  eachFeature("start");
  render();
  startTimers();
  setTimeout(hideSplash, SPLASH_MS);
  window.__lumivaneApp = app;
  // What the window asks before it closes: whether a take is "recording" or "saving"
  // (else ""), and the Stop & Save it runs when the user chooses to close anyway.
  window.__lumivaneCloseGuard = Object.freeze({
    take: () => {
      if (state.recording) return "recording";
      return state.recordingUiState === "saving" ? "saving" : "";
    },
    stopTake: () => actions.stopRecording(),
  });
}

boot();
