import test from "node:test";
import assert from "node:assert/strict";
import {
  HELD_TOUR_SHORTCUTS,
  loadedTourShortcuts,
  platformShortcuts,
  shortcutText,
  systemShortcutActs,
  tourShortcutConfig,
  tourShortcutEvents,
  tourShortcutFields,
} from "../../frontend/src/shared/shortcuts.js";
import { handleKey } from "../../frontend/src/shared/keys.js";

const DEFAULTS = { marker: "Cmd+Z", previous: "Left", next: "Right" };

test("stored shortcuts load with the defaults filled in and an old Cmd+B marker moved", () => {
  const cases = [
    [null, DEFAULTS],
    ["not json", DEFAULTS],
    ["[1]", DEFAULTS],
    ['{"marker":"Cmd+B","previous":"Alt+Left","next":""}', { ...DEFAULTS, previous: "Alt+Left" }],
    ['{"marker":" ⌘B "}', DEFAULTS],
    ['{"marker":"control + b"}', DEFAULTS],
    ['{"marker":"Cmd+Shift+B","next":7}', { ...DEFAULTS, marker: "Cmd+Shift+B" }],
    ['{"marker":"z"}', { ...DEFAULTS, marker: "z" }],
  ];
  for (const [stored, expected] of cases)
    assert.deepEqual(loadedTourShortcuts(stored), expected, String(stored));
});

test("fields are stored as typed and sent normalised; an empty marker sends Cmd+Z", () => {
  const fields = tourShortcutFields({ marker: "  ", previous: " ⌘ + shift + m ", next: "→" });
  assert.deepEqual(fields, { marker: "Cmd+Z", previous: "⌘ + shift + m", next: "→" });
  assert.deepEqual(tourShortcutConfig(fields), {
    marker: "CommandOrControl+Z",
    previous: "CommandOrControl+Shift+M",
    next: "Right",
  });
  assert.deepEqual(
    tourShortcutConfig({ marker: "cmd+cmd+k", previous: "", next: "" }).marker,
    "CommandOrControl+K",
  );
});

test("each system-wide event names its timeline label and action", () => {
  const events = tourShortcutEvents({ marker: "Alt+K", previous: "Left", next: "Right" });
  assert.deepEqual(Object.keys(events), [
    "tour-marker-shortcut",
    "tour-prev-shortcut",
    "tour-next-shortcut",
    "tour-record-shortcut",
    "tour-stop-recording-shortcut",
    "tour-start-presentation-shortcut",
    "tour-end-presentation-shortcut",
  ]);
  assert.deepEqual(events["tour-marker-shortcut"], { label: "Alt+K", action: "marker" });
  assert.deepEqual(events["tour-end-presentation-shortcut"], {
    label: "end-product-tour",
    action: "end-product-tour",
  });
});

test("in the window a plain z marker marks, and a marker on the record keys records", () => {
  const run = (marker, init) => {
    const calls = [];
    const app = {
      isRecording: () => false,
      startRecording: () => calls.push("start"),
      markCursor: () => calls.push("mark"),
      go: (d) => calls.push(`go${d}`),
      tourShortcuts: () => ({ ...DEFAULTS, marker }),
      logShortcut: (key, action) => calls.push(`log:${key}:${action}`),
    };
    handleKey({ target: { tagName: "BODY" }, preventDefault() {}, ...init }, app);
    return calls;
  };
  assert.deepEqual(run("z", { key: "z" }), ["log:Z:marker", "mark"]);
  assert.deepEqual(run("CommandOrControl+R", { key: "r", ctrlKey: true }), [
    "log:CommandOrControl+R:record",
    "start",
  ]);
});

test("shortcuts are shown in this platform's words: Cmd on a Mac, Ctrl elsewhere", () => {
  const cases = [
    ["Cmd+Z", "Cmd+Z", "Ctrl+Z"],
    ["⌘ + shift + m", "Cmd+Shift+M", "Ctrl+Shift+M"],
    ["control+b", "Cmd+B", "Ctrl+B"],
    ["alt+k", "Alt+K", "Alt+K"],
    ["→", "Right", "Right"],
    ["", "", ""],
  ];
  for (const [typed, mac, other] of cases) {
    assert.equal(shortcutText(typed, true), mac, typed);
    assert.equal(shortcutText(typed, false), other, typed);
  }
  assert.deepEqual(platformShortcuts(loadedTourShortcuts(null), false), {
    marker: "Ctrl+Z",
    previous: "Left",
    next: "Right",
  });
});

// A system-wide press while the studio covers the stage: the stage's shortcuts (marker,
// slides, record, the tour) do not act behind it; stopping a take under way still does.
// What stays registered meanwhile takes none of the user's keys.
test("system-wide shortcuts are held while the studio is open", () => {
  const events = tourShortcutEvents({
    marker: "Ctrl+Z",
    previous: "Ctrl+Left",
    next: "Ctrl+Right",
  });
  const actions = Object.values(events).map((e) => e.action);
  for (const action of actions) {
    assert.equal(systemShortcutActs(action, {}), true, action);
    assert.equal(systemShortcutActs(action, { held: false, recording: true }), true, action);
    assert.equal(systemShortcutActs(action, { held: true }), false, action);
    assert.equal(
      systemShortcutActs(action, { held: true, recording: true }),
      action === "stop",
      action,
    );
  }
  const held = tourShortcutConfig(HELD_TOUR_SHORTCUTS);
  assert.deepEqual(Object.values(held), ["", "", ""]);
});
