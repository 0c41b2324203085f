// The narration studio's transcript and script controls: Speech to Text, Revise, the
// two text areas with their summaries, the segment list and the text viewer.
import { app, registerFeature, state } from "./app.js";
import { getInvoke } from "./bridge.js";
import {
  SCRIPT_PLACEHOLDER,
  TRANSCRIPT_PLACEHOLDER,
  revise,
  saveViewer,
  selectedRecording,
  speechToText,
  summaryText,
  viewerFor,
} from "./studio-logic.js";
import { byId, el } from "./stage-ui.js";

const ui = {};

function setStatus(text) {
  ui.status.textContent = text;
}

function io() {
  const invoke = getInvoke();
  return {
    invoke: invoke ? (name, args) => invoke(name, args) : null,
    setStatus,
    setBusy(busy) {
      state.studioBusy = busy;
      for (const b of [ui.transcribe, ui.revise]) b.disabled = busy;
    },
    redraw,
    refreshList: (path) => app.actions.refreshStudioList?.(path),
  };
}

function segmentItem(segment) {
  const start = (Number(segment?.timeWindow?.startMs) / 1000).toFixed(1);
  const end = (Number(segment?.timeWindow?.endMs) / 1000).toFixed(1);
  return el("li", { className: "studio-segment" }, [
    el("span", { className: "studio-segment__time", textContent: `${start}–${end} s` }),
    " ",
    el("strong", { textContent: segment?.event?.label ?? "" }),
    el("p", { textContent: segment?.revisedScript || segment?.roughTranscript || "" }),
  ]);
}

function redraw() {
  ui.recording.textContent = selectedRecording(state) || "No recording selected.";
  ui.transcript.value = state.studioTranscript;
  ui.script.value = state.studioScript;
  ui.transcriptSummary.textContent = summaryText(state.studioTranscript, TRANSCRIPT_PLACEHOLDER);
  ui.scriptSummary.textContent = summaryText(state.studioScript, SCRIPT_PLACEHOLDER);
  ui.segments.replaceChildren(...state.studioSegments.map(segmentItem));
}

function openViewer(kind) {
  const { viewer, status } = viewerFor(state, kind);
  if (status) setStatus(status);
  if (!viewer) return;
  state.studioViewer = viewer;
  ui.viewerTitle.textContent = viewer.title;
  ui.viewerText.value = viewer.text;
  ui.viewerPath.textContent = viewer.path || "";
  if (!ui.viewer.open) ui.viewer.showModal();
}

async function saveFromViewer() {
  const viewer = state.studioViewer;
  if (!viewer) return;
  const close = await saveViewer(state, io(), viewer, ui.viewerText.value);
  if (!close) return;
  state.studioViewer = null;
  if (ui.viewer.open) ui.viewer.close();
  redraw();
}

function bind() {
  const body = byId("studio-body");
  ui.viewer = byId("studio-text-viewer");
  if (!body || !ui.viewer) return;
  ui.status = el("p", { id: "studio-status", className: "studio__status", role: "status" });
  ui.recording = el("p", { id: "studio-recording", className: "studio__recording" });
  ui.pacing = el("select", { id: "studio-pacing", "aria-label": "Narration pacing" });
  for (const [value, label] of [
    ["deliberate", "Deliberate"],
    ["natural", "Natural"],
    ["training", "Training"],
    ["crisp", "Crisp"],
  ])
    ui.pacing.append(el("option", { value, textContent: label }));
  ui.transcribe = el("button", {
    id: "studio-transcribe",
    type: "button",
    textContent: "Speech to Text",
  });
  ui.revise = el("button", { id: "studio-revise", type: "button", textContent: "Revise" });
  ui.openTranscript = el("button", {
    id: "studio-open-transcript",
    type: "button",
    textContent: "Rough Script",
  });
  ui.openScript = el("button", {
    id: "studio-open-script",
    type: "button",
    textContent: "Revised Script",
  });
  ui.transcript = el("textarea", { id: "studio-transcript", placeholder: TRANSCRIPT_PLACEHOLDER });
  ui.script = el("textarea", { id: "studio-script", placeholder: SCRIPT_PLACEHOLDER });
  ui.transcriptSummary = el("p", { id: "studio-transcript-summary", className: "studio__summary" });
  ui.scriptSummary = el("p", { id: "studio-script-summary", className: "studio__summary" });
  ui.segments = el("ol", { id: "studio-segments", className: "studio__segments" });
  body.append(
    el("section", { className: "studio__narration", "aria-label": "Narration script" }, [
      ui.recording,
      el("div", { className: "studio__actions" }, [
        ui.transcribe,
        el("label", {}, ["Pacing ", ui.pacing]),
        ui.revise,
        ui.openTranscript,
        ui.openScript,
      ]),
      el("h3", { textContent: "Rough transcript" }),
      ui.transcriptSummary,
      ui.transcript,
      el("h3", { textContent: "Narration script" }),
      ui.scriptSummary,
      ui.script,
      el("h3", { textContent: "Segments" }),
      ui.segments,
      ui.status,
    ]),
  );
  // The viewer: title, editable text, file path, Save.
  ui.viewerTitle = el("h3", { id: "studio-viewer-title" });
  ui.viewerText = el("textarea", { id: "studio-viewer-text" });
  ui.viewerPath = el("p", { id: "studio-viewer-path", className: "studio__path" });
  ui.viewerSave = el("button", { id: "studio-viewer-save", type: "button", textContent: "Save" });
  byId("studio-text-viewer-body")?.replaceWith(
    el("div", { id: "studio-text-viewer-body" }, [
      ui.viewerTitle,
      ui.viewerText,
      ui.viewerPath,
      ui.viewerSave,
    ]),
  );
  ui.pacing.addEventListener("change", () => {
    state.studioPacing = ui.pacing.value;
  });
  ui.transcript.addEventListener("input", () => {
    state.studioTranscript = ui.transcript.value;
  });
  ui.script.addEventListener("input", () => {
    state.studioScript = ui.script.value;
  });
  ui.transcribe.addEventListener("click", () => speechToText(state, io()));
  ui.revise.addEventListener("click", () => revise(state, io(), ui.transcript.value));
  ui.openTranscript.addEventListener("click", () => openViewer("transcript"));
  ui.openScript.addEventListener("click", () => openViewer("script"));
  ui.viewerSave.addEventListener("click", saveFromViewer);
  ui.viewer.addEventListener("close", () => {
    state.studioViewer = null;
  });
  app.actions.setStudioStatus = setStatus;
  const previous = app.actions.openStudio;
  app.actions.openStudio = (...args) => {
    previous?.(...args);
    redraw();
  };
  redraw();
}

registerFeature({ bind });
