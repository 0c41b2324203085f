// The presentation target: which application shows the slides, the slide commands
// sent to it, its read-out with the permission guidance, and the audience line in the
// stage's head.
import { state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import {
  PRESENTATION_TARGETS,
  audienceOutput,
  changeTarget,
  openAccessibilitySettings,
  platformTexts,
  refreshFrontmost,
  sendSlideCommand,
} from "./presentation-control.js";
import { byId, el, targetOptionText, ui, voice } from "../shared/stage-ui.js";

export function buildTargetPanel() {
  const host = byId("rail-target");
  ui.target = el(
    "select",
    { id: "presentation-target", "aria-label": "Presentation App" },
    PRESENTATION_TARGETS.map((t) => el("option", { value: t.value, textContent: t.text })),
  );
  ui.targetStatus = el("span", { id: "presentation-status", hidden: true });
  ui.targetVerb = el("strong", { id: "target-verb" });
  ui.targetLabel = el("span", { id: "target-label" });
  ui.targetDetail = el("p", { id: "target-detail", className: "tp-status" });
  ui.targetReadout = el("div", { id: "target-readout", className: "tp-target" }, [
    ui.targetVerb,
    " ",
    ui.targetLabel,
    ui.targetDetail,
  ]);
  ui.openSettings = el("button", {
    type: "button",
    id: "open-settings",
    textContent: "Open macOS Settings",
    hidden: true,
  });
  host?.append(
    el("h3", { textContent: "Presentation App" }),
    ui.target,
    ui.targetStatus,
    ui.targetReadout,
    ui.openSettings,
  );
}

export function renderAudience() {
  const out = audienceOutput(state, targetOptionText());
  if (ui.audience) ui.audience.textContent = out.header.join(" \u00b7 ");
  ui.targetVerb.textContent = out.verb;
  ui.targetLabel.textContent = out.label;
  ui.targetDetail.textContent = out.detail;
  ui.targetReadout.classList.toggle("tp-target--external", out.external);
  ui.targetReadout.classList.toggle("tp-target--warning", out.warning);
  ui.openSettings.hidden = !out.showSettingsButton;
  ui.targetStatus.textContent = state.presentationControlStatus;
}

// The backend's commands for presentation-control.js, which takes null in browser mode.
function commands() {
  return hasBridge() ? invokeCommand : null;
}

export function sendCommand(command) {
  return sendSlideCommand(state, command, {
    invoke: commands(),
    optionText: targetOptionText(),
    onFailure: () => voice("stopVoiceOver"),
  });
}

function controlIo() {
  return {
    hasBridge: hasBridge(),
    optionText: targetOptionText(),
    redraw: () => renderAudience(),
    refresh: () => refreshFrontmost(state, { invoke: commands(), redraw: () => renderAudience() }),
  };
}

export function frontmostRefresh() {
  refreshFrontmost(state, { invoke: commands(), redraw: () => renderAudience() });
}

async function loadPlatformTexts() {
  if (!hasBridge()) return;
  try {
    const texts = await invokeCommand("presentation_control_texts", {});
    state.presentationTexts = platformTexts(texts);
  } catch {
    return;
  }
  ui.openSettings.textContent = state.presentationTexts.settingsButton;
  // Each entry names what it drives on this system (Linux has no Keynote or Preview).
  for (const option of ui.target.options) {
    const name = state.presentationTexts.targetNames?.[option.value];
    if (name) option.textContent = name;
  }
  changeTarget(state, ui.target.value, controlIo());
  renderAudience();
}

export function bindTargetPanel() {
  ui.target.addEventListener("change", () => changeTarget(state, ui.target.value, controlIo()));
  ui.openSettings.addEventListener("click", () =>
    openAccessibilitySettings(state, { invoke: commands(), redraw: () => renderAudience() }),
  );
}

export function startTargetPanel() {
  changeTarget(state, ui.target.value, controlIo());
  loadPlatformTexts();
}
