// The narration studio's transcript and script controls: Speech to Text, Revise, the
// two text areas with their summaries, the editable timeline blocks and the text viewer.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import {
  SCRIPT_PLACEHOLDER,
  TRANSCRIBERS,
  TRANSCRIPT_PLACEHOLDER,
  restorePreviousScript,
  revise,
  saveViewer,
  speechToText,
  summaryText,
  viewerFor,
} from "./studio-logic.js";
import { byId, el } from "../shared/stage-ui.js";
import {
  NO_SEGMENTS,
  SEGMENT_PLACEHOLDER,
  removeStudioSegment,
  segmentEventWords,
  segmentPacingLabel,
  segmentTimeLabel,
  syncScriptFromSegments,
} from "./studio-voice-logic.js";

const ui = {};

function setStatus(text) {
  app.actions.setStudioStatus(text);
}

function io() {
  return {
    invoke: hasBridge() ? invokeCommand : null,
    setStatus,
    setBusy(busy) {
      app.actions.setStudioBusy(busy);
      for (const b of [ui.transcribe, ui.revise]) b.disabled = busy;
      showPrevious();
    },
    redraw,
    refreshList: (path) => app.actions.refreshStudioList(path),
  };
}

// One editable block per segment: header with its time and event, Remove, the pacing,
// the rough words and an editor of the words to speak.
function segmentBlock(segment, eventWords) {
  const remove = el("button", {
    type: "button",
    className: "studio-segment__remove",
    textContent: "Remove",
    title: "Remove this timeline segment from generated voice and video",
  });
  remove.addEventListener("click", () => {
    if (!removeStudioSegment(state, segment.id)) return;
    redraw();
    setStatus("Segment removed. Save or generate voice to apply the updated timeline.");
  });
  const editor = el("textarea", {
    className: "studio-segment__editor",
    placeholder: SEGMENT_PLACEHOLDER,
    "aria-label": `Narration for segment ${segment.stepNumber}`,
  });
  editor.value = segment.revisedScript ?? "";
  editor.addEventListener("input", () => {
    segment.revisedScript = editor.value;
    syncScriptFromSegments(state);
    showScript();
  });
  const pacing = segmentPacingLabel(segment);
  const rough = String(segment.roughTranscript ?? "").trim();
  return el("li", { className: "studio-segment", dataset: { segmentId: segment.id } }, [
    el("div", { className: "studio-segment__head" }, [
      el("strong", { textContent: `Segment ${segment.stepNumber}: ${segmentTimeLabel(segment)}` }),
      " ",
      el("span", {
        className: "studio-segment__event",
        textContent: eventWords,
      }),
      " ",
      remove,
    ]),
    pacing ? el("p", { className: "studio-segment__pacing", textContent: pacing }) : "",
    el("p", {
      className: "studio-segment__rough",
      textContent: rough ? `Rough: ${rough}` : "Rough: silent or waiting window",
    }),
    editor,
  ]);
}

// Every editor of a text shows the one in the state: the step's own and the side
// viewer when it is open on that text.
// (a text area is set only when its text differs: setting it moves the caret to the end)
function showScript() {
  if (ui.script.value !== state.studioScript) ui.script.value = state.studioScript;
  ui.scriptSummary.textContent = summaryText(state.studioScript, SCRIPT_PLACEHOLDER);
  app.actions.showStudioViewerText?.("script", state.studioScript);
  showPrevious();
}

function showTranscript() {
  if (ui.transcript.value !== state.studioTranscript) ui.transcript.value = state.studioTranscript;
  ui.transcriptSummary.textContent = summaryText(state.studioTranscript, TRANSCRIPT_PLACEHOLDER);
  app.actions.showStudioViewerText?.("transcript", state.studioTranscript);
}

function showPrevious() {
  if (!ui.previous) return;
  const previous = state.studioPreviousScript;
  ui.previous.hidden = !previous;
  ui.previous.disabled = Boolean(state.studioBusy);
  ui.previous.title = previous
    ? `Bring back the earlier script: "${previous.script.trim().slice(0, 60)}"`
    : "";
}

// A text typed in any editor becomes the state's, and the other editors follow.
function edited(kind, text) {
  if (kind === "script") {
    state.studioScript = text;
    showScript();
  } else if (kind === "transcript") {
    state.studioTranscript = text;
    showTranscript();
  }
}

function renderStudioSegments() {
  const segments = state.studioSegments ?? [];
  if (!segments.length) {
    ui.segments.replaceChildren(el("li", { className: "studio__empty", textContent: NO_SEGMENTS }));
    return;
  }
  const words = segmentEventWords(segments);
  ui.segments.replaceChildren(...segments.map((segment, i) => segmentBlock(segment, words[i])));
}

function redraw() {
  showTranscript();
  showScript();
  renderStudioSegments();
}

// The transcript and the script open in the studio's viewer panel as editable text.
function openViewer(kind) {
  const { viewer, status } = viewerFor(state, kind);
  if (status) setStatus(status);
  if (!viewer) return;
  app.actions.openEnhanceViewer({
    title: viewer.title,
    path: viewer.path || "",
    type: "text",
    text: viewer.text,
    editable: true,
    saveTarget: kind,
  });
}

// Saves the viewer's text; resolves to whether the viewer may close.
async function saveFromViewer(viewer, text) {
  const close = await saveViewer(state, io(), { kind: viewer.saveTarget }, text);
  if (close) redraw();
  return close;
}

function bind() {
  const body = byId("studio-step-script");
  if (!body) return;
  ui.pacing = el("select", { id: "studio-pacing", "aria-label": "Narration pacing" });
  for (const [value, label] of [
    ["deliberate", "Deliberate"],
    ["natural", "Natural"],
    ["training", "Training"],
    ["crisp", "Crisp"],
  ])
    ui.pacing.append(el("option", { value, textContent: label }));
  ui.transcriber = el("select", {
    id: "studio-transcriber",
    "aria-label": "Speech to text and revision",
  });
  for (const [value, label] of TRANSCRIBERS)
    ui.transcriber.append(el("option", { value, textContent: label }));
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
  ui.previous = el("button", {
    id: "studio-previous-script",
    type: "button",
    textContent: "Previous Version",
    hidden: true,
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
      el("div", { className: "studio__actions" }, [
        el("label", {}, ["Transcribe ", ui.transcriber]),
        ui.transcribe,
        el("label", {}, ["Pacing ", ui.pacing]),
        ui.revise,
        ui.openTranscript,
        ui.openScript,
        ui.previous,
      ]),
      el("h3", { textContent: "Rough transcript" }),
      ui.transcriptSummary,
      ui.transcript,
      el("h3", { textContent: "Narration script" }),
      ui.scriptSummary,
      ui.script,
      el("h3", { textContent: "Segments" }),
      ui.segments,
    ]),
  );
  ui.pacing.addEventListener("change", () => {
    state.studioPacing = ui.pacing.value;
  });
  ui.transcriber.addEventListener("change", () => {
    state.studioTranscriber = ui.transcriber.value;
  });
  ui.transcript.addEventListener("input", () => edited("transcript", ui.transcript.value));
  ui.script.addEventListener("input", () => edited("script", ui.script.value));
  ui.previous.addEventListener("click", () => restorePreviousScript(state, io()));
  ui.transcribe.addEventListener("click", () => speechToText(state, io()));
  ui.revise.addEventListener("click", () => revise(state, io(), ui.transcript.value));
  ui.openTranscript.addEventListener("click", () => openViewer("transcript"));
  ui.openScript.addEventListener("click", () => openViewer("script"));
  app.actions.saveStudioViewerText = saveFromViewer;
  app.actions.studioViewerEdited = edited;
  app.actions.redrawStudioScript = redraw;
  app.actions.onStudioChange(redraw);
  redraw();
}

registerFeature({ bind });
