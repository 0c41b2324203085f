// Markers and the pointer while recording: bubbles added at the pointer, the guided
// take's pointer samples, and the system pointer and click markers set back afterwards.
import { state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { setTourStatus } from "./controls.js";
import { markerSettings } from "./settings.js";
import { logRecordingEvent } from "./timeline.js";
import { rt } from "./runtime.js";
import { TRAIL_KEPT, keepLastMarkers, markerCue, markerFromPayload } from "./recording-logic.js";

const CURSOR_SAMPLE_MS = 16;

export function addRecordingMarker(payload) {
  const screen = { width: window.screen?.width ?? 1, height: window.screen?.height ?? 1 };
  const { marker, detail } = markerFromPayload(
    payload,
    markerSettings(),
    screen,
    performance.now(),
  );
  state.recordingMarkers = keepLastMarkers(state.recordingMarkers, marker);
  const cue = markerCue(state);
  logRecordingEvent("marker", cue, { ...detail, narrationHint: cue });
}

export async function markCurrentCursor() {
  const { color, radius } = markerSettings();
  if (!hasBridge()) {
    addRecordingMarker({});
    setTourStatus("Marker added to the recording.");
    return;
  }
  try {
    const point = await invokeCommand("cursor_marker_position");
    await invokeCommand("show_tour_marker_at", {
      cursorX: point.cursorX,
      cursorY: point.cursorY,
      color,
      radius,
    });
    const shortcut = state.tourShortcuts?.marker ?? "the marker shortcut";
    setTourStatus(`Marker added. Use ${shortcut} again to mark another spot.`);
  } catch (error) {
    setTourStatus(`Could not mark cursor: ${error}`);
  }
}

// ---- guided cursor ----

export function startGuidedCursorTracking() {
  stopGuidedCursorTracking();
  const sample = async () => {
    try {
      const point = await invokeCommand("cursor_marker_position");
      state.guidedCursorPoint = { ...point, at: performance.now() };
      state.guidedCursorTrail = [...state.guidedCursorTrail, state.guidedCursorPoint].slice(
        -TRAIL_KEPT,
      );
    } catch {
      state.guidedCursorPoint = null;
    }
  };
  sample();
  rt.cursorTimer = setInterval(sample, CURSOR_SAMPLE_MS);
}

export function stopGuidedCursorTracking() {
  clearInterval(rt.cursorTimer);
  rt.cursorTimer = 0;
  state.guidedCursorPoint = null;
  state.guidedCursorTrail = [];
  state.cursorScrubReady = false;
}

export function quietInvoke(name, args) {
  if (!hasBridge()) return Promise.resolve(null);
  return invokeCommand(name, args).catch(() => null);
}

export function restorePointer() {
  if (!rt.cursorChanged) return;
  rt.cursorChanged = false;
  quietInvoke("set_system_cursor_hidden", { hidden: false });
  quietInvoke("set_guided_cursor_overlay_enabled", { enabled: false });
}

export function clickMarkersOff() {
  const { color, radius } = markerSettings();
  quietInvoke("set_click_marker_enabled", { enabled: false, color, radius });
}
