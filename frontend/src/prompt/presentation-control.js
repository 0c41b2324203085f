// Which application shows the slides to the audience, the slide commands sent to it,
// the permission guidance and the frontmost-application read-out. No DOM access: the
// bridge's invoke function and the stage's callbacks are passed in.
import { DEFAULT_TEXTS } from "../shared/platform-texts.js";

export const PRESENTATION_TARGETS = [
  { value: "lumivane", text: "LumiVane PDF" },
  { value: "keynote", text: "Keynote" },
  { value: "powerpoint", text: "PowerPoint" },
  { value: "preview", text: "Preview / PDF" },
  { value: "frontmost", text: "Frontmost app" },
];

export { DEFAULT_TEXTS, PERMISSION_MESSAGE, platformTexts } from "../shared/platform-texts.js";
export { createControlState } from "../shared/state.js";

export function targetOptionText(value) {
  return PRESENTATION_TARGETS.find((t) => t.value === value)?.text ?? String(value ?? "");
}

const PERMISSION_WORDS = [
  "accessibility",
  "automation",
  "assistive",
  "not authorized",
  "not permitted",
  "not allowed",
  "privacy",
  "-1743",
];

export function isPermissionError(message) {
  const text = String(message ?? "").toLowerCase();
  return PERMISSION_WORDS.some((w) => text.includes(w));
}

export function controlFailureMessage(message, optionText, texts = DEFAULT_TEXTS) {
  if (isPermissionError(message)) return texts.permissionBlocked;
  const lower = String(message).toLowerCase();
  if (lower.includes("preview is not running") || lower.includes("no pdf window"))
    return String(message);
  return `Could not control ${optionText || "Keynote"}: ${message}`;
}

function errorText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message ?? "");
  return error == null ? "" : String(error);
}

// Sends "NEXT" or "PREV" to the chosen application. io:
//   invoke(name, args) → Promise       (null without a bridge)
//   optionText                          (the selector's text for the target)
//   onFailure()                         (stop auto-scroll and any voice-over)
// Resolves true when the prompt may change page.
export async function sendSlideCommand(state, command, io) {
  const target = state.presentationTarget;
  if (target === "lumivane") {
    state.presentationControlError = "";
    state.presentationControlNeedsSettings = false;
    state.presentationControlStatus = "LumiVane PDF";
    return true;
  }
  if (!io.invoke) {
    state.presentationControlStatus = "Browser mode";
    return true;
  }
  const optionText = io.optionText ?? targetOptionText(target);
  try {
    await io.invoke("execute_system_slide_navigation", {
      command,
      targetApp: target,
      keepLumivaneFront: true,
    });
    state.presentationControlError = "";
    state.presentationControlNeedsSettings = false;
    state.presentationControlStatus =
      target === "frontmost" ? "Native control" : `Native: ${optionText}`;
    return true;
  } catch (error) {
    const message = errorText(error) || "Slide command failed";
    state.presentationControlStatus = "Control blocked";
    state.presentationControlError = controlFailureMessage(
      message,
      optionText,
      state.presentationTexts ?? DEFAULT_TEXTS,
    );
    state.presentationControlNeedsSettings = isPermissionError(message);
    state.auto = false;
    state.autoAdvancing = false;
    io.onFailure?.();
    return false;
  }
}

// The audience read-out for the stage header and the rail.
export function audienceOutput(state, optionText) {
  const target = state.presentationTarget;
  const controlled = "Audience app controlled by LumiVane";
  let label;
  let mode;
  let external = true;
  switch (target) {
    case "lumivane":
      label = "LumiVane PDF";
      mode = "Slides shown in LumiVane";
      external = false;
      break;
    case "keynote":
    case "powerpoint":
    case "preview":
      label = state.presentationTexts?.targetNames?.[target] || targetOptionText(target);
      mode = controlled;
      break;
    case "frontmost":
      label = state.frontmostAppName || "Frontmost app";
      mode = (state.presentationTexts ?? DEFAULT_TEXTS).followsFocus;
      break;
    default:
      label = optionText ?? String(target);
      mode = controlled;
  }
  const error = state.presentationControlError;
  return {
    label,
    mode,
    external,
    header: ["Audience", label, mode],
    verb: external ? "Controlling" : "Showing",
    detail: error || (external ? mode : "Slides are shown by LumiVane."),
    warning: Boolean(error),
    showSettingsButton: Boolean(error) && state.presentationControlNeedsSettings,
  };
}

// Target change. io { hasBridge, optionText, redraw(), refresh() }
export function changeTarget(state, value, io) {
  state.presentationTarget = value;
  state.presentationControlError = "";
  state.presentationControlNeedsSettings = false;
  if (value !== "frontmost") state.frontmostAppName = "";
  if (value === "lumivane") state.presentationControlStatus = "LumiVane PDF";
  else if (io.hasBridge)
    state.presentationControlStatus = `Native: ${io.optionText ?? targetOptionText(value)}`;
  else state.presentationControlStatus = "Browser mode";
  io.redraw?.();
  return io.refresh?.();
}

// Frontmost name refresh (every 1200 ms and after a target change). io { invoke, redraw() }
export async function refreshFrontmost(state, io) {
  if (!io.invoke || state.presentationTarget !== "frontmost") return;
  try {
    const name = await io.invoke("frontmost_app_name", {});
    const text = typeof name === "string" ? name : "";
    if (text !== "" && text !== state.frontmostAppName) {
      state.frontmostAppName = text;
      io.redraw?.();
    }
  } catch {
    state.frontmostAppName = "";
  }
}

// "Open macOS Settings". io { invoke, redraw() }
export async function openAccessibilitySettings(state, io) {
  if (!io.invoke) return;
  try {
    await io.invoke("open_accessibility_settings", {});
  } catch (error) {
    state.presentationControlError = errorText(error) || "Could not open macOS Settings.";
    state.presentationControlNeedsSettings = false;
    io.redraw?.();
  }
}
