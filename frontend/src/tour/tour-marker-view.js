// The marker bubble page's rules, without the DOM: its colour and when it closes.

export const MARKER_PULSE_MS = 520;
export const MARKER_CLOSE_MS = 560;
export const DEFAULT_BUBBLE_COLOR = "#1fcfc6";

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

// The colour a pulse draws in: the given one when it is "#" and six hex digits,
// else the previous colour.
export function bubbleColor(value, previous = DEFAULT_BUBBLE_COLOR) {
  const text = typeof value === "string" ? value.trim() : "";
  return HEX_COLOR.test(text) ? text : previous;
}

// "#rrggbb" with an alpha, as rgba().
export function withAlpha(color, alpha) {
  const n = parseInt(color.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

// The main window's texts about click bubbles, naming the marker shortcut as shown in
// its field (the caller gives it in this platform's words).
export function clickBubbleTexts(markerShortcut) {
  const key = markerShortcut || "Cmd+Z";
  return {
    off: `Click bubbles are off because the native click listener is unreliable. Use ${key} or the Marker button to place bubbles.`,
    browser: `Click bubbles are off. Use ${key} or the Marker button to place bubbles.`,
    recording: `Recording product tour. Click bubbles are off; use ${key} or the Marker button to place bubbles.`,
  };
}
