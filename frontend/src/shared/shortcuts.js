// Keyboard shortcut texts: "CommandOrControl", "Alt", "Shift", then the key.

const TOKEN_MAP = new Map([
  ["cmd", "CommandOrControl"],
  ["command", "CommandOrControl"],
  ["meta", "CommandOrControl"],
  ["ctrl", "CommandOrControl"],
  ["control", "CommandOrControl"],
  ["commandorcontrol", "CommandOrControl"],
  ["option", "Alt"],
  ["alt", "Alt"],
  ["shift", "Shift"],
  ["arrowleft", "Left"],
  ["left", "Left"],
  ["arrowright", "Right"],
  ["right", "Right"],
  ["arrowup", "Up"],
  ["up", "Up"],
  ["arrowdown", "Down"],
  ["down", "Down"],
  ["space", "Space"],
  ["spacebar", "Space"],
  ["esc", "Escape"],
]);

const MODIFIERS = new Set(["CommandOrControl", "Alt", "Shift"]);

function normalizeToken(token) {
  const key = token.toLowerCase().replace(/\s+/g, "");
  if (TOKEN_MAP.has(key)) return TOKEN_MAP.get(key);
  if ([...token].length === 1) return token.toUpperCase();
  return token;
}

export function normalizeShortcut(text) {
  const trimmed = String(text ?? "").trim();
  if (!trimmed) return "";
  const replaced = trimmed
    .replaceAll("⌘", "Cmd+")
    .replaceAll("←", "Left")
    .replaceAll("→", "Right")
    .replaceAll("↑", "Up")
    .replaceAll("↓", "Down");
  const tokens = replaced
    .split("+")
    .map((t) => t.trim())
    .filter(Boolean)
    .map(normalizeToken);
  return [...new Set(tokens)].join("+");
}

export function shortcutFromEvent(event) {
  const parts = [];
  if (event.metaKey || event.ctrlKey) parts.push("CommandOrControl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  const keyText = String(event.key ?? "").trim();
  if (keyText) {
    const key = normalizeToken(keyText);
    if (!MODIFIERS.has(key)) parts.push(key);
  }
  return parts.join("+");
}

// A shortcut as this platform's keyboard names it: "Cmd+Z" on a Mac, "Ctrl+Z" elsewhere
// (the other parts as normalised: "Alt+K", "Left"); an empty text stays empty.
export function shortcutText(text, mac) {
  return normalizeShortcut(text)
    .split("+")
    .map((part) => (part === "CommandOrControl" ? (mac ? "Cmd" : "Ctrl") : part))
    .join("+");
}

// The three user shortcuts, each as this platform names it.
export function platformShortcuts(shortcuts, mac) {
  return Object.fromEntries(
    Object.entries(shortcuts).map(([key, value]) => [key, shortcutText(value, mac)]),
  );
}

export const DEFAULT_TOUR_SHORTCUTS = Object.freeze({
  marker: "Cmd+Z",
  previous: "Left",
  next: "Right",
});

export const TOUR_SHORTCUTS_KEY = "lumivane-tour-shortcuts";

// The three user shortcuts from local storage: a marker left on Cmd+B by an earlier
// setting (now the camera bubble's keys) becomes Cmd+Z; empty, missing or unreadable
// values keep the defaults.
export function loadedTourShortcuts(storedText) {
  const out = { ...DEFAULT_TOUR_SHORTCUTS };
  let stored = null;
  try {
    stored = JSON.parse(storedText ?? "null");
  } catch {
    return out;
  }
  if (!stored || typeof stored !== "object") return out;
  for (const key of Object.keys(out)) {
    const value = typeof stored[key] === "string" ? stored[key].trim() : "";
    if (value) out[key] = value;
  }
  if (normalizeShortcut(out.marker) === "CommandOrControl+B") out.marker = "Cmd+Z";
  return out;
}

// The three field texts as they are stored and shown: trimmed, an empty one → default.
export function tourShortcutFields(fields) {
  const out = {};
  for (const [key, fallback] of Object.entries(DEFAULT_TOUR_SHORTCUTS)) {
    const value = String(fields?.[key] ?? "").trim();
    out[key] = value || fallback;
  }
  return out;
}

// What `register_tour_shortcuts` receives: the normalised accelerators.
export function tourShortcutConfig(fields) {
  return {
    marker: normalizeShortcut(fields.marker),
    previous: normalizeShortcut(fields.previous),
    next: normalizeShortcut(fields.next),
  };
}

// The seven system-wide shortcut events: the timeline label and action of each press.
export function tourShortcutEvents(fields) {
  return {
    "tour-marker-shortcut": { label: fields.marker, action: "marker" },
    "tour-prev-shortcut": { label: fields.previous, action: "previous" },
    "tour-next-shortcut": { label: fields.next, action: "next" },
    "tour-record-shortcut": { label: "record", action: "record" },
    "tour-stop-recording-shortcut": { label: "stop", action: "stop" },
    "tour-start-presentation-shortcut": {
      label: "start-product-tour",
      action: "start-product-tour",
    },
    "tour-end-presentation-shortcut": { label: "end-product-tour", action: "end-product-tour" },
  };
}

// Whether a system-wide shortcut press acts. While a screen covers the stage (the studio)
// the stage's shortcuts are held: only stopping a take under way still goes through.
export function systemShortcutActs(action, { held = false, recording = false } = {}) {
  if (!held) return true;
  return action === "stop" && recording;
}

// What is registered while the shortcuts are held: none of the user's own keys (the
// studio's editors get Ctrl+Z and the arrows back).
export const HELD_TOUR_SHORTCUTS = Object.freeze({ marker: "", previous: "", next: "" });
