// The two collapsible side panels of the workspace (setup on the left, details on the
// right), remembered across starts.
import { WORKSPACE_PANELS_KEY, panelToggle, readPanels, writePanels } from "./prompt-logic.js";

const SIDES = [
  ["left", "setup"],
  ["right", "details"],
];

let panels = { left: false, right: false };

function storePanels() {
  try {
    localStorage.setItem(WORKSPACE_PANELS_KEY, writePanels(panels));
  } catch {
    // storage full or disabled: the panels still toggle
  }
}

function renderPanels() {
  for (const [side, name] of SIDES) {
    const collapsed = panels[side];
    const panel = document.querySelector(`[data-panel="${name}"]`);
    panel?.classList.toggle("panel--collapsed", collapsed);
    document.body.dataset[`panels${name[0].toUpperCase()}${name.slice(1)}`] = collapsed
      ? "collapsed"
      : "expanded";
    const button = document.querySelector(`[data-toggle-panel="${name}"]`);
    if (button) {
      const { text, arrow } = panelToggle(side, collapsed);
      button.textContent = arrow;
      button.title = text;
      button.setAttribute("aria-label", text);
    }
  }
}

export function bindWorkspacePanels() {
  for (const [side, name] of SIDES) {
    document.querySelector(`[data-toggle-panel="${name}"]`)?.addEventListener("click", () => {
      panels = { ...panels, [side]: !panels[side] };
      storePanels();
      renderPanels();
    });
  }
  try {
    panels = readPanels(localStorage.getItem(WORKSPACE_PANELS_KEY));
  } catch {
    panels = { left: false, right: false };
  }
  renderPanels();
}
