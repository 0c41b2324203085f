// The prompt stage of the main window, put together from the areas it builds: the
// script panel, the cue rail, the presentation target, the PDF deck, the prompt
// window's switches, the stage itself with its slide strip and floating prompt, and the
// workspace panels. Rules live in the DOM-free modules; these modules read and write
// the page.
import { registerFeature } from "../shared/app.js";
import { hasSlideImages } from "./deck-import.js";
import { buildCueRail, renderCueRail } from "./cue-rail.js";
import { bindDeckPanel, buildDeckPanel, renderDeckPreview, syncDeck } from "./deck-panel.js";
import {
  bindFloatingPrompt,
  floatingPromptFrame,
  renderFloatingPrompt,
} from "./floating-prompt.js";
import {
  bindPromptStage,
  buildPromptStage,
  currentCue,
  currentScrollSeconds,
  go,
  nudgePrompt,
  promptStageFrame,
  renderPageChange,
  renderPromptStage,
  startScroll,
  stopScroll,
  toggleAutoScroll,
  wrappedPages,
} from "./prompt-stage.js";
import {
  bindPromptFollow,
  buildPromptFollow,
  promptFollowFrame,
  renderPromptFollow,
} from "./prompt-follow.js";
import { bindPromptWindow, buildPromptWindow } from "./prompt-window.js";
import {
  bindReadingControls,
  buildReadingControls,
  renderReadingControls,
} from "./reading-controls.js";
import {
  bindScriptPanel,
  buildScriptPanel,
  renderScriptStatus,
  renderScriptText,
} from "./script-panel.js";
import { bindSlideStrip, buildSlideStrip, renderSlideStrip } from "./slide-strip.js";
import { el } from "../shared/stage-ui.js";
import {
  bindTargetPanel,
  buildTargetPanel,
  frontmostRefresh,
  renderAudience,
  sendCommand,
  startTargetPanel,
} from "./target-panel.js";
import { bindWorkspacePanels } from "./workspace-panels.js";

function addStyles() {
  if (document.querySelector("link[data-teleprompter]")) return;
  document.head.append(
    el("link", {
      rel: "stylesheet",
      href: "/src/prompt/teleprompter.css",
      dataset: { teleprompter: "1" },
    }),
  );
}

function bind(app) {
  addStyles();
  buildScriptPanel();
  buildCueRail();
  buildTargetPanel();
  buildDeckPanel();
  buildPromptWindow();
  buildPromptStage();
  buildPromptFollow();
  buildSlideStrip();
  buildReadingControls();

  bindScriptPanel();
  bindPromptStage();
  bindPromptFollow();
  bindFloatingPrompt();
  bindPromptWindow();
  bindSlideStrip();
  bindTargetPanel();
  bindDeckPanel();
  bindWorkspacePanels();
  bindReadingControls({ nudge: nudgePrompt });

  Object.assign(app.actions, {
    go,
    startAutoScroll: (options) => startScroll(options),
    stopAutoScroll: () => stopScroll(),
    toggleAutoScroll,
    sendSlideCommand: sendCommand,
    syncDeckToRemote: syncDeck,
    wrappedPages,
    currentScrollSeconds,
    currentCue,
  });
}

function render(app) {
  renderReadingControls();
  const readouts = renderPromptStage();
  renderCueRail(readouts);
  renderScriptStatus();
  renderScriptText();
  // Recording and capture controls render themselves.
  renderAudience();
  renderPageChange();
  renderPromptFollow();
  const images = hasSlideImages(app.state);
  renderDeckPreview(images);
  renderSlideStrip(images);
  renderFloatingPrompt();
  renderReadingControls();
}

registerFeature({
  bind,
  start: () => startTargetPanel(),
  render,
  frame: (app, time) => {
    promptStageFrame(time);
    promptFollowFrame(time);
    floatingPromptFrame();
  },
  frontmostRefresh: () => frontmostRefresh(),
});
