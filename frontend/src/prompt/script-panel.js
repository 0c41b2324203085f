// The script and notes pickers, their status line and the editable script text.
import { afterNextFrame, app, state } from "../shared/app.js";
import {
  SCRIPT_STATUS_INITIAL,
  editScriptText,
  lastLoadMessage,
  loadNotes,
  loadScript,
  notesLoadFailedMessage,
  scriptLoadFailedMessage,
  scriptMirrorPieces,
} from "./script-model.js";
import { byId, el, ui, voice } from "../shared/stage-ui.js";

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
  ui.scriptPages = el("div", {
    id: "script-pages",
    className: "script-pages",
    role: "group",
    "aria-label": "Script, one box per page",
    hidden: true,
  });
  ui.scriptText?.after(ui.scriptPages);
}

function setScriptStatus(text) {
  ui.scriptStatus.textContent = text;
}

// A longer script is shown as one box per page. The engine lays out a text box's whole
// text again on every keystroke, and a whole long talk in one box costs more than a
// frame per key; a page's box costs what a short talk's does.
export const LONG_SCRIPT_CHARS = 40000;

// The script pages the boxes show; pages replaced from elsewhere (a new script, the
// guided re-record's segments) are shown again, the boxes' own edits are not.
let mirroredPages = null;
// The texts of the page boxes while a long script is shown; joined with a blank line
// they are the script.
let pieces = null;

export function renderScriptText() {
  if (!ui.scriptText || state.rawScriptPages === mirroredPages) return;
  mirroredPages = state.rawScriptPages;
  const parts = scriptMirrorPieces(state);
  const long = parts.reduce((n, part) => n + part.length + 2, 0) > LONG_SCRIPT_CHARS;
  pieces = long ? parts : null;
  ui.scriptText.value = long ? "" : parts.join("\n\n");
  if (long) ui.scriptText.hidden = true;
  else if (parts.length) ui.scriptText.hidden = false;
  ui.scriptPages.replaceChildren(...(long ? parts.map(pageBox) : []));
  ui.scriptPages.hidden = !long;
  fittedWidth = -1;
  if (long) fitPageBoxes();
}

function pageBox(text, index) {
  const box = el("textarea", {
    className: "script-pages__page",
    "aria-label": `Script page ${index + 1}`,
    dataset: { index: String(index) },
  });
  box.value = text;
  return box;
}

// Each page box is as tall as its text: all heights are read, then all are set, so the
// boxes cost one layout together. Again whenever the boxes' width changes. Once fitted,
// the boxes out of view are skipped by the page's layouts (without that, every render
// laid out all of them again, about 50 ms with a 50,000-word script).
let fittedWidth = -1;
function fitPageBoxes() {
  const width = ui.scriptPages.clientWidth;
  if (!pieces || width === 0 || width === fittedWidth) return;
  fittedWidth = width;
  ui.scriptPages.classList.remove("is-fitted");
  const boxes = [...ui.scriptPages.children];
  const heights = boxes.map((box) => box.scrollHeight + box.offsetHeight - box.clientHeight);
  boxes.forEach((box, i) => (box.style.height = `${heights[i]}px`));
  ui.scriptPages.classList.add("is-fitted");
}

function fitPageBox(box) {
  box.style.height = "auto";
  box.style.height = `${box.scrollHeight + box.offsetHeight - box.clientHeight}px`;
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

// The model follows every keystroke at once; the page is drawn again right after the
// frame that shows the typed character, so that frame holds only the box's own work
// and quick typing draws the page once for several keys.
let renderQueued = false;
function renderAfterFrame() {
  if (renderQueued) return;
  renderQueued = true;
  afterNextFrame(() => {
    renderQueued = false;
    app.render();
  });
}

function scriptEdited(text) {
  voice("stopVoiceOver");
  editScriptText(state, text);
  mirroredPages = state.rawScriptPages;
  renderAfterFrame();
}

function onScriptEdited() {
  scriptEdited(ui.scriptText.value);
}

function onPageEdited(event) {
  const box = event.target;
  const index = Number(box.dataset?.index);
  if (!pieces || !(index >= 0 && index < pieces.length)) return;
  pieces[index] = box.value;
  fitPageBox(box);
  scriptEdited(pieces.join("\n\n"));
}

export function bindScriptPanel() {
  ui.loadScript.addEventListener("click", () => ui.scriptInput.click());
  ui.loadNotes.addEventListener("click", () => ui.notesInput.click());
  ui.scriptInput.addEventListener("change", onScriptChosen);
  ui.notesInput.addEventListener("change", onNotesChosen);
  ui.scriptText?.addEventListener("input", onScriptEdited);
  ui.scriptPages.addEventListener("input", onPageEdited);
  new ResizeObserver(fitPageBoxes).observe(ui.scriptPages);
}
