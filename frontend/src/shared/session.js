// Keeps the stage setup for the next start: read once at start (with the deck the phone
// server kept), written after each change. Nothing is written before the kept setup has
// been read, so a start never overwrites it with the defaults.
import { registerFeature } from "./app.js";
import { hasBridge, invokeCommand } from "./bridge.js";
import { applySession, sameKey, sessionKey, sessionRecord } from "./session-logic.js";
import { setDeckSlideCount } from "../prompt/script-model.js";
import { localServerUrl } from "../remote/remote.js";

const SAVE_DELAY_MS = 300;
const PAGE_TOGGLES = { mirror: "toggle-mirror", glass: "toggle-glass", focusLock: "toggle-focus" };

let restored = false;
let names = { script: "", notes: "" };
let seenLoad = null;
let savedKey = null;
let saveTimer = 0;
let saving = false;

function pageToggles() {
  const out = {};
  for (const [name, id] of Object.entries(PAGE_TOGGLES)) {
    const input = document.getElementById(id);
    if (input) out[name] = Boolean(input.checked);
  }
  return out;
}

// The file names follow what was last loaded.
function noteLoad(state) {
  if (state.lastLoad === seenLoad) return;
  seenLoad = state.lastLoad;
  if (seenLoad?.kind === "script") names.script = seenLoad.fileName;
  if (seenLoad?.kind === "notes") names.notes = seenLoad.fileName;
}

async function save(app) {
  saveTimer = 0;
  if (saving) return;
  const key = sessionKey(app.state, pageToggles());
  if (sameKey(key, savedKey)) return;
  saving = true;
  try {
    await invokeCommand("save_session", {
      session: sessionRecord(app.state, pageToggles(), names),
    });
    savedKey = key;
  } catch (error) {
    console.error("The stage setup could not be kept:", error);
    savedKey = key; // not again for the same setup; the next change tries again
  } finally {
    saving = false;
  }
  check(app);
}

function check(app) {
  if (!restored) return;
  noteLoad(app.state);
  if (saveTimer || sameKey(sessionKey(app.state, pageToggles()), savedKey)) return;
  saveTimer = setTimeout(() => save(app), SAVE_DELAY_MS);
}

function showPace(state) {
  const slider = document.getElementById("pace-slider");
  if (slider) slider.value = String(state.wpm);
  const value = document.getElementById("pace-value");
  if (value) value.textContent = `${state.wpm} WPM`;
}

// The deck the phone server kept from the last run, unless one was chosen meanwhile.
async function restoreDeck(state) {
  const deck = await invokeCommand("remote_deck_status", {});
  const count = Number(deck?.slideCount) || 0;
  if (count <= 0 || state.deckRemoteUploaded || state.deckImport) return;
  if (!state.deckServerBaseUrl) {
    const status = await invokeCommand("remote_server_status", {});
    if (!status?.running || !status.url) return;
    state.deckServerBaseUrl = localServerUrl(status.url);
  }
  state.deckName = String(deck.fileName || "deck.pdf");
  state.deckRemoteUploaded = true;
  state.deckGeneration = Math.max(1, state.deckGeneration || 0);
  setDeckSlideCount(state, count);
}

async function restore(app) {
  const { state } = app;
  try {
    const untouched = sessionKey(state, pageToggles());
    const record = await invokeCommand("load_session", {});
    // What the user did while the kept setup was being read wins over it.
    if (!sameKey(untouched, sessionKey(state, pageToggles())))
      throw new Error("the setup changed before the kept one was read");
    const applied = applySession(state, record);
    names = applied.names;
    for (const [name, checked] of Object.entries(applied.pageToggles)) {
      const input = document.getElementById(PAGE_TOGGLES[name]);
      if (input) input.checked = checked;
    }
    if (els(app).readAloud) els(app).readAloud.checked = Boolean(state.readAloud);
    showPace(state);
    state.lastRenderedPageIndex = -1;
  } catch (error) {
    console.error("The kept stage setup could not be read:", error);
  }
  try {
    await restoreDeck(state);
  } catch (error) {
    console.error("The kept deck could not be restored:", error);
  }
  seenLoad = state.lastLoad;
  savedKey = sessionKey(state, pageToggles());
  restored = true;
  app.render();
}

function els(app) {
  return { readAloud: app.els.readAloudToggle };
}

registerFeature({
  start(app) {
    if (!hasBridge()) return;
    // Switches that draw nothing on their own (the countdown) change without a render.
    // (after the switch's own handler has put it in the state).
    document.addEventListener("change", () => setTimeout(() => check(app), 0), true);
    restore(app);
  },
  render(app) {
    check(app);
  },
});
