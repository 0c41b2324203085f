// The sentences that name the operating system and its settings. The desktop app
// replaces them with its own platform's (command presentation_control_texts).

export const PERMISSION_MESSAGE =
  "macOS blocked LumiVane. Enable LumiVane in Privacy & Security > Accessibility and Automation.";

export const DEFAULT_TEXTS = {
  settingsButton: "Open macOS Settings",
  permissionBlocked: PERMISSION_MESSAGE,
  followsFocus: "Audience app follows macOS focus",
};

export function platformTexts(value) {
  const texts = { ...DEFAULT_TEXTS };
  if (value && typeof value === "object") {
    for (const key of Object.keys(DEFAULT_TEXTS)) {
      if (typeof value[key] === "string" && value[key] !== "") texts[key] = value[key];
    }
  }
  return texts;
}
