// The studio's Voice step (Generate Voice, Guided Re-record), the guided narration
// player the recorder plays during a guided take, and the saving of a guided take's
// timeline blocks and voice.
import { app, registerFeature, render, state } from "../shared/app.js";
import { fileSrc, hasBridge, invokeCommand } from "../shared/bridge.js";
import { byId, el } from "../shared/stage-ui.js";
import { selectedRecording } from "./studio-logic.js";
import {
  beginGuidedReRecordForSelectedRecording,
  createGuidedNarrationPlayer,
  generateVoiceForSelectedRecording,
  saveGuidedRecordingSegments,
  saveStudioSegmentsForSelectedRecording,
} from "./studio-voice-logic.js";
import { syncCueBar } from "../tour/tour-windows.js";

const ui = {};
let voicing = false;

function setStatus(text) {
  app.actions.setStudioStatus(text);
}

// Guided narration messages go to the tour status in tour mode, else the recording's.
function speechStatus(text) {
  app.actions.modeStatus(text);
}

const player = createGuidedNarrationPlayer({
  state,
  createAudio: () => new Audio(),
  toFileSrc: fileSrc,
  report: speechStatus,
});

function io() {
  return {
    invoke: hasBridge() ? invokeCommand : null,
    setStatus,
    redraw: () => app.actions.redrawStudioScript(),
  };
}

function setBusy(busy) {
  app.actions.setStudioBusy(busy);
  for (const b of [ui.generate, ui.guided]) if (b) b.disabled = busy;
}

async function generateVoice() {
  voicing = true;
  try {
    await generateVoiceForSelectedRecording(state, {
      ...io(),
      setBusy,
      refreshList: (path) => app.actions.refreshStudioList(path),
      settings: () => app.actions.studioVoiceSettings() ?? {},
      progressDone: () => app.actions.hideEnhancementProgress({ delay: 10000 }),
    });
  } finally {
    voicing = false;
  }
}

function beginGuidedReRecord() {
  return beginGuidedReRecordForSelectedRecording(state, {
    ...io(),
    prepareAudio: player.prepareGuidedNarrationAudio,
    clearAudio: player.clearGuidedNarrationAudio,
    closeStudio: () => app.actions.closeStudio(),
    setRecordingMode: (mode) => app.actions.setRecordingMode(mode),
    dockSidecar: (side) => app.actions.dockSidecar(side),
    render,
    syncCueBar: () => syncCueBar(true),
    setTourStatus: (text) => app.actions.setTourStatus(text),
    showNotice: (text, ms) => app.actions.showSidecarNotice(text, ms),
    chooseProductWindow: async () => Boolean(await app.actions.chooseProductWindow()),
  });
}

// While a voice is being generated, the studio's status line names the step under way
// (the progress panel shows it too, where there is one).
function voiceProgress(event) {
  if (!voicing) return;
  const payload = event?.payload ?? {};
  const selected = selectedRecording(state);
  if (payload.recordingPath && selected && payload.recordingPath !== selected) return;
  if (payload.message) setStatus(payload.message);
}

function bind() {
  const body = byId("studio-step-voice");
  ui.generate = el("button", {
    id: "studio-generate-voice",
    type: "button",
    textContent: "Generate Voice",
  });
  ui.guided = el("button", {
    id: "studio-guided-rerecord",
    type: "button",
    textContent: "Guided Re-record",
    title: "Record a clean take while the studio voice plays",
  });
  ui.generate.addEventListener("click", generateVoice);
  ui.guided.addEventListener("click", beginGuidedReRecord);
  body?.append(el("div", { className: "studio__actions" }, [ui.generate, ui.guided]));

  Object.assign(app.actions, {
    generateVoiceForSelectedRecording: generateVoice,
    beginGuidedReRecordForSelectedRecording: beginGuidedReRecord,
    saveStudioSegmentsForSelectedRecording: () =>
      saveStudioSegmentsForSelectedRecording(state, io()),
    saveGuidedRecordingSegments: (recordingPath, metadata = state.lastRecordingMetadata) =>
      saveGuidedRecordingSegments(state, io(), recordingPath, metadata),
    prepareGuidedNarrationAudio: player.prepareGuidedNarrationAudio,
    playGuidedNarrationAudio: player.playGuidedNarrationAudio,
    stopGuidedNarrationAudio: player.stopGuidedNarrationAudio,
    clearGuidedNarrationAudio: player.clearGuidedNarrationAudio,
    guidedNarrationElement: () => {
      if (!player.element() && state.guidedRecording?.narrationPath)
        player.prepareGuidedNarrationAudio(state.guidedRecording.narrationPath);
      return player.element();
    },
  });
}

registerFeature({
  bind,
  events: { "lumivane://studio-video-progress": voiceProgress },
});
