// The product tour's shortcuts: the three fields (marker, previous and next cue), their
// storage, the system-wide registration, and the actions behind the seven shortcut
// events the backend sends while another application has the focus.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { macAgent } from "../shared/platform-texts.js";
import {
  HELD_TOUR_SHORTCUTS,
  TOUR_SHORTCUTS_KEY,
  loadedTourShortcuts,
  platformShortcuts,
  systemShortcutActs,
  tourShortcutConfig,
  tourShortcutEvents,
  tourShortcutFields,
} from "../shared/shortcuts.js";
import { el } from "../shared/stage-ui.js";

export const shortcutInputs = {};
// True while a screen on top of the stage (the studio) owns the keyboard.
let held = false;

function tourStatus(text) {
  app.actions.setTourStatus(text);
}

export function loadTourShortcuts() {
  let stored = null;
  try {
    stored = localStorage.getItem(TOUR_SHORTCUTS_KEY);
  } catch {
    // unreadable storage keeps the defaults
  }
  state.tourShortcuts = platformShortcuts(
    loadedTourShortcuts(stored),
    macAgent(navigator.userAgent),
  );
  for (const [key, input] of Object.entries(shortcutInputs)) input.value = state.tourShortcuts[key];
}

// `quiet`: success says nothing (taking the shortcuts back after the studio closes).
export async function registerTourShortcuts({ quiet = false } = {}) {
  const fields = platformShortcuts(
    tourShortcutFields(
      Object.fromEntries(Object.entries(shortcutInputs).map(([key, input]) => [key, input.value])),
    ),
    macAgent(navigator.userAgent),
  );
  for (const [key, input] of Object.entries(shortcutInputs)) input.value = fields[key];
  state.tourShortcuts = fields;
  try {
    localStorage.setItem(TOUR_SHORTCUTS_KEY, JSON.stringify(fields));
  } catch {
    // storage full: the shortcuts still apply to this session
  }
  if (!hasBridge() || held) return;
  try {
    await invokeCommand("register_tour_shortcuts", { shortcuts: tourShortcutConfig(fields) });
    if (!quiet)
      tourStatus(
        `Shortcuts ready: bubble ${fields.marker}, cues ${fields.previous}/${fields.next}.`,
      );
  } catch (error) {
    tourStatus(`Could not register shortcut: ${error || "unknown error"}`);
  }
}

// While the studio is open the user's own keys are given back to the page and a press
// of the others does nothing; on closing, the shortcuts are taken again.
async function holdTourShortcuts(on) {
  if (held === Boolean(on)) return;
  held = Boolean(on);
  if (!held) return registerTourShortcuts({ quiet: true });
  if (!hasBridge()) return;
  try {
    await invokeCommand("register_tour_shortcuts", { shortcuts: HELD_TOUR_SHORTCUTS });
  } catch (error) {
    console.error("Could not release the tour shortcuts", error);
  }
}

const ACTIONS = {
  marker: () => app.actions.markCursor(),
  previous: () => app.actions.go(-1),
  next: () => app.actions.go(1),
  record: () => {
    if (!state.recording) app.actions.startRecording();
  },
  stop: () => {
    if (state.recording) app.actions.stopRecording();
  },
  "start-product-tour": () => app.actions.startProductTour(),
  "end-product-tour": () => app.actions.endProductTour(),
};

// A system-wide press: logged in the take's timeline, then acted on.
function onShortcutEvent(name) {
  const entry = tourShortcutEvents(state.tourShortcuts)[name];
  if (!entry) return;
  if (!systemShortcutActs(entry.action, { held, recording: state.recording })) return;
  app.actions.logTimelineEvent("shortcut", { key: entry.label, action: entry.action });
  ACTIONS[entry.action]();
}

function bind() {
  const field = (key, id, label) => {
    const input = el("input", { type: "text", id, spellcheck: false, autocomplete: "off" });
    input.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter") {
        event.preventDefault();
        input.blur();
      }
    });
    input.addEventListener("keyup", (event) => event.stopPropagation());
    input.addEventListener("blur", () => registerTourShortcuts());
    shortcutInputs[key] = input;
    return el("label", { className: "rec-field", dataset: { tourOnly: "" } }, [`${label} `, input]);
  };
  document
    .getElementById("recording-controls")
    ?.append(
      field("marker", "shortcut-marker", "Marker key"),
      field("previous", "shortcut-previous", "Previous cue"),
      field("next", "shortcut-next", "Next cue"),
    );
  loadTourShortcuts();
  app.actions.holdTourShortcuts = holdTourShortcuts;
}

registerFeature({
  bind,
  events: Object.fromEntries(
    Object.keys(tourShortcutEvents({})).map((name) => [name, () => onShortcutEvent(name)]),
  ),
  start: () => registerTourShortcuts(),
});
