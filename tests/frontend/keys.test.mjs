import test from "node:test";
import assert from "node:assert/strict";
import { normalizeShortcut, shortcutFromEvent } from "../../frontend/src/shared/shortcuts.js";
import { handleKey } from "../../frontend/src/shared/keys.js";

test("shortcut texts normalise to CommandOrControl, Alt, Shift, then the key", () => {
  const cases = [
    ["", ""],
    ["  ", ""],
    ["⌘ + shift + m", "CommandOrControl+Shift+M"],
    ["cmd+cmd+k", "CommandOrControl+K"],
    ["Cmd+Z", "CommandOrControl+Z"],
    ["←", "Left"],
    ["ArrowRight", "Right"],
    ["ctrl+Option+esc", "CommandOrControl+Alt+Escape"],
    ["spacebar", "Space"],
    ["F5", "F5"],
    ["Control + B", "CommandOrControl+B"],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeShortcut(input), expected, input);
  assert.equal(
    shortcutFromEvent({ metaKey: true, shiftKey: true, key: "m" }),
    "CommandOrControl+Shift+M",
  );
  assert.equal(shortcutFromEvent({ ctrlKey: true, key: "Control" }), "CommandOrControl");
  assert.equal(shortcutFromEvent({ key: " " }), "");
});

function fakeApp(overrides = {}) {
  const calls = [];
  const app = {
    calls,
    recording: false,
    isRecording: () => app.recording,
    startRecording: () => calls.push("start"),
    stopRecording: () => calls.push("stop"),
    startProductTour: () => calls.push("tour-start"),
    endProductTour: () => calls.push("tour-end"),
    markCursor: () => calls.push("mark"),
    go: (d) => calls.push(`go${d}`),
    toggleCameraBubble: () => calls.push("bubble"),
    nudgePrompt: (lines) => calls.push(`nudge${lines}`),
    changePace: (delta) => calls.push(`pace${delta}`),
    togglePromptOnly: () => calls.push("prompt-only"),
    isPromptOnly: () => false,
    leavePromptOnly: () => calls.push("leave-prompt-only"),
    tourShortcuts: () => ({ marker: "Cmd+Z", previous: "Left", next: "Right" }),
    logShortcut: (key, action) => calls.push(`log:${key}:${action}`),
    ...overrides,
  };
  return app;
}

function key(init) {
  return {
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    target: { tagName: "BODY" },
    prevented: false,
    preventDefault() {
      this.prevented = true;
    },
    ...init,
  };
}

test("the first matching row acts once and is logged", () => {
  const cases = [
    [{ key: "ArrowRight" }, ["log:Right:next", "go1"]],
    [{ key: " " }, ["log: :next", "go1"]],
    [{ key: "ArrowLeft" }, ["log:Left:previous", "go-1"]],
    [{ key: "z", metaKey: true }, ["log:CommandOrControl+Z:marker", "mark"]],
    [
      { key: "B", ctrlKey: true, shiftKey: true },
      ["log:CommandOrControl+Shift+B:camera-bubble", "bubble"],
    ],
    [{ key: "m", ctrlKey: true, shiftKey: true }, ["log:CommandOrControl+Shift+M:marker", "mark"]],
    [{ key: "r", ctrlKey: true }, ["log:CommandOrControl+R:record", "start"]],
    [{ key: "s", ctrlKey: true }, ["log:CommandOrControl+S:stop"]],
    [{ key: "p", metaKey: true }, ["log:CommandOrControl+P:start-product-tour", "tour-start"]],
    [{ key: "e", metaKey: true }, ["log:CommandOrControl+E:end-product-tour", "tour-end"]],
    [{ key: "q" }, []],
    // Reading controls act without a timeline entry.
    [{ key: "ArrowUp" }, ["nudge-1"]],
    [{ key: "ArrowDown" }, ["nudge1"]],
    [{ key: "[" }, ["pace-5"]],
    [{ key: "]" }, ["pace5"]],
    [{ key: "f" }, ["prompt-only"]],
    [{ key: "F" }, ["prompt-only"]],
    [{ key: "F", shiftKey: true }, []],
    [{ key: "f", ctrlKey: true }, []],
    [{ key: "ArrowUp", altKey: true }, []],
    [{ key: "Escape" }, []],
  ];
  for (const [init, expected] of cases) {
    const app = fakeApp();
    const event = key(init);
    handleKey(event, app);
    assert.deepEqual(app.calls, expected, JSON.stringify(init));
    assert.equal(event.prevented, expected.length > 0);
  }
});

test("editable fields keep their keys, Escape closes the open dialog first", () => {
  for (const target of [
    { tagName: "INPUT" },
    { tagName: "textarea" },
    { tagName: "SELECT" },
    { tagName: "DIV", isContentEditable: true },
  ]) {
    const app = fakeApp();
    const event = key({ key: " ", target });
    assert.equal(handleKey(event, app), false);
    assert.equal(event.prevented, false);
    assert.deepEqual(app.calls, []);
  }
  const closed = [];
  const app = fakeApp({
    isCaptureAreaOpen: () => true,
    closeCaptureArea: (status) => closed.push(status),
    isSettingsOpen: () => true,
    closeSettings: () => closed.push("settings"),
  });
  handleKey(key({ key: "Escape", target: { tagName: "INPUT" } }), app);
  assert.deepEqual(closed, ["Capture area unchanged."]);
  // Escape leaves the prompt-only view, from anywhere.
  const promptOnly = fakeApp({ isPromptOnly: () => true });
  handleKey(key({ key: "Escape", target: { tagName: "INPUT" } }), promptOnly);
  handleKey(key({ key: "ArrowUp", target: { tagName: "TEXTAREA" } }), promptOnly);
  assert.deepEqual(promptOnly.calls, ["leave-prompt-only"]);
});

test("Escape closes the studio's viewer, then settings, then the studio itself", () => {
  const open = new Set(["viewer", "settings", "studio"]);
  const closed = [];
  const app = fakeApp({
    isStudioViewerOpen: () => open.has("viewer"),
    closeStudioViewer: () => closed.push("viewer") && open.delete("viewer"),
    isSettingsOpen: () => open.has("settings"),
    closeSettings: () => closed.push("settings") && open.delete("settings"),
    isStudioOpen: () => open.has("studio"),
    closeStudio: () => closed.push("studio") && open.delete("studio"),
  });
  for (let i = 0; i < 4; i++)
    handleKey(key({ key: "Escape", target: { tagName: "TEXTAREA" } }), app);
  assert.deepEqual(closed, ["viewer", "settings", "studio"]);
  assert.deepEqual(app.calls, [], "closing is never logged as a shortcut");
});

test("a configured next shortcut of Right advances exactly once; custom shortcuts win", () => {
  const app = fakeApp({
    tourShortcuts: () => ({ marker: "Alt+K", previous: "Shift+Left", next: "Right" }),
  });
  handleKey(key({ key: "ArrowRight" }), app);
  handleKey(key({ key: "k", altKey: true }), app);
  handleKey(key({ key: "ArrowLeft", shiftKey: true }), app);
  assert.deepEqual(app.calls, [
    "log:Right:next",
    "go1",
    "log:Alt+K:marker",
    "mark",
    "log:Shift+Left:previous",
    "go-1",
  ]);
  const recording = fakeApp();
  recording.recording = true;
  handleKey(key({ key: "r", ctrlKey: true }), recording);
  handleKey(key({ key: "s", ctrlKey: true }), recording);
  assert.deepEqual(recording.calls, [
    "log:CommandOrControl+R:record",
    "log:CommandOrControl+S:stop",
    "stop",
  ]);
});

test("a screen on top owns the keyboard: no key drives the stage under it", () => {
  const screens = ["isCaptureAreaOpen", "isStudioViewerOpen", "isSettingsOpen", "isStudioOpen"];
  const stageKeys = [
    { key: "ArrowLeft" },
    { key: "ArrowRight" },
    { key: " " },
    { key: "f" },
    { key: "]" },
    { key: "ArrowUp" },
    { key: "z", ctrlKey: true },
    { key: "r", ctrlKey: true },
    { key: "b", ctrlKey: true, shiftKey: true },
  ];
  for (const screen of screens) {
    for (const init of stageKeys) {
      const app = fakeApp({ [screen]: () => true });
      const event = key(init);
      assert.equal(handleKey(event, app), false, `${screen} ${JSON.stringify(init)}`);
      assert.equal(event.prevented, false, "the screen's own controls still get the key");
      assert.deepEqual(app.calls, [], `${screen} ${JSON.stringify(init)}`);
    }
  }
});
