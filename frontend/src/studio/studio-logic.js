// The narration studio's transcript and script steps without the page: which recording
// they act on, the metadata sent with it, and the texts shown.

export const TRANSCRIPT_PLACEHOLDER = "The rough transcript appears here after Speech to Text.";
export const SCRIPT_PLACEHOLDER = "Paste, review, or edit the narration script here.";
export const BROWSER_STUDIO = "Enhance Audio is available in the macOS app.";

// The studio's selected item's recording, else the last take saved since the app started.
export function selectedRecording(state) {
  return state.studioSelectedRecording || state.lastRecordingPath || "";
}

// The last take's timeline when it belongs to the recording, else an empty one.
export function metadataFor(state, recordingPath) {
  const last = state.lastRecordingMetadata;
  if (last && state.lastRecordingPath === recordingPath) return last;
  return { version: 1, recordingPath, events: [] };
}

export function summaryText(text, placeholder) {
  const t = String(text ?? "").trim();
  return t || placeholder;
}

export function fileName(path) {
  return String(path ?? "")
    .split(/[\\/]/)
    .pop();
}

// Stores a prepare or revise answer in the state; the transcript falls back to `sent`.
export function storeResult(state, result, sent = "") {
  state.studioTranscript = String(result?.transcript ?? sent ?? "");
  state.studioScript = String(result?.polishedScript ?? "");
  state.studioSegments = Array.isArray(result?.studioSegments) ? result.studioSegments : [];
  if (result?.metadataPath) state.studioMetadataPath = result.metadataPath;
  if (result?.transcriptPath) state.studioTranscriptPath = result.transcriptPath;
  state.studioScriptPath = result?.polishedScriptPath || state.studioScriptPath;
  state.studioSegmentsPath = result?.studioSegmentsPath || state.studioSegmentsPath;
}

// What the script editor holds now, to be kept before an answer replaces it.
function scriptSnapshot(state) {
  return {
    script: String(state.studioScript ?? ""),
    segments: structuredClone(Array.isArray(state.studioSegments) ? state.studioSegments : []),
  };
}

// After an answer replaced the script: the text the user had becomes the previous
// version, unless it was empty or the answer left it as it was.
function keepPrevious(state, before) {
  const had = before.script.trim();
  if (had && had !== String(state.studioScript ?? "").trim()) state.studioPreviousScript = before;
}

// The earlier script comes back; the one it replaces becomes the previous version, so
// the user can go back and forth. It is saved for the recording as the blocks or the
// text it was. io: { invoke | null, setStatus(text), setBusy(bool), redraw(),
// refreshList(recording) }.
export async function restorePreviousScript(state, io) {
  const previous = state.studioPreviousScript;
  if (!previous) return io.setStatus("There is no earlier version of this script.");
  const current = scriptSnapshot(state);
  state.studioScript = previous.script;
  state.studioSegments = previous.segments;
  state.studioPreviousScript = current.script.trim() ? current : null;
  io.redraw();
  const recordingPath = selectedRecording(state);
  if (!io.invoke || !recordingPath || !previous.script.trim()) {
    io.setStatus("Previous version restored.");
    return;
  }
  io.setBusy(true);
  try {
    const result = previous.segments.length
      ? await io.invoke("save_recording_narration_segments", {
          recordingPath,
          studioSegments: previous.segments,
        })
      : await io.invoke("save_recording_narration_script", {
          recordingPath,
          polishedScript: previous.script,
        });
    // (the editor keeps the text as the user had it; the blocks are the saved ones)
    if (Array.isArray(result?.studioSegments)) state.studioSegments = result.studioSegments;
    state.studioScriptPath = result?.polishedScriptPath || state.studioScriptPath;
    state.studioSegmentsPath = result?.studioSegmentsPath || state.studioSegmentsPath;
    io.redraw();
    io.refreshList?.(recordingPath);
    io.setStatus("Previous version restored and saved for this recording.");
  } catch (error) {
    io.setStatus(
      `Previous version restored here, but could not be saved: ${error || "unknown error"}`,
    );
  } finally {
    io.setBusy(false);
  }
}

// Who transcribes and revises: "auto" (the narration service when a key is stored, else
// this computer), "service" or "local" (the menu's "On this computer").
export const TRANSCRIBERS = [
  ["auto", "Automatic"],
  ["service", "Narration service"],
  ["local", "On this computer"],
];
export function transcriberOf(state) {
  const name = String(state.studioTranscriber || "auto");
  return TRANSCRIBERS.some(([value]) => value === name) ? name : "auto";
}

// io: { invoke | null, setStatus(text), setBusy(bool), redraw(), refreshList(recording) }
export async function speechToText(state, io) {
  if (!io.invoke) return io.setStatus(BROWSER_STUDIO);
  const recordingPath = selectedRecording(state);
  if (!recordingPath) return io.setStatus("Choose a recording before creating a transcript.");
  io.setBusy(true);
  io.setStatus("Extracting rough audio and creating transcript...");
  try {
    const result = await io.invoke("prepare_recording_narration", {
      recordingPath,
      metadata: metadataFor(state, recordingPath),
      transcriber: transcriberOf(state),
    });
    const before = scriptSnapshot(state);
    storeResult(state, result);
    keepPrevious(state, before);
    io.redraw();
    io.refreshList?.(recordingPath);
    io.setStatus(result?.message || "Transcript and revised script are ready for review.");
  } catch (error) {
    io.setStatus(`Could not create transcript: ${error || "unknown error"}`);
  } finally {
    io.setBusy(false);
  }
}

export async function revise(state, io, transcriptText) {
  if (!io.invoke) return io.setStatus(BROWSER_STUDIO);
  const recordingPath = selectedRecording(state);
  if (!recordingPath) return io.setStatus("Choose a recording before revising the script.");
  const transcript = String(transcriptText ?? "").trim();
  // Without the service the script editor is the revision, so a script alone will do
  // (the backend says what is missing for the way chosen).
  const script = String(state.studioScript ?? "").trim();
  if (!transcript && !script)
    return io.setStatus("Create or paste a transcript before revising the script.");
  io.setBusy(true);
  io.setStatus("Revising transcript into a clean narration script...");
  try {
    const result = await io.invoke("revise_recording_narration_script", {
      recordingPath,
      transcript,
      metadata: metadataFor(state, recordingPath),
      narrationPacing: state.studioPacing || "deliberate",
      polishedScript: script,
      transcriber: transcriberOf(state),
    });
    const before = scriptSnapshot(state);
    storeResult(state, result, transcript);
    keepPrevious(state, before);
    io.redraw();
    io.refreshList?.(recordingPath);
    io.setStatus(
      (result?.message || "Revised script is ready for review.") +
        (state.studioPreviousScript === before
          ? " Your earlier script is kept: Previous Version."
          : ""),
    );
  } catch (error) {
    io.setStatus(`Could not revise script: ${error || "unknown error"}`);
  } finally {
    io.setBusy(false);
  }
}

// The viewer for the transcript ("transcript") or the script ("script"): null and a
// status when there is nothing to open.
export function viewerFor(state, kind) {
  if (kind === "transcript") {
    if (!String(state.studioTranscript ?? "").trim())
      return { viewer: null, status: "Create a transcript before opening it." };
    return {
      viewer: {
        kind,
        title: "Rough Script Reference",
        text: state.studioTranscript,
        path: state.studioTranscriptPath,
      },
      status: "",
    };
  }
  const blank = !String(state.studioScript ?? "").trim();
  return {
    viewer: {
      kind,
      title: blank ? "Paste Narration Script" : "Revised Script Editor",
      text: state.studioScript ?? "",
      path: state.studioScriptPath,
    },
    status: blank
      ? "Paste an AI-generated script, then Save."
      : "Review or edit the narration script.",
  };
}

// Saves the viewer's text; resolves to whether the viewer may close.
export async function saveViewer(state, io, viewer, text) {
  if (viewer.kind === "transcript") {
    state.studioTranscript = text;
    io.setStatus("Transcript changes saved for this session.");
    return true;
  }
  state.studioScript = text;
  const recordingPath = selectedRecording(state);
  if (recordingPath && io.invoke && String(text).trim()) {
    io.setBusy(true);
    try {
      const result = await io.invoke("save_recording_narration_script", {
        recordingPath,
        polishedScript: text,
      });
      state.studioScript = result?.polishedScript ?? text;
      state.studioSegments = Array.isArray(result?.studioSegments) ? result.studioSegments : [];
      state.studioScriptPath = result?.polishedScriptPath || state.studioScriptPath;
      state.studioSegmentsPath = result?.studioSegmentsPath || state.studioSegmentsPath;
      io.setStatus(`Revised script: ${fileName(state.studioScriptPath)}`);
      io.redraw();
      io.refreshList?.(recordingPath);
      io.setStatus(result?.message || "Script saved for this recording.");
    } catch (error) {
      io.setStatus(`Could not save script: ${error || "unknown error"}`);
      return false;
    } finally {
      io.setBusy(false);
    }
    return true;
  }
  io.setStatus(
    String(text).trim()
      ? "Revised script changes saved for this session."
      : "Script editor is empty.",
  );
  return true;
}
