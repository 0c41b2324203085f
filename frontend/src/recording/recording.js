// The recording compositor of the main window: a take from the record button to Stop.
// The parts live beside this file, one concern each: controls.js (buttons, status
// lines, mode), settings.js (stored settings and branding), devices.js (camera and
// microphone), audio-mix.js, compositor.js (the canvas), frame-pump.js (frames on the
// take's own clock), markers.js, timeline.js, take-writer.js (chunks to disk) and
// save.js; the rules live in recording-logic.js and pacing-logic.js.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { releaseMicrophone } from "../shared/microphone.js";
import { captureCropForMode } from "../tour/capture-logic.js";
import { connectSpeechToRecording, ensureRecordingAudioMix } from "./audio-mix.js";
import {
  currentDeckImage,
  frameUnchanged,
  paintFrame,
  setRecordingCanvasSize,
} from "./compositor.js";
import {
  build,
  guided,
  modeStatus,
  offerRecordingsFolder,
  renderModeTexts,
  setRecordingMode,
  setRecordingStatus,
  setSpeechStatus,
  setTourStatus,
  setUiState,
  showNotice,
  updateRecordControls,
} from "./controls.js";
import { startCamera, startMicrophone } from "./devices.js";
import { cameraPaceEvent } from "../camera/camera-pace.js";
import { createFramePump } from "./frame-pump.js";
import {
  addRecordingMarker,
  clickMarkersOff,
  markCurrentCursor,
  restorePointer,
  startGuidedCursorTracking,
  stopGuidedCursorTracking,
} from "./markers.js";
import { TAKE_FPS, pacingEvent, pacingStatus } from "./pacing-logic.js";
import { rt, ui } from "./runtime.js";
import {
  openRecordings,
  recoverRecordings,
  saveRecording,
  saveSelectedRecordingMetadata,
} from "./save.js";
import {
  loadBrandLogo,
  loadSettings,
  saveTourBranding,
  syncMarkerColor,
  syncMarkerRadius,
} from "./settings.js";
import { createTakeWriter } from "./take-writer.js";
import { logRecordingEvent, logTimelineEvent } from "./timeline.js";
import {
  QUALITY_STORAGE_KEY,
  qualityChangedStatus,
  qualityProfile,
  recordingFileName,
  recordingMetadata,
  recordingMimeType as pickMimeType,
  startPlan,
} from "./recording-logic.js";

const TIMESLICE_MS = 1000;
const PAINT_TIMES_KEPT = 600;

// ---- frames and pacing ----

// One frame painted for the take, its paint time kept (the frame benchmark reads them).
function paintTakeFrame(now) {
  const started = performance.now();
  paintFrame(now);
  rt.paintTimes.push(performance.now() - started);
  if (rt.paintTimes.length > PAINT_TIMES_KEPT) rt.paintTimes.shift();
}

// The running status line while a take records, with the pace when it is choppy.
function recordingLine() {
  if (state.recordingMode !== "tour") return "Recording LumiVane stage...";
  return guided()
    ? "Recording guided clean take. Press Marker at each action spot. Recording product tour..."
    : "Recording product tour...";
}

// A message the presenter was just given (a refused action, an error) stays on the
// status line for a while before the pace line takes it; the recording line and the
// pace line's own earlier text give way at once.
const OTHER_STATUS_MS = 5000;

function statusFreeForPace() {
  const shown = document.getElementById("recording-status")?.textContent ?? "";
  if (shown === recordingLine() || (rt.paceShown && shown === rt.paceText)) return true;
  const now = performance.now();
  if (rt.otherStatus.text !== shown) rt.otherStatus = { text: shown, since: now };
  if (now - rt.otherStatus.since < OTHER_STATUS_MS) return false;
  return true;
}

function showPace(pacer) {
  state.recordingPace = {
    fps: pacer.rate.fps,
    targetFps: pacer.fps,
    droppedFrames: pacer.dropped,
    low: pacer.rate.low,
  };
  const text = pacingStatus(pacer);
  if (!statusFreeForPace()) return;
  if (text) {
    modeStatus(text);
    rt.paceText = text;
    rt.paceShown = true;
  } else if (rt.paceShown) {
    modeStatus(recordingLine());
    rt.paceShown = false;
  }
}

function logPeriods(periods) {
  for (const period of periods) {
    const { type, label, detail } = pacingEvent(period);
    logRecordingEvent(type, label, detail);
  }
}

// ---- the take on its way to disk ----

function startTakeWriter(fileName) {
  return createTakeWriter({
    invoke: invokeCommand,
    fileName,
    metadata: {
      ...recordingMetadata(state, new Date()),
      recordingPath: "",
      recordingFolderPath: "",
    },
    onFailure: (error) => {
      if (state.recording) {
        stopRecording(
          `Recording stopped: the recording could not be written to disk (${error}). What was recorded so far is saved.`,
        );
      }
    },
    onOverflow: () => {
      if (state.recording) {
        stopRecording(
          "Recording stopped: the disk could not keep up with the recording. What was recorded so far is saved.",
        );
      }
    },
  });
}

function onChunk(event) {
  if (!event.data || !event.data.size) return;
  if (state.recordingStream) state.recordingStream.add(event.data);
  else state.recordingChunks.push(event.data);
}

async function startRecording() {
  if (typeof window.MediaRecorder !== "function") {
    setRecordingStatus("Recording is not available in this WebView.");
    return;
  }
  if (state.recordingUiState === "saving" || state.recording || state.recordingStarting) return;
  state.recordingStarting = true;
  try {
    await beginRecording();
  } finally {
    state.recordingStarting = false;
  }
}

async function beginRecording() {
  showNotice("", 0);
  const tour = state.stageMode === "tour";
  const isGuided = guided();
  if (tour && !app.actions.productCaptureReady?.()) {
    const chosen = app.actions.chooseProductWindow ? await app.actions.chooseProductWindow() : true;
    if (!chosen) return;
    if (isGuided && app.actions.chooseProductWindow) {
      setTourStatus(
        "Product window shared. Click Start Tour when ready. Studio narration will begin when recording starts.",
      );
      showNotice("Click Start Tour when ready", 7600);
      return;
    }
  }
  const readAloud = !isGuided && Boolean(state.readAloud);
  const wantMicrophone = !isGuided && ui.microphone.checked;
  const cameraWasOn = Boolean(state.cameraStream || rt.cameraStream);
  const camera = ui.presenterVideo.checked ? await startCamera() : false;
  // A camera the take turned on goes off again once the take is saved.
  rt.takeStartedCamera = camera && !cameraWasOn;
  let microphone = null;
  if (wantMicrophone) microphone = await startMicrophone();
  const plan = startPlan({
    mode: state.stageMode,
    camera,
    microphone: Boolean(microphone),
    readAloud,
    asked: ui.presenterVideo.checked || wantMicrophone,
  });
  if (plan.tourStatus) setTourStatus(plan.tourStatus);
  if (plan.speechStatus) setSpeechStatus(plan.speechStatus);
  if (plan.recordingStatus) setRecordingStatus(plan.recordingStatus);
  if (!plan.start) {
    if (microphone) releaseMicrophone("take");
    return;
  }
  state.microphoneStream = microphone;

  const profile = setRecordingCanvasSize(state.recordingQuality);
  // Frames come from the take's own clock, not the page's drawing (see frame-pump.js);
  // frames are shed while the writer is behind.
  const pump = createFramePump({
    canvas: rt.canvas,
    fps: TAKE_FPS,
    paint: paintTakeFrame,
    shed: () => Boolean(state.recordingStream?.behind()),
    still: frameUnchanged,
    onPeriods: logPeriods,
    onRate: showPace,
  });
  rt.framePump = pump;
  // The audio always goes through the mix, over a silent bed: without a microphone, or
  // while a source stalls, the track carries silence and keeps the take's length.
  const micTracks = microphone?.getAudioTracks() ?? [];
  const audioTracks = ensureRecordingAudioMix(micTracks, { includeGuidedNarration: isGuided });
  const mimeType = pickMimeType((t) => MediaRecorder.isTypeSupported(t));
  const options = { videoBitsPerSecond: profile.videoBitsPerSecond };
  if (mimeType) options.mimeType = mimeType;
  const recorder = new MediaRecorder(new MediaStream([pump.track, ...audioTracks]), options);
  recorder.ondataavailable = onChunk;
  recorder.onstop = () => saveRecording();
  state.mediaRecorder = recorder;
  state.recordingMimeType = recorder.mimeType || mimeType || "video/webm";

  Object.assign(state, {
    recording: true,
    recordingMode: state.stageMode,
    activeRecordingQuality: profile.key,
    recordingUsesPresenterVideo: camera,
    recordingMicrophone: Boolean(microphone),
    recordingReadAloud: readAloud,
    recordingStartedAt: Date.now(),
    recordingTimeline: [],
    recordingDurationMs: 0,
    recordingChunks: [],
    recordingMarkers: [],
    lastMetadataPath: "",
    recordingPace: null,
  });
  rt.paceShown = false;
  rt.stopReason = "";
  // The camera's pace over the take is logged at Stop (its picture's rate and its
  // background model's own).
  rt.cameraPaceMark = camera ? (app.actions.cameraPaceMark?.() ?? null) : null;
  setUiState("recording");
  logRecordingEvent("recording-start", "Recording started", {
    mode: state.recordingMode,
    deckName: state.deckName || "",
    productCaptureLabel: state.productCaptureLabel || "",
    presenterVideo: camera,
    microphone: Boolean(microphone),
    narration: readAloud,
    recordingQuality: profile.key,
    recordingWidth: profile.width,
    recordingHeight: profile.height,
    guidedNarration: isGuided ? String(state.guidedRecording.narrationPath ?? "") : "",
    guidedNarrationIncluded: isGuided && Boolean(rt.narrationSource),
    guidedCleanTake: isGuided,
    cursorPolicy: isGuided ? "canvas-scrubbed" : "browser-default",
    captureCrop: captureCropForMode(state.captureCrops, state.recordingMode),
  });
  state.recordingStream = hasBridge()
    ? startTakeWriter(recordingFileName(state.recordingMode, new Date(state.recordingStartedAt)))
    : null;
  updateRecordControls();

  if (tour) {
    setTourStatus(recordingLine());
    clickMarkersOff();
  } else {
    setRecordingStatus(recordingLine());
  }
  if (isGuided) {
    rt.cursorChanged = true;
    startGuidedCursorTracking();
  }
  // The take's clock starts with its first frame, painted as soon as the recorder has
  // been started: the file's own time starts with the first frame and sound it gets. (The
  // recorder's start event is no measure of that: on a busy machine it came 0.05-4 s
  // after the first frames, and the file then ran that much longer than its timeline.)
  try {
    recorder.start(TIMESLICE_MS);
  } catch (error) {
    stopGuidedCursorTracking();
    pump.stop();
    rt.framePump = null;
    state.recording = false;
    setUiState("error");
    modeStatus(`Could not start recording: ${error}`);
    return;
  }
  state.recordingStartedAt = Date.now();
  pump.start(performance.now());
  if (isGuided) {
    try {
      const narration = app.actions.guidedNarrationElement?.();
      if (narration) {
        narration.currentTime = 0;
        await narration.play();
      }
    } catch (error) {
      stopRecording(`Guided narration failed: ${error}`);
      return;
    }
  }
}

function stopRecording(reason) {
  if (!state.recording) return;
  const text = typeof reason === "string" ? reason : "";
  rt.stopReason = text;
  // The last frame (the picture at Stop) goes to the recorder before it stops, so the
  // take lasts until Stop even when the picture stood still.
  const pump = rt.framePump;
  rt.framePump = null;
  const last = pump?.finish();
  if (last) logPeriods(last.periods);
  logCameraPace();
  logRecordingEvent("recording-stop", text || "Recording stopped", { reason: text });
  state.recordingDurationMs = Date.now() - state.recordingStartedAt;
  state.recording = false;
  setUiState("saving");
  stopGuidedCursorTracking();
  restorePointer();
  clickMarkersOff();
  app.actions.stopVoiceOver?.();
  app.actions.guidedNarrationElement?.()?.pause?.();
  updateRecordControls();
  if (state.recordingMode === "tour") {
    setTourStatus(text || "Saving product tour...");
    showNotice("Saving recording...", 5200);
  } else if (text) {
    setRecordingStatus(text);
  }
  const recorder = state.mediaRecorder;
  (last?.delivered ?? Promise.resolve()).then(() => {
    // The take ends when its recorder stops, just after its last frame. The picture at
    // Stop is given once more, a frame's time after the last (the canvas's stream takes
    // no more than its rate), and the recorder stops in the next task: the engine hands a
    // painted frame to the stream as the painting task ends, so the picture's track then
    // ends with the sound's rather than a frame's time (and a late timer) before it. The
    // timeline is set to the file's own length once it is saved (save.js).
    paintTakeFrame(performance.now());
    setTimeout(() => {
      state.recordingDurationMs = Date.now() - state.recordingStartedAt;
      try {
        recorder?.stop();
      } catch {
        saveRecording();
      }
      pump?.stop();
    }, 0);
  });
}

function logCameraPace() {
  const mark = rt.cameraPaceMark;
  rt.cameraPaceMark = null;
  const since = mark ? app.actions.cameraPace?.(mark)?.since : null;
  if (!since) return;
  const { type, label, detail } = cameraPaceEvent(since);
  logRecordingEvent(type, label, detail);
}

function toggleRecording() {
  if (state.recording) stopRecording();
  else startRecording();
}

function bind() {
  build();
  loadSettings();
  ui.record.addEventListener("click", toggleRecording);
  ui.sidecarRecord.addEventListener("click", toggleRecording);
  // The takes open in the studio's library (its Show in Folder reaches the file manager).
  ui.showRecordings.addEventListener("click", () =>
    app.actions.openStudioWith(rt.lastSavedPath || state.lastRecordingPath || ""),
  );
  ui.sidecarFolder.addEventListener("click", openRecordings);
  ui.quality.addEventListener("change", () => {
    state.recordingQuality = qualityProfile(ui.quality.value).key;
    localStorage.setItem(QUALITY_STORAGE_KEY, state.recordingQuality);
    setRecordingStatus(qualityChangedStatus(state.recordingQuality));
  });
  ui.markerColor.addEventListener("change", syncMarkerColor);
  ui.markerRadius.addEventListener("input", syncMarkerRadius);
  for (const key of ["company", "url", "email"]) {
    ui[`brand_${key}Enabled`].addEventListener("change", saveTourBranding);
    ui[`brand_${key}`].addEventListener("input", saveTourBranding);
  }
  ui.logoEnabled.addEventListener("change", saveTourBranding);
  ui.logoInput.addEventListener("change", () => {
    loadBrandLogo(ui.logoInput.files?.[0]);
    ui.logoInput.value = "";
  });
  Object.assign(app.actions, {
    startRecording,
    stopRecording,
    setRecordingMode,
    logTimelineEvent,
    logRecordingEvent,
    markCursor: markCurrentCursor,
    addRecordingMarker,
    connectSpeechToRecording,
    openRecordings,
    offerRecordingsFolder,
    setRecordingStatus,
    saveSelectedRecordingMetadata,
    modeStatus,
  });
  // For the frame benchmark and tests: one frame painted on demand, and the recent
  // paint times.
  window.__lumivaneRecording = {
    paintFrame,
    setRecordingCanvasSize,
    paintTimes: () => [...rt.paintTimes],
    deckImage: () => currentDeckImage(),
  };
}

registerFeature({
  bind,
  events: {
    "tour-marker-added": (event) => addRecordingMarker(event?.payload),
  },
  start: () => {
    updateRecordControls();
    recoverRecordings();
  },
  render: () => {
    renderModeTexts();
    updateRecordControls();
  },
});
