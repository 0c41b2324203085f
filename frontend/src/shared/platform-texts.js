// The sentences that name the operating system and its settings. The desktop app
// replaces them with its own platform's (command presentation_control_texts).

export const PERMISSION_MESSAGE =
  "macOS blocked LumiVane. Enable LumiVane in Privacy & Security > Accessibility and Automation.";

export const DEFAULT_TEXTS = {
  settingsButton: "Open macOS Settings",
  permissionBlocked: PERMISSION_MESSAGE,
  followsFocus: "Audience app follows macOS focus",
};

// What the presentation-app entries drive on this system, by target value (the
// selector's own texts where the system gives none).
export const TARGET_NAME_KEYS = ["keynote", "powerpoint", "preview"];

export function platformTexts(value) {
  const texts = { ...DEFAULT_TEXTS, targetNames: {} };
  if (value && typeof value === "object") {
    for (const key of Object.keys(DEFAULT_TEXTS)) {
      if (typeof value[key] === "string" && value[key] !== "") texts[key] = value[key];
    }
    const names = value.targetNames;
    for (const key of TARGET_NAME_KEYS) {
      if (names && typeof names[key] === "string" && names[key] !== "")
        texts.targetNames[key] = names[key];
    }
  }
  return texts;
}

// Whether the web engine runs on a Mac, from its user agent (the keys and the words that
// name the system follow it).
export function macAgent(userAgent) {
  return /\b(Macintosh|Mac OS X)\b/.test(String(userAgent ?? ""));
}

// The words that name this system and its programs, by whether it is a Mac.
export function platformWords(mac) {
  return mac
    ? {
        computer: "Mac",
        keyStore: "macOS Keychain",
        deckPrograms: "Keynote or PowerPoint",
      }
    : {
        computer: "computer",
        keyStore: "the login keyring",
        deckPrograms: "LibreOffice Impress or PowerPoint",
      };
}

// Whether the web engine runs on Linux, from its user agent (the camera and microphone
// sentences name the system's own setting).
export function linuxAgent(userAgent) {
  const agent = String(userAgent ?? "");
  return /\bLinux\b/.test(agent) && !/\bAndroid\b/.test(agent);
}
