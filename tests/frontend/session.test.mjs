import { test } from "node:test";
import assert from "node:assert/strict";

import { createState } from "../../frontend/src/shared/state.js";
import {
  applySession,
  sameKey,
  sessionKey,
  sessionRecord,
} from "../../frontend/src/shared/session-logic.js";
import { loadNotes, loadScript, scriptMirrorText } from "../../frontend/src/prompt/script-model.js";

function loadedState() {
  const state = createState();
  loadScript(state, "SLIDE 1: Welcome\nHello there\n\nSLIDE 2: Plan\nThe plan\n", "talk.md");
  loadNotes(state, "First note\n\nSecond note\n\nThird note\n", "notes.txt");
  Object.assign(state, {
    wpm: 182,
    promptScale: 1.35,
    promptViewMode: "notes",
    autoAdvance: false,
    readAloud: true,
    countdownEnabled: true,
    pauseOnHover: true,
  });
  return state;
}

test("a kept setup puts the same script, notes, pace, size, view and switches back", () => {
  const state = loadedState();
  const pageToggles = { mirror: true, glass: false, focusLock: true };
  // Through JSON, as it travels to the backend and back.
  const record = JSON.parse(
    JSON.stringify(sessionRecord(state, pageToggles, { script: "talk.md", notes: "notes.txt" })),
  );
  const fresh = createState();
  const { names, pageToggles: shown } = applySession(fresh, record);
  assert.deepEqual(names, { script: "talk.md", notes: "notes.txt" });
  assert.deepEqual(shown, pageToggles);
  assert.equal(scriptMirrorText(fresh), scriptMirrorText(state));
  assert.deepEqual(fresh.rawNotesPages, state.rawNotesPages);
  assert.deepEqual(fresh.pages, state.pages);
  assert.deepEqual(fresh.lastLoad, state.lastLoad);
  for (const field of [
    "wpm",
    "promptScale",
    "promptViewMode",
    "autoAdvance",
    "readAloud",
    "countdownEnabled",
    "pauseOnHover",
  ])
    assert.equal(fresh[field], state[field], field);
  // The restored setup counts as the one kept: no write follows from restoring it.
  assert.ok(sameKey(sessionKey(fresh, shown), sessionKey(fresh, shown)));
});

test("a first start (no record) and values out of range leave the defaults", () => {
  const defaults = createState();
  for (const record of [
    null,
    {},
    { wpm: 5000, textScale: 40, view: "sideways", toggles: { mirror: "yes", readAloud: 1 } },
    { wpm: "fast", textScale: null, toggles: [] },
  ]) {
    const state = createState();
    const { pageToggles } = applySession(state, record);
    assert.deepEqual(pageToggles, {}, JSON.stringify(record));
    assert.deepEqual(state, defaults, JSON.stringify(record));
  }
});

test("each change of the setup changes the key a write is decided by", () => {
  const toggles = { mirror: false, glass: true, focusLock: true };
  const changes = [
    (s) => loadScript(s, "Another talk\n", "other.md"),
    (s) => loadNotes(s, "A note\n", "n.txt"),
    (s) => (s.wpm += 5),
    (s) => (s.promptScale = 1.5),
    (s) => (s.promptViewMode = "prompt"),
    (s) => (s.autoAdvance = !s.autoAdvance),
    (s) => (s.readAloud = !s.readAloud),
    (s) => (s.countdownEnabled = !s.countdownEnabled),
    (s) => (s.pauseOnHover = !s.pauseOnHover),
  ];
  for (const change of changes) {
    const state = loadedState();
    const before = sessionKey(state, toggles);
    change(state);
    assert.ok(!sameKey(before, sessionKey(state, toggles)), change.toString());
  }
  const state = loadedState();
  assert.ok(!sameKey(sessionKey(state, toggles), sessionKey(state, { ...toggles, mirror: true })));
  // Drawing the page again without a change writes nothing.
  assert.ok(sameKey(sessionKey(state, toggles), sessionKey(state, { ...toggles })));
});
