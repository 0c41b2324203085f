// The main window's keyboard handler: an ordered table, the first matching row acts
// and stops. The `app` object supplies the actions (later features fill them in).
import { normalizeShortcut, shortcutFromEvent, DEFAULT_TOUR_SHORTCUTS } from "./shortcuts.js";

export function isEditableTarget(target) {
  if (!target) return false;
  const tag = String(target.tagName ?? "").toUpperCase();
  return (
    tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable === true
  );
}

// Words per minute that one press of a pace key adds or takes away.
export const PACE_KEY_STEP = 5;

function configured(app, name) {
  const shortcuts = app.tourShortcuts?.() ?? DEFAULT_TOUR_SHORTCUTS;
  return normalizeShortcut(shortcuts[name] || DEFAULT_TOUR_SHORTCUTS[name]);
}

function plain(event) {
  return !event.metaKey && !event.ctrlKey && !event.altKey;
}

// Whether a screen covers the stage (its own controls take the keys).
export function screenOnTop(app) {
  return Boolean(
    app.isCaptureAreaOpen?.() ||
    app.isStudioViewerOpen?.() ||
    app.isSettingsOpen?.() ||
    app.isStudioOpen?.(),
  );
}

// Each row: when(event, combo) → boolean; act() runs the action; `action` is the name
// logged into the recording timeline (rows without one are not logged).
export function keyTable(app) {
  const combo = (c) => (event, pressed) => pressed === c;
  return [
    {
      when: (e) => e.key === "Escape" && app.isCaptureAreaOpen?.(),
      act: () => app.closeCaptureArea?.("Capture area unchanged."),
    },
    {
      when: (e) => e.key === "Escape" && app.isStudioViewerOpen?.(),
      act: () => app.closeStudioViewer?.(),
    },
    { when: (e) => e.key === "Escape" && app.isSettingsOpen?.(), act: () => app.closeSettings?.() },
    { when: (e) => e.key === "Escape" && app.isStudioOpen?.(), act: () => app.closeStudio?.() },
    {
      when: (e) => e.key === "Escape" && app.isPromptOnly?.(),
      act: () => app.leavePromptOnly?.(),
    },
    // A screen on top (the capture area, the studio and its viewer, the settings) owns
    // the keyboard: the stage hidden under it never reacts to a key.
    { when: () => screenOnTop(app), act: null },
    { when: (e) => isEditableTarget(e.target), act: null },
    {
      when: combo("CommandOrControl+R"),
      action: "record",
      act: () => {
        if (!app.isRecording?.()) app.startRecording?.();
      },
    },
    {
      when: combo("CommandOrControl+S"),
      action: "stop",
      act: () => {
        if (app.isRecording?.()) app.stopRecording?.();
      },
    },
    {
      when: combo("CommandOrControl+P"),
      action: "start-product-tour",
      act: () => app.startProductTour?.(),
    },
    {
      when: combo("CommandOrControl+E"),
      action: "end-product-tour",
      act: () => app.endProductTour?.(),
    },
    {
      when: (e, pressed) => pressed !== "" && pressed === configured(app, "marker"),
      action: "marker",
      act: () => app.markCursor?.(),
    },
    {
      when: (e, pressed) => pressed !== "" && pressed === configured(app, "next"),
      action: "next",
      act: () => app.go?.(1),
    },
    {
      when: (e, pressed) => pressed !== "" && pressed === configured(app, "previous"),
      action: "previous",
      act: () => app.go?.(-1),
    },
    {
      when: (e) => (e.metaKey || e.ctrlKey) && e.shiftKey && String(e.key).toLowerCase() === "b",
      action: "camera-bubble",
      act: () => app.toggleCameraBubble?.(),
    },
    {
      when: (e) => (e.metaKey || e.ctrlKey) && e.shiftKey && String(e.key).toLowerCase() === "m",
      action: "marker",
      act: () => app.markCursor?.(),
    },
    {
      when: (e) => plain(e) && (e.key === "ArrowRight" || e.key === " "),
      action: "next",
      act: () => app.go?.(1),
    },
    { when: (e) => plain(e) && e.key === "ArrowLeft", action: "previous", act: () => app.go?.(-1) },
    // Reading controls: nudge the prompt a line, change the pace, the prompt-only view.
    { when: (e) => plain(e) && e.key === "ArrowUp", act: () => app.nudgePrompt?.(-1) },
    { when: (e) => plain(e) && e.key === "ArrowDown", act: () => app.nudgePrompt?.(1) },
    { when: (e) => plain(e) && e.key === "[", act: () => app.changePace?.(-PACE_KEY_STEP) },
    { when: (e) => plain(e) && e.key === "]", act: () => app.changePace?.(PACE_KEY_STEP) },
    {
      when: (e) => plain(e) && !e.shiftKey && String(e.key).toLowerCase() === "f",
      act: () => app.togglePromptOnly?.(),
    },
  ];
}

// Handles one keydown; returns true when a row acted.
export function handleKey(event, app) {
  const pressed = shortcutFromEvent(event);
  for (const row of keyTable(app)) {
    if (!row.when(event, pressed)) continue;
    if (!row.act) return false;
    event.preventDefault?.();
    if (row.action) app.logShortcut?.(pressed || String(event.key ?? ""), row.action);
    row.act();
    return true;
  }
  return false;
}
