// The prompt window's switches in the rail: mirror, glass overlay, focus lock and
// auto-advance.
import { app, state } from "../shared/app.js";
import { byId, el, ui } from "../shared/stage-ui.js";

function toggle(id, label, checked) {
  const input = el("input", { type: "checkbox", id, checked });
  return { input, label: el("label", {}, [input, ` ${label}`]) };
}

export function buildPromptWindow() {
  const host = byId("rail-prompt-window");
  const mirror = toggle("toggle-mirror", "Mirror text", false);
  const glass = toggle("toggle-glass", "Glass overlay", true);
  const focus = toggle("toggle-focus", "Focus lock", true);
  const advance = toggle("toggle-auto-advance", "Auto-advance slides", true);
  ui.mirror = mirror.input;
  ui.glass = glass.input;
  ui.focus = focus.input;
  ui.autoAdvance = advance.input;
  host?.append(
    el("h3", { textContent: "Prompt Window" }),
    mirror.label,
    glass.label,
    focus.label,
    advance.label,
  );
}

export function bindPromptWindow() {
  for (const input of [ui.mirror, ui.glass, ui.focus])
    input.addEventListener("change", () => app.render());
  ui.autoAdvance.addEventListener("change", () => {
    state.autoAdvance = ui.autoAdvance.checked;
    state.autoPageStartedAt = 0;
    app.render();
  });
}
