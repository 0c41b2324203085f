// The studio's voice steps without the page: saving the edited timeline blocks before
// an action, Generate Voice, the guided re-record (set-up, re-timing the blocks onto
// the new take, keeping its voice) and the player of the guided narration.
import { replaceScriptPages } from "../prompt/script-model.js";
import { BROWSER_STUDIO, fileName, selectedRecording } from "./studio-logic.js";
import { DEFAULT_NARRATION_STYLE, DEFAULT_STUDIO_VOICE } from "./studio-library-logic.js";

export const GUIDED_BROWSER = "Guided re-record is available in the macOS app.";

// "seg_" + the position, at least three digits.
export function segmentId(position) {
  return `seg_${String(position).padStart(3, "0")}`;
}

export function reindexStudioSegments(segments) {
  return (segments ?? []).map((segment, i) => ({
    ...segment,
    id: segmentId(i + 1),
    stepNumber: i + 1,
  }));
}

export function segmentScriptText(segments) {
  return (segments ?? [])
    .map((s) => String(s?.revisedScript ?? "").trim())
    .filter(Boolean)
    .join("\n\n");
}

function clock(ms) {
  const total = Math.round((Number(ms) || 0) / 1000);
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

export function segmentTimeLabel(segment) {
  return `${clock(segment?.timeWindow?.startMs)} - ${clock(segment?.timeWindow?.endMs)}`;
}

// The timeline keeps an event as "kind: name (action)", e.g. "shortcut: Ctrl+Z (marker)".
function eventParts(segment) {
  const e = segment?.event ?? {};
  const type = String(e.type || e.eventType || "").trim();
  const label = String(e.label ?? "").trim();
  const m = /^([a-z][a-z-]*): (.*?)(?: \(([^()]*)\))?$/.exec(label);
  if (m && (!type || m[1] === type)) return { type: type || m[1], name: m[2], action: m[3] ?? "" };
  return { type, name: label, action: "" };
}

function isMarker({ type, name, action }) {
  return type === "marker" || (type === "shortcut" && (action || name) === "marker");
}

const SHORTCUT_WORDS = {
  next: "Next slide",
  previous: "Previous slide",
  record: "Recording started",
  stop: "Recording stopped",
  "camera-bubble": "Camera bubble",
  "start-product-tour": "Product tour started",
  "end-product-tour": "Product tour ended",
};

function sentenceCase(text) {
  const t = String(text ?? "")
    .replace(/[-_]+/g, " ")
    .trim();
  return t ? t.charAt(0).toUpperCase() + t.slice(1) : "";
}

// What each segment starts on, in words a presenter knows: "Marker 2" (the take's second
// marker), "Next slide", "Phone remote: next", "Start of the take"; a label the timeline
// did not write (the service's own) is shown as it is.
export function segmentEventWords(segments) {
  let markers = 0;
  return (segments ?? []).map((segment) => {
    const parts = eventParts(segment);
    const { type, name, action } = parts;
    if (isMarker(parts)) return `Marker ${++markers}`;
    if (type === "slide") return sentenceCase(name) || "Slide change";
    if (type === "shortcut")
      return SHORTCUT_WORDS[action] ?? (sentenceCase(action) || `Key ${name}`);
    if (type === "remote") return `Phone remote: ${action || name}`;
    if (type === "recording-start") return "Start of the take";
    if (type === "timeline" || type === "none" || !type) return "Narration";
    return sentenceCase(name) || sentenceCase(type);
  });
}

export function segmentPacingLabel(segment) {
  const p = segment?.pacing ?? {};
  return [
    Number(p.targetWpm) ? `${p.targetWpm} wpm` : "",
    Number(p.pauseAfterMs) ? `${p.pauseAfterMs} ms pause` : "",
    Number(p.maxWords) ? `~${p.maxWords} words` : "",
  ]
    .filter(Boolean)
    .join(" | ");
}

export const NO_SEGMENTS = "Timeline script blocks will appear after revising the transcript.";
export const SEGMENT_PLACEHOLDER = "Write the narration for this exact screen moment.";

// The studio's revised script follows the blocks' words.
export function syncScriptFromSegments(state) {
  state.studioScript = segmentScriptText(state.studioSegments);
  return state.studioScript;
}

// Drops the block with that id; false (and nothing changed) when there is none.
export function removeStudioSegment(state, id) {
  const segments = state.studioSegments ?? [];
  if (!segments.some((s) => s?.id === id)) return false;
  state.studioSegments = reindexStudioSegments(segments.filter((s) => s?.id !== id));
  syncScriptFromSegments(state);
  return true;
}

// One prompt page per segment for the guided re-record.
export function segmentCuePage(segment, index, segments) {
  const label = segmentEventWords(segments ?? [segment])[segments ? index : 0];
  const prompt = String(segment?.revisedScript ?? "").trim();
  return {
    title: `Segment ${segment?.stepNumber || index + 1}: ${label}`,
    cue: `${segmentTimeLabel(segment)} | ${label}`,
    prompt: prompt || label,
    notes: String(segment?.roughTranscript ?? ""),
  };
}

// The script a voice or video step speaks: the blocks' words, else the editor's text,
// else the revised script stored with the recording.
export function studioScriptForAction(state) {
  return (
    segmentScriptText(state.studioSegments) ||
    String(state.studioScript ?? "").trim() ||
    String(state.selectedEnhancementItem?.polishedScript ?? "").trim()
  );
}

function adoptSaved(state, result, fallback) {
  state.studioSegments = Array.isArray(result?.studioSegments) ? result.studioSegments : fallback;
  if (typeof result?.polishedScript === "string") state.studioScript = result.polishedScript;
  if (result?.polishedScriptPath) state.studioScriptPath = result.polishedScriptPath;
  if (result?.studioSegmentsPath) state.studioSegmentsPath = result.studioSegmentsPath;
}

// io: { invoke | null, setStatus(text), redraw() }. Resolves to whether the action that
// asked may go on.
export async function saveStudioSegmentsForSelectedRecording(state, io) {
  const segments = reindexStudioSegments(state.studioSegments);
  state.studioSegments = segments;
  const recordingPath = selectedRecording(state);
  if (!recordingPath || segments.length === 0 || !io.invoke) return true;
  if (!segmentScriptText(segments)) {
    io.setStatus("Enter narration text in the timeline blocks before continuing.");
    return false;
  }
  try {
    const result = await io.invoke("save_recording_narration_segments", {
      recordingPath,
      studioSegments: segments,
    });
    adoptSaved(state, result, segments);
    if (result?.polishedScriptPath)
      io.setStatus(`Timeline script: ${fileName(result.polishedScriptPath)}`);
    io.redraw?.();
    return true;
  } catch (error) {
    io.setStatus(`Could not save timeline script: ${error || "unknown error"}`);
    return false;
  }
}

// io: save's io plus { setBusy(bool), refreshList(path), settings() → { voice,
// narrationStyle, narrationPacing }, progressDone() }.
export async function generateVoiceForSelectedRecording(state, io) {
  if (!io.invoke) return io.setStatus(BROWSER_STUDIO);
  const recordingPath = selectedRecording(state);
  if (!recordingPath) return io.setStatus("Choose a recording before generating studio voice.");
  if (!(await saveStudioSegmentsForSelectedRecording(state, io))) return;
  const polishedScript = studioScriptForAction(state);
  if (!polishedScript)
    return io.setStatus("Review or enter a revised script before generating studio voice.");
  const settings = io.settings?.() ?? {};
  io.setBusy(true);
  io.setStatus("Generating studio voice...");
  try {
    const result = await io.invoke("generate_studio_narration", {
      recordingPath,
      polishedScript,
      voice: settings.voice || DEFAULT_STUDIO_VOICE,
      narrationStyle: settings.narrationStyle || DEFAULT_NARRATION_STYLE,
      narrationPacing: settings.narrationPacing || "deliberate",
    });
    if (result?.narrationPath) state.selectedStudioNarrationPath = result.narrationPath;
    await io.refreshList?.(recordingPath);
    io.setStatus(result?.message || "Studio voice generated.");
  } catch (error) {
    io.setStatus(`Could not generate studio voice: ${error || "unknown error"}`);
  } finally {
    io.setBusy(false);
    io.progressDone?.();
  }
}

// The voice a guided re-record plays: the chosen take, else the recording's latest.
export function guidedNarrationPath(state) {
  return state.selectedStudioNarrationPath || state.selectedEnhancementItem?.studioAudioPath || "";
}

// io: save's io plus { prepareAudio(path) → bool, clearAudio(), closeStudio(),
// setRecordingMode(mode), dockSidecar(side), render(), syncCueBar(), setTourStatus(text),
// showNotice(text, ms), chooseProductWindow() → shared?, now() }.
export async function beginGuidedReRecordForSelectedRecording(state, io) {
  if (!io.invoke) return io.setStatus(GUIDED_BROWSER);
  const recordingPath = selectedRecording(state);
  if (!recordingPath) return io.setStatus("Choose a recording before starting a guided re-record.");
  const narrationPath = guidedNarrationPath(state);
  if (!narrationPath)
    return io.setStatus("Generate or select a studio voice before guided re-record.");
  io.prepareAudio(narrationPath);
  if (!(await saveStudioSegmentsForSelectedRecording(state, io))) {
    io.clearAudio();
    return;
  }
  const segments = state.studioSegments;
  if (!segments.length) {
    io.clearAudio();
    return io.setStatus("Revise the transcript into timeline blocks before guided re-record.");
  }
  replaceScriptPages(state, segments.map(segmentCuePage));
  state.guidedRecording = {
    sourceRecordingPath: recordingPath,
    segments: structuredClone(segments),
    narrationPath,
    startedAt: io.now?.() ?? Date.now(),
  };
  io.closeStudio();
  io.setRecordingMode("tour");
  await io.dockSidecar("right");
  io.render();
  io.syncCueBar();
  io.setTourStatus(
    "Guided clean take ready. LumiVane is docked on the right. Choose the product window to share.",
  );
  io.showNotice("Choose product window", 6200);
  const shared = await io.chooseProductWindow();
  if (shared) {
    io.setTourStatus(
      "Product window shared. Click Start Tour when ready. Studio narration will begin when recording starts; press Marker at each action spot.",
    );
    io.showNotice("Click Start Tour when ready", 7600);
  } else {
    io.setTourStatus(
      "Guided clean take is ready. Choose a product window before starting the tour.",
    );
    io.showNotice("Choose a product window before Start Tour", 7600);
  }
}

function isMarkerEvent(event) {
  if (event?.type === "marker") return true;
  return event?.type === "shortcut" && event?.detail?.action === "marker";
}

// A copy of the segments re-timed onto a freshly recorded guided take: its markers cut
// the take into the segments' windows when there are enough of them, else the take is
// shared out evenly.
export function remapSegmentsToGuidedRecording(segments, metadata) {
  const list = segments ?? [];
  const n = list.length;
  const duration = Math.max(1, Number(metadata?.durationMs) || 0);
  const markers = (Array.isArray(metadata?.events) ? metadata.events : [])
    .filter(isMarkerEvent)
    .map((e) => e.atMs)
    .filter((t) => typeof t === "number" && Number.isFinite(t) && t > 0 && t < duration)
    .sort((a, b) => a - b);
  const listed = [0, ...markers, duration];
  const anchors = listed.filter((t, i) => i === 0 || t - listed[i - 1] > 120);
  const byMarkers = anchors.length >= n + 1;
  return list.map((segment, i) => {
    const start = byMarkers ? anchors[i] : Math.round((duration * i) / n);
    const end = byMarkers ? anchors[i + 1] : Math.round((duration * (i + 1)) / n);
    const startMs = Math.max(0, Math.round(start));
    return {
      ...structuredClone(segment),
      id: segmentId(i + 1),
      stepNumber: i + 1,
      timeWindow: {
        ...segment?.timeWindow,
        startMs,
        endMs: Math.max(Math.round(start) + 80, Math.round(end)),
      },
      ttsAudioCachePath: "",
    };
  });
}

// After a guided take is saved: its own timeline blocks (re-timed from the guided
// set-up) and a copy of the voice it was recorded with. io: { invoke, setStatus }.
export async function saveGuidedRecordingSegments(state, io, recordingPath, metadata) {
  const guided = state.guidedRecording;
  if (!guided) return;
  try {
    const segments = remapSegmentsToGuidedRecording(guided.segments, metadata);
    try {
      const result = await io.invoke("save_recording_narration_segments", {
        recordingPath,
        studioSegments: segments,
      });
      adoptSaved(state, result, segments);
    } catch (error) {
      io.setStatus(
        `Guided take saved, but timeline blocks could not be copied: ${error || "unknown error"}`,
      );
      return;
    }
    if (!guided.narrationPath) {
      io.setStatus("Guided take saved with fresh timeline script blocks.");
      return;
    }
    try {
      const kept = await io.invoke("preserve_guided_studio_narration", {
        recordingPath,
        narrationPath: guided.narrationPath,
      });
      if (kept?.narrationPath) state.selectedStudioNarrationPath = kept.narrationPath;
      io.setStatus("Guided take saved with its studio voice and fresh timeline script blocks.");
    } catch (error) {
      io.setStatus(
        `Guided take saved, but its studio voice could not be copied: ${error || "unknown error"}`,
      );
    }
  } finally {
    state.guidedRecording = null;
  }
}

// The audio element that plays the studio voice during a guided take.
// deps: { state, createAudio() → audio element, toFileSrc(path) → address or "",
// report(text) }.
export function createGuidedNarrationPlayer({ state, createAudio, toFileSrc, report }) {
  let player = null;

  function clearGuidedNarrationAudio() {
    const audio = player;
    player = null;
    if (!audio) return;
    audio.pause();
    audio.removeAttribute("src");
    audio.load();
  }

  function prepareGuidedNarrationAudio(path) {
    clearGuidedNarrationAudio();
    if (!path) return false;
    const src = toFileSrc(path);
    if (!src) return false;
    const audio = createAudio();
    audio.preload = "auto";
    audio.addEventListener("ended", () => {
      if (player === audio) report("Guided narration finished.");
    });
    audio.addEventListener("error", () => {
      if (player === audio) report("Could not play the guided narration audio.");
    });
    audio.src = src;
    player = audio;
    audio.load();
    return true;
  }

  async function playGuidedNarrationAudio() {
    const path = state.guidedRecording?.narrationPath;
    if (!path) {
      report("No studio narration is selected for this guided take.");
      return false;
    }
    if (!player) prepareGuidedNarrationAudio(path);
    try {
      if (!player) throw new Error("the narration file cannot be opened here");
      player.currentTime = 0;
      await player.play();
      report("Playing studio narration for the guided take.");
      return true;
    } catch (error) {
      report(`Could not play guided narration: ${error?.message ?? error}`);
      return false;
    }
  }

  function stopGuidedNarrationAudio() {
    player?.pause();
  }

  return {
    prepareGuidedNarrationAudio,
    playGuidedNarrationAudio,
    stopGuidedNarrationAudio,
    clearGuidedNarrationAudio,
    element: () => player,
  };
}
