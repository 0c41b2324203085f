// The studio's Video step without the page: Create Video, the progress it reports and
// the run times shown under the bar.
import { BROWSER_STUDIO, metadataFor, selectedRecording } from "./studio-logic.js";
import { DEFAULT_NARRATION_STYLE, DEFAULT_STUDIO_VOICE } from "./studio-library-logic.js";
import { studioScriptForAction } from "./studio-voice-logic.js";

export const PROGRESS_HIDE_DELAY_MS = 10000;

// "{h}h {m}m {s}s" from whole seconds: hours only when non-zero, minutes when hours or
// minutes are.
export function formatProgressDuration(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const parts = [];
  if (h) parts.push(`${h}h`);
  if (h || m) parts.push(`${m}m`);
  parts.push(`${s}s`);
  return parts.join(" ");
}

// Local time: hour, two-digit minute, two-digit second.
export function formatProgressClockTime(time) {
  const d = new Date(time);
  const two = (n) => String(n).padStart(2, "0");
  return `${d.getHours()}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// A progress run: { startedAt, lastUpdateAt, endedAt } (ms; endedAt null while running).
export function startEnhancementProgressRun(progress, now, { reset = false } = {}) {
  if (reset || !progress.run || progress.run.endedAt != null)
    progress.run = { startedAt: now, lastUpdateAt: now, endedAt: null };
  return progress.run;
}

export function finishEnhancementProgressRun(progress, now) {
  if (progress.run && progress.run.endedAt == null) {
    progress.run.lastUpdateAt = now;
    progress.run.endedAt = now;
  }
}

export function clearEnhancementProgressRun(progress) {
  progress.run = null;
}

// The time line under the bar, "" without a run.
export function progressTimeText(run, now) {
  if (!run) return "";
  const started = formatProgressClockTime(run.startedAt);
  if (run.endedAt != null)
    return `Started ${started} | Ended ${formatProgressClockTime(run.endedAt)} | Took ${formatProgressDuration(run.endedAt - run.startedAt)}`;
  return `Started ${started} | Elapsed ${formatProgressDuration(now - run.startedAt)} | Last update ${formatProgressClockTime(run.lastUpdateAt)}`;
}

// The panel's state: { visible, percent, phase, run }.
export function createEnhancementProgress() {
  return { visible: false, percent: 0, phase: "", run: null };
}

// Applies one progress payload; returns the status line text it brings ("" for none).
export function updateEnhancementProgress(progress, payload, now) {
  const phase = String(payload?.phase || "Working");
  const message = String(payload?.message ?? "");
  const raw = Number(payload?.progress);
  const percent = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
  // The closing report of a run the backend already finished (the step's own "Complete"
  // after the backend's) belongs to that run; a fresh run would last no time at all.
  const closing = percent >= 100 && progress.run != null && progress.run.endedAt != null;
  if (!closing) {
    startEnhancementProgressRun(progress, now);
    progress.run.lastUpdateAt = now;
  }
  progress.visible = true;
  progress.percent = percent;
  progress.phase = phase;
  if (percent >= 100) finishEnhancementProgressRun(progress, now);
  return message;
}

export function hideEnhancementProgress(progress) {
  progress.visible = false;
  progress.percent = 0;
  clearEnhancementProgressRun(progress);
}

export function percentText(progress) {
  return `${Math.round(progress.percent)}%`;
}

// Whether a progress event belongs to the recording the studio shows.
export function progressEventApplies(state, payload) {
  const from = payload?.recordingPath;
  const selected = selectedRecording(state);
  return !(from && selected && from !== selected);
}

// io: { invoke | null, setStatus(text), setRecordingStatus(text), setBusy(bool),
// saveSegments() → bool, refreshList(path), settings() → { voice, narrationStyle,
// narrationPacing }, progress(payload), startRun(), failRun(), hideLater(),
// showRecordings() }.
export async function remixSelectedRecording(state, io) {
  if (!io.invoke) return io.setStatus(BROWSER_STUDIO);
  const recordingPath = selectedRecording(state);
  if (!recordingPath) return io.setStatus("Choose a recording before creating the final video.");
  if (!(await io.saveSegments())) return;
  const polishedScript = studioScriptForAction(state);
  if (!polishedScript)
    return io.setStatus("Review or enter a revised script before creating the final video.");
  const metadata = {
    ...metadataFor(state, recordingPath),
    roughTranscript: state.studioTranscript,
  };
  const settings = io.settings?.() ?? {};
  io.setBusy(true);
  io.startRun();
  io.progress({
    phase: "Starting export",
    message: "Preparing to create the final video...",
    progress: 2,
  });
  try {
    const result = await io.invoke("regenerate_time_warp_video", {
      recordingPath,
      metadata,
      polishedScript,
      voice: settings.voice || DEFAULT_STUDIO_VOICE,
      narrationStyle: settings.narrationStyle || DEFAULT_NARRATION_STYLE,
      narrationPacing: settings.narrationPacing || "deliberate",
      narrationPath: state.selectedStudioNarrationPath || null,
    });
    await io.refreshList?.(recordingPath);
    const message = result?.message || "Final video is ready.";
    io.progress({ phase: "Complete", message, progress: 100 });
    io.setStatus(`${message} Saved: ${result?.outputPath ?? ""}`);
    io.setRecordingStatus?.(`Enhanced video saved: ${result?.outputPath ?? ""}`);
    if (result?.metadataPath) state.studioMetadataPath = result.metadataPath;
    io.showRecordings?.();
    return result;
  } catch (error) {
    io.failRun();
    io.setStatus(`Could not create final video: ${error || "unknown error"}`);
  } finally {
    io.setBusy(false);
    io.hideLater();
  }
}
