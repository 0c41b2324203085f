// The script and notes pickers, their status line and the editable script text.
import { app, state } from "./app.js";
import {
  SCRIPT_STATUS_INITIAL,
  editScriptText,
  lastLoadMessage,
  loadNotes,
  loadScript,
  notesLoadFailedMessage,
  scriptLoadFailedMessage,
  scriptMirrorText,
} from "./script-model.js";
import { byId, el, ui, voice } from "./stage-ui.js";

const TEXT_PICKER = "text/plain,text/markdown,.txt,.md";

export function buildScriptPanel() {
  const host = byId("rail-script-controls");
  ui.scriptInput = el("input", {
    type: "file",
    accept: TEXT_PICKER,
    hidden: true,
    id: "script-file",
  });
  ui.notesInput = el("input", {
    type: "file",
    accept: TEXT_PICKER,
    hidden: true,
    id: "notes-file",
  });
  ui.loadScript = el("button", { type: "button", id: "load-script", textContent: "Load script" });
  ui.loadNotes = el("button", { type: "button", id: "load-notes", textContent: "Load notes" });
  ui.scriptStatus = el("p", {
    id: "script-status",
    className: "tp-status",
    textContent: SCRIPT_STATUS_INITIAL,
  });
  host?.append(ui.loadScript, ui.scriptInput, ui.loadNotes, ui.notesInput, ui.scriptStatus);
  ui.scriptText = byId("script-text");
}

function setScriptStatus(text) {
  ui.scriptStatus.textContent = text;
}

// The load message names the deck's slide count: a deck that arrives or changes later
// rewrites it, so it never tells of a deck that is gone.
export function renderScriptStatus() {
  const message = lastLoadMessage(state.lastLoad, state.deckSlideCount);
  if (message !== null && ui.scriptStatus.textContent !== message) setScriptStatus(message);
}

function fileErrorText(error) {
  return error && typeof error === "object" && "message" in error ? error.message : error;
}

async function onScriptChosen() {
  const file = ui.scriptInput.files?.[0];
  try {
    if (!file) return;
    const text = await file.text();
    voice("stopVoiceOver");
    setScriptStatus(loadScript(state, text, file.name));
    if (ui.scriptText) {
      ui.scriptText.value = scriptMirrorText(state);
      ui.scriptText.hidden = false;
    }
    state.lastRenderedPageIndex = -1;
    app.render();
  } catch (error) {
    state.lastLoad = null;
    setScriptStatus(scriptLoadFailedMessage(fileErrorText(error)));
  } finally {
    ui.scriptInput.value = "";
  }
}

async function onNotesChosen() {
  const file = ui.notesInput.files?.[0];
  try {
    if (!file) return;
    const text = await file.text();
    const result = loadNotes(state, text, file.name);
    setScriptStatus(result.message);
    if (result.ok) {
      state.lastRenderedPageIndex = -1;
      app.render();
    }
  } catch (error) {
    state.lastLoad = null;
    setScriptStatus(notesLoadFailedMessage(fileErrorText(error)));
  } finally {
    ui.notesInput.value = "";
  }
}

function onScriptEdited() {
  voice("stopVoiceOver");
  editScriptText(state, ui.scriptText.value);
  app.render();
}

export function bindScriptPanel() {
  ui.loadScript.addEventListener("click", () => ui.scriptInput.click());
  ui.loadNotes.addEventListener("click", () => ui.notesInput.click());
  ui.scriptInput.addEventListener("change", onScriptChosen);
  ui.notesInput.addEventListener("change", onNotesChosen);
  ui.scriptText?.addEventListener("input", onScriptEdited);
}
