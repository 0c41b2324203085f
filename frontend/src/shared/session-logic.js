// The stage setup kept from one start to the next (the backend's "session" record):
// the script as last edited, the notes, what the status line last said was loaded, the
// pace, the text size, the view and the stage's switches. No DOM access: the switches
// that live only in the page (mirror, glass, focus lock) are passed in and out.
import {
  MAX_WPM,
  MIN_WPM,
  editScriptText,
  remap,
  scriptMirrorText,
} from "../prompt/script-model.js";

export const TOGGLE_NAMES = [
  "mirror",
  "glass",
  "focusLock",
  "autoAdvance",
  "readAloud",
  "countdown",
  "pauseOnHover",
];

// The switches kept in the state; the others are the page's.
const STATE_TOGGLES = {
  autoAdvance: "autoAdvance",
  readAloud: "readAloud",
  countdown: "countdownEnabled",
  pauseOnHover: "pauseOnHover",
};

// names { script, notes }: the files the script and notes came from.
export function sessionRecord(state, pageToggles, names) {
  const record = {};
  if (state.rawScriptPages.length)
    record.script = { text: scriptMirrorText(state), fileName: names.script || "" };
  if (state.rawNotesPages.length)
    record.notes = {
      pages: state.rawNotesPages.map(({ title, cue, prompt, notes }) => ({
        title,
        cue,
        prompt,
        notes,
      })),
      fileName: names.notes || "",
    };
  if (state.lastLoad) record.lastLoad = { ...state.lastLoad };
  record.wpm = state.wpm;
  record.textScale = state.promptScale;
  record.view = state.promptViewMode;
  const toggles = { ...pageToggles };
  for (const [name, field] of Object.entries(STATE_TOGGLES)) toggles[name] = Boolean(state[field]);
  record.toggles = toggles;
  return record;
}

// What a change is measured by: cheap to take at every render (texts by identity).
export function sessionKey(state, pageToggles) {
  return [
    state.rawScriptPages,
    state.rawNotesPages,
    state.lastLoad,
    state.wpm,
    state.promptScale,
    state.promptViewMode,
    ...Object.values(STATE_TOGGLES).map((field) => Boolean(state[field])),
    ...TOGGLE_NAMES.filter((name) => !(name in STATE_TOGGLES)).map((name) =>
      Boolean(pageToggles[name]),
    ),
  ];
}

export function sameKey(a, b) {
  return Boolean(a && b && a.length === b.length && a.every((v, i) => v === b[i]));
}

// Puts a kept record into the state. Returns { names, pageToggles }: the file names and
// the page's own switches to set. Values out of range are left at what the state has.
export function applySession(state, record) {
  const names = { script: "", notes: "" };
  const pageToggles = {};
  if (!record || typeof record !== "object") return { names, pageToggles };
  if (record.script && typeof record.script.text === "string") {
    editScriptText(state, record.script.text);
    names.script = String(record.script.fileName ?? "");
  }
  if (record.notes && Array.isArray(record.notes.pages)) {
    state.rawNotesPages = record.notes.pages.map((p) => ({
      title: String(p?.title ?? ""),
      cue: String(p?.cue ?? ""),
      prompt: String(p?.prompt ?? ""),
      notes: String(p?.notes ?? ""),
    }));
    names.notes = String(record.notes.fileName ?? "");
    remap(state);
  }
  if (record.lastLoad && typeof record.lastLoad === "object")
    state.lastLoad = { ...record.lastLoad };
  const wpm = Number(record.wpm);
  if (Number.isInteger(wpm) && wpm >= MIN_WPM && wpm <= MAX_WPM) state.wpm = wpm;
  const scale = Number(record.textScale);
  if (Number.isFinite(scale) && scale >= 0.6 && scale <= 2) state.promptScale = scale;
  if (record.view === "prompt" || record.view === "notes") state.promptViewMode = record.view;
  const toggles = record.toggles && typeof record.toggles === "object" ? record.toggles : {};
  for (const name of TOGGLE_NAMES) {
    if (typeof toggles[name] !== "boolean") continue;
    if (name in STATE_TOGGLES) state[STATE_TOGGLES[name]] = toggles[name];
    else pageToggles[name] = toggles[name];
  }
  return { names, pageToggles };
}
