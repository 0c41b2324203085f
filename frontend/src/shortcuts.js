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

export const DEFAULT_TOUR_SHORTCUTS = Object.freeze({
  marker: "Cmd+Z",
  previous: "Left",
  next: "Right",
});
