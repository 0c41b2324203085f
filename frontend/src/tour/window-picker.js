// LumiVane's own picker of the desktop's windows, for a webview whose screen sharing
// yields a whole screen: the backend lists the application windows, the user picks one
// and product-capture.js cuts it out of the shared screen.
import { app, state } from "../shared/app.js";
import { invokeCommand } from "../shared/bridge.js";
import { el } from "../shared/stage-ui.js";
import { pickerEntries } from "./capture-logic.js";

const ui = {};
let pickerDone = null; // resolves the open picker

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function buildWindowPicker() {
  ui.picker = el("dialog", {
    id: "product-window-picker",
    className: "dialog capture-picker",
    "aria-label": "Choose a product window",
  });
  ui.pickerList = el("ul", { id: "product-window-list", className: "capture-picker__list" });
  ui.pickerNote = el("p", { id: "product-window-note", className: "tp-status" });
  const refresh = el("button", {
    type: "button",
    id: "product-window-refresh",
    textContent: "Refresh",
  });
  const cancel = el("button", {
    type: "button",
    id: "product-window-cancel",
    textContent: "Cancel",
  });
  ui.picker.append(
    el("header", { className: "dialog__head" }, [
      el("h2", { textContent: "Choose a product window" }),
    ]),
    el("div", { className: "dialog__body" }, [
      el("p", {
        className: "tp-status",
        textContent:
          "LumiVane records the chosen application window from the screen: keep it in view and uncovered while recording.",
      }),
      ui.pickerList,
      ui.pickerNote,
      el("div", { className: "capture-area__actions" }, [refresh, cancel]),
    ]),
  );
  refresh.addEventListener("click", () => fillPicker());
  cancel.addEventListener("click", () => finishPicker(null));
  ui.picker.addEventListener("close", () => finishPicker(null));
  document.body.append(ui.picker);
}

function finishPicker(choice) {
  const done = pickerDone;
  pickerDone = null;
  if (ui.picker.open) ui.picker.close();
  done?.(choice);
}

async function fillPicker() {
  ui.pickerList.replaceChildren();
  ui.pickerNote.textContent = "Looking for windows...";
  let entries = [];
  try {
    entries = pickerEntries(await invokeCommand("list_product_windows"));
  } catch (error) {
    ui.pickerNote.textContent = `Could not list the desktop's windows: ${error}`;
    return;
  }
  ui.pickerNote.textContent = entries.length
    ? ""
    : "No application windows are open. Open the product window, then Refresh.";
  for (const entry of entries) {
    const button = el(
      "button",
      {
        type: "button",
        className: "capture-picker__window",
        dataset: { windowId: String(entry.windowId) },
      },
      [
        el("span", { className: "capture-picker__title", textContent: entry.title }),
        el("span", { className: "capture-picker__app", textContent: entry.appName }),
      ],
    );
    button.addEventListener("click", () => finishPicker(entry));
    ui.pickerList.append(el("li", {}, [button]));
  }
}

// Lets the user choose one of the desktop's windows; null when the picker is
// cancelled. A docked ribbon is too narrow for the list: the full view shows while it
// is open.
export async function chooseDesktopWindow() {
  const docked = state.sidecarDocked;
  const side = state.sidecarSide || "right";
  if (docked) {
    await app.actions.restoreFullView();
    await sleep(180);
  }
  try {
    const chosen = new Promise((resolve) => {
      pickerDone = resolve;
    });
    ui.picker.showModal();
    await fillPicker();
    return await chosen;
  } finally {
    if (docked) await app.actions.dockSidecar(side);
  }
}
