// The studio's Video step: the Create Video button and the progress panel (bar, phase,
// percentage and run times) that every long studio step reports to.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { byId, el } from "../shared/stage-ui.js";
import {
  PROGRESS_HIDE_DELAY_MS,
  createEnhancementProgress,
  finishEnhancementProgressRun as finishRun,
  hideEnhancementProgress as hideProgressState,
  percentText,
  progressEventApplies,
  progressTimeText,
  remixSelectedRecording as remix,
  startEnhancementProgressRun as startRun,
  updateEnhancementProgress as applyProgress,
} from "./studio-video-logic.js";

const ui = {};
const progress = createEnhancementProgress();
let ticker = 0;
let hideTimer = 0;

function setStatus(text) {
  app.actions.setStudioStatus(text);
}

function renderEnhancementProgressTime() {
  if (ui.time) ui.time.textContent = progressTimeText(progress.run, Date.now());
}

// The time line refreshes every second while a run is under way.
function syncTicker() {
  const running = Boolean(progress.run && progress.run.endedAt == null);
  if (running && !ticker) ticker = setInterval(renderEnhancementProgressTime, 1000);
  if (!running && ticker) {
    clearInterval(ticker);
    ticker = 0;
  }
}

function renderProgress() {
  if (!ui.panel) return;
  ui.panel.hidden = !progress.visible;
  ui.fill.style.width = `${progress.percent}%`;
  ui.bar.setAttribute("aria-valuenow", String(Math.round(progress.percent)));
  ui.label.textContent = progress.phase;
  ui.percent.textContent = percentText(progress);
  renderEnhancementProgressTime();
  syncTicker();
}

function updateEnhancementProgress(payload) {
  clearTimeout(hideTimer);
  const message = applyProgress(progress, payload, Date.now());
  renderProgress();
  if (message) setStatus(message);
}

function startEnhancementProgressRun(options) {
  clearTimeout(hideTimer);
  startRun(progress, Date.now(), options);
  renderProgress();
}

function finishEnhancementProgressRun() {
  finishRun(progress, Date.now());
  renderProgress();
}

function hideEnhancementProgress({ delay } = {}) {
  clearTimeout(hideTimer);
  const hide = () => {
    hideProgressState(progress);
    renderProgress();
  };
  if (delay) hideTimer = setTimeout(hide, delay);
  else hide();
}

function handleStudioVideoProgress(event) {
  const payload = event?.payload ?? {};
  if (!progressEventApplies(state, payload)) return;
  updateEnhancementProgress(payload);
}

function setBusy(busy) {
  app.actions.setStudioBusy(busy);
  if (ui.create) ui.create.disabled = busy;
}

function remixSelectedRecording() {
  return remix(state, {
    invoke: hasBridge() ? invokeCommand : null,
    setStatus,
    setRecordingStatus: (text) => app.actions.setRecordingStatus(text),
    showRecordings: () => app.actions.offerRecordingsFolder(),
    setBusy,
    saveSegments: async () => app.actions.saveStudioSegmentsForSelectedRecording(),
    refreshList: (path) => app.actions.refreshStudioList(path),
    settings: () => app.actions.studioVoiceSettings() ?? {},
    progress: updateEnhancementProgress,
    startRun: () => startEnhancementProgressRun({ reset: true }),
    failRun: () => {
      progress.phase = "Failed";
      finishEnhancementProgressRun();
    },
    hideLater: () => hideEnhancementProgress({ delay: PROGRESS_HIDE_DELAY_MS }),
  });
}

function bind() {
  const body = byId("studio-step-video");
  ui.panel = byId("studio-progress");
  if (!body || !ui.panel) return;
  ui.create = el("button", {
    id: "studio-create-video",
    type: "button",
    textContent: "Create Video",
    title: "Render the final video with every screen moment timed to its narration",
  });
  ui.create.addEventListener("click", remixSelectedRecording);
  body.append(el("div", { className: "studio__actions" }, [ui.create]));

  ui.label = el("span", { className: "studio-progress__label" });
  ui.percent = el("span", { className: "studio-progress__percent" });
  ui.fill = el("div", { className: "studio-progress__fill" });
  ui.bar = el("div", { className: "studio-progress__bar", role: "progressbar" }, [ui.fill]);
  ui.bar.setAttribute("aria-valuemin", "0");
  ui.bar.setAttribute("aria-valuemax", "100");
  ui.time = el("p", { className: "studio-progress__time" });
  ui.panel.replaceChildren(
    el("div", { className: "studio-progress__head" }, [ui.label, ui.percent]),
    ui.bar,
    ui.time,
  );
  renderProgress();

  Object.assign(app.actions, {
    remixSelectedRecording,
    handleStudioProgress: handleStudioVideoProgress,
    handleStudioVideoProgress,
    updateEnhancementProgress,
    startEnhancementProgressRun,
    finishEnhancementProgressRun,
    clearEnhancementProgressRun: () => {
      progress.run = null;
      renderProgress();
    },
    hideEnhancementProgress,
    renderEnhancementProgressTime,
  });
}

registerFeature({ bind });
