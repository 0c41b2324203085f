// Saving a take, and the recordings folder: Stop's one step to disk (the take
// finished, made seekable and given its timeline), the browser download, the details the
// studio saves, and takes recovered after a crash.
import { app, state } from "../shared/app.js";
import { fileSrc, hasBridge, invokeCommand } from "../shared/bridge.js";
import { el } from "../shared/stage-ui.js";
import { cleanupRecordingAudioMix } from "./audio-mix.js";
import {
  guided,
  setRecordingStatus,
  setTourStatus,
  setUiState,
  showNotice,
  updateRecordControls,
} from "./controls.js";
import { stopMicrophone } from "./devices.js";
import { clickMarkersOff, restorePointer, stopGuidedCursorTracking } from "./markers.js";
import { rt, ui } from "./runtime.js";
import {
  applyRecordingMetadataFields,
  selectedRecordingMetadataPatch,
  fileNameFromPath,
  recordingFileName,
  recordingMetadata,
  savedTakeStatus,
  timelineOnFileClock,
} from "./recording-logic.js";

// How long the engine may take to read a saved take's length.
const FILE_LENGTH_WAIT_MS = 15000;

// The saved take's own length in ms, as a player reads it (null when it cannot be read).
function fileLengthMs(path) {
  const src = fileSrc(path);
  if (!src) return Promise.resolve(null);
  return new Promise((resolve) => {
    const video = document.createElement("video");
    video.preload = "metadata";
    video.muted = true;
    const done = (ms) => {
      clearTimeout(timer);
      video.onloadedmetadata = null;
      video.onerror = null;
      video.removeAttribute("src");
      video.load();
      resolve(ms);
    };
    const timer = setTimeout(() => done(null), FILE_LENGTH_WAIT_MS);
    video.onloadedmetadata = () =>
      done(Number.isFinite(video.duration) && video.duration > 0 ? video.duration * 1000 : null);
    video.onerror = () => done(null);
    video.src = src;
  });
}

// Puts the saved timeline on the file's clock (timelineOnFileClock); answers the
// metadata as it now stands on disk.
async function keepFileClock(result, metadata) {
  if (!result.seekable || !result.metadataPath) return metadata;
  const fields = timelineOnFileClock(metadata, await fileLengthMs(result.path));
  if (!fields) return metadata;
  try {
    await invokeCommand("save_recording_metadata", {
      recordingPath: result.path,
      metadata: fields,
    });
    return { ...metadata, ...fields };
  } catch (error) {
    result.metadataError = String(error);
    return metadata;
  }
}

// The take saved, made seekable and given its timeline: one backend step for a take
// written while it was recorded; a take the backend could not start (kept in the page)
// is saved whole and then given the other two.
async function finishTake(writer, fileName, metadata) {
  if (writer) await writer.drain();
  if (writer?.id) {
    return invokeCommand("finish_recording_take", { streamId: writer.id, metadata });
  }
  const blob = new Blob(writer?.kept.length ? writer.kept : state.recordingChunks, {
    type: state.recordingMimeType || "video/webm",
  });
  const saved = await invokeCommand("save_recording", {
    fileName,
    data: new Uint8Array(await blob.arrayBuffer()),
  });
  const result = { ...saved, seekable: false, metadataPath: "", metadataError: "" };
  try {
    const timeline = await invokeCommand("save_recording_metadata", {
      recordingPath: saved.path,
      metadata: { ...metadata, recordingPath: saved.path, recordingFolderPath: saved.folderPath },
    });
    result.metadataPath = timeline.path;
  } catch (error) {
    result.metadataError = String(error);
  }
  const seek = await invokeCommand("make_recording_seekable", { recordingPath: saved.path }).catch(
    () => null,
  );
  result.seekable = Boolean(seek?.seekable);
  result.seekMessage = seek?.message ?? "";
  return result;
}

export async function saveRecording() {
  const tour = state.recordingMode === "tour";
  const wasGuided = guided();
  const startedAt = state.recordingStartedAt;
  let ok = false;
  if (hasBridge()) {
    try {
      const metadata = {
        ...recordingMetadata(state, new Date()),
        recordingPath: "",
        recordingFolderPath: "",
        guidedCleanTake: wasGuided,
        guidedSourceRecordingPath: wasGuided
          ? String(state.guidedRecording.sourceRecordingPath ?? "")
          : "",
      };
      const result = await finishTake(
        state.recordingStream,
        recordingFileName(state.recordingMode, new Date(startedAt)),
        metadata,
      );
      // Where the recorder's sound had gaps, the saved take has silence there and its
      // timeline says so: the page's copy of the events keeps that entry too.
      if (result.soundGaps) {
        const at = result.soundGaps.atMs;
        const later = metadata.events.findIndex((e) => Number(e?.atMs) > at);
        const events = [...metadata.events];
        events.splice(later < 0 ? events.length : later, 0, result.soundGaps);
        metadata.events = events;
      }
      Object.assign(metadata, await keepFileClock(result, metadata));
      rt.lastSavedPath = result.path;
      state.lastRecordingPath = result.path;
      state.lastSeekableRecording = result.seekable ? result.path : "";
      if (wasGuided) state.guidedRecording.recordingPath = result.path;
      try {
        if (!result.metadataPath) throw result.metadataError;
        state.lastMetadataPath = result.metadataPath;
        state.lastRecordingMetadata = {
          ...metadata,
          recordingPath: result.path,
          recordingFolderPath: result.folderPath,
        };
        if (wasGuided) await app.actions.saveGuidedRecordingSegments?.(result.path);
        app.actions.setStudioStatus?.(
          wasGuided
            ? "Guided clean take saved. Opening Audio Studio with this take selected."
            : "Recording saved with timeline. Open Enhance Audio when ready.",
        );
      } catch (error) {
        app.actions.setStudioStatus?.(`Recording saved, but timeline save failed: ${error}`);
      }
      const stopReason = rt.stopReason;
      const status = savedTakeStatus({ ...result, stopReason });
      setRecordingStatus(status);
      setUiState("saved");
      if (tour) {
        setTourStatus(
          stopReason || !result.seekable ? status : `Saved product tour: ${result.path}.`,
        );
        showNotice(`Saved: ${fileNameFromPath(result.path)}`, 7600);
      }
      ok = true;
    } catch (error) {
      setRecordingStatus(`Save failed: ${error}`);
      setUiState("error");
      if (tour) {
        setTourStatus(`Save failed: ${error}`);
        showNotice("Save failed", 6200);
      }
    }
  } else {
    const fileName = recordingFileName(state.recordingMode, new Date());
    const blob = new Blob(state.recordingChunks, { type: state.recordingMimeType || "video/webm" });
    const url = URL.createObjectURL(blob);
    const link = el("a", { href: url, download: fileName });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    setRecordingStatus(`Recording downloaded as ${fileName}.`);
    if (tour) {
      setTourStatus(`Downloaded ${fileName}.`);
      showNotice(`Downloaded: ${fileName}`, 7600);
    }
    setUiState("saved");
    ok = true;
  }
  // Always afterwards.
  stopGuidedCursorTracking();
  restorePointer();
  stopMicrophone();
  if (rt.takeStartedCamera) app.actions.stopCamera();
  rt.takeStartedCamera = false;
  clickMarkersOff();
  if (tour) app.actions.stopProductCapture?.();
  if (wasGuided) app.actions.restoreFullView?.();
  for (const control of [ui.presenterVideo, ui.microphone]) control.disabled = false;
  cleanupRecordingAudioMix();
  state.mediaRecorder = null;
  state.recordingChunks = [];
  state.recordingStream = null;
  updateRecordControls();
  if (wasGuided && ok) {
    setTimeout(
      () =>
        app.actions.openStudioWith?.(
          state.lastRecordingPath,
          "Guided clean take selected. Click Create Video to export.",
        ),
      650,
    );
  }
}

export async function openRecordings() {
  if (!hasBridge()) {
    setTourStatus("Recordings folder is available in the desktop app.");
    return;
  }
  try {
    await invokeCommand("open_recordings_folder");
    setTourStatus(
      rt.lastSavedPath
        ? `Opened recordings folder. Last saved: ${rt.lastSavedPath}`
        : "Opened LumiVane recordings folder.",
    );
  } catch (error) {
    setTourStatus(`Could not open recordings folder: ${error}`);
  }
}

// "Save Details" of the studio's selected take: its project, use case and notes are
// merged into the take's timeline.
export async function saveSelectedRecordingMetadata({ refresh = true } = {}) {
  const status = (text) => (app.actions.setStudioStatus ?? setRecordingStatus)(text);
  const item = app.actions.selectedStudioItem?.();
  const path = item?.recordingPath || item?.path;
  if (!path) {
    status("Choose a recording before saving details.");
    return false;
  }
  if (!hasBridge()) {
    status("Recording details are saved in the macOS app.");
    return false;
  }
  const patch = selectedRecordingMetadataPatch(app.actions.studioDetailsForm?.(), new Date());
  try {
    const saved = await invokeCommand("save_recording_metadata", {
      recordingPath: path,
      metadata: patch,
    });
    applyRecordingMetadataFields(item, patch, saved?.path);
    status("Recording details saved.");
    if (refresh) await app.actions.reloadStudioList?.(path);
    else app.render();
    return true;
  } catch (error) {
    status(`Could not save recording details: ${error}`);
    return false;
  }
}

// Takes left unfinished by an earlier run come back as takes of their own.
export async function recoverRecordings() {
  if (!hasBridge()) return;
  try {
    const recovered = await invokeCommand("recover_recordings");
    const saved = (recovered ?? []).filter((r) => r && r.path);
    if (!saved.length) return;
    rt.lastSavedPath = saved[saved.length - 1].path;
    const names = saved.map((r) => r.folderPath).join(", ");
    const text =
      saved.length === 1
        ? `Recovered an unfinished recording: ${names}`
        : `Recovered ${saved.length} unfinished recordings: ${names}`;
    state.recoveredRecordings = saved;
    setRecordingStatus(text);
    showNotice(text, 12000);
    updateRecordControls();
  } catch (error) {
    setRecordingStatus(`Could not recover an unfinished recording: ${error}`);
  }
}
