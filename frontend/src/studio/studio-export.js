// The studio's Export Take… and Export Final Video… actions, beside Create Video; their
// progress shows in the studio's progress panel.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import { byId, el } from "../shared/stage-ui.js";
import { PROGRESS_HIDE_DELAY_MS } from "./studio-video-logic.js";
import { exportStudioMedia } from "./studio-export-logic.js";

const ui = {};
// Save dialogs asked for, by request id: the choice comes as an event.
const waiting = new Map();
const answered = new Map();

async function chooseFile(args) {
  const { requestId } = await invokeCommand("choose_export_file", args);
  if (answered.has(requestId)) {
    const choice = answered.get(requestId);
    answered.delete(requestId);
    return choice;
  }
  return new Promise((resolve) => waiting.set(requestId, resolve));
}

function fileChosen(event) {
  const payload = event?.payload ?? {};
  const choice = payload.outputPath ? { outputPath: payload.outputPath } : null;
  const resolve = waiting.get(payload.requestId);
  if (resolve) {
    waiting.delete(payload.requestId);
    resolve(choice);
  } else answered.set(payload.requestId, choice);
}

function setBusy(busy) {
  app.actions.setStudioBusy(busy);
  for (const button of [ui.take, ui.final]) if (button) button.disabled = busy;
}

function exportMedia(kind) {
  return exportStudioMedia(
    state,
    {
      invoke: hasBridge() ? invokeCommand : null,
      chooseFile,
      setStatus: (text) => app.actions.setStudioStatus(text),
      setBusy,
      progress: (payload) => app.actions.updateEnhancementProgress(payload),
      startRun: () => app.actions.startEnhancementProgressRun({ reset: true }),
      failRun: () => app.actions.finishEnhancementProgressRun(),
      hideLater: () => app.actions.hideEnhancementProgress({ delay: PROGRESS_HIDE_DELAY_MS }),
    },
    kind,
  );
}

function bind() {
  const body = byId("studio-step-video");
  if (!body) return;
  ui.take = el("button", {
    id: "studio-export-take",
    type: "button",
    textContent: "Export Take…",
    title: "Save the take as it was recorded, without narration, as an MP4 where you choose",
  });
  ui.final = el("button", {
    id: "studio-export-final",
    type: "button",
    textContent: "Export Final Video…",
    title: "Save the final video as an MP4 where you choose",
  });
  ui.take.addEventListener("click", () => exportMedia("take"));
  ui.final.addEventListener("click", () => exportMedia("final"));
  body.append(el("div", { className: "studio__actions" }, [ui.take, ui.final]));
}

registerFeature({ bind, events: { "lumivane://export-file-chosen": fileChosen } });
