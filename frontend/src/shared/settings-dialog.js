// The settings dialog: the narration key, kept only in the system's secret store.
import { app, registerFeature, state } from "./app.js";
import { hasBridge, invokeCommand } from "./bridge.js";
import {
  DEFAULT_KEY_TEXTS,
  clearKey,
  keyStatusView,
  refreshKeyStatus,
  saveKey,
} from "./settings-logic.js";
import { byId, el } from "./stage-ui.js";

const ui = {};

function io() {
  return {
    invoke: hasBridge() ? invokeCommand : null,
    texts: state.keyStoreTexts,
    field: ui.field,
    show({ text, good }) {
      ui.status.textContent = text;
      ui.status.classList.toggle("is-good", Boolean(good));
    },
    setBusy(which, busy) {
      (which === "save" ? ui.save : ui.clear).disabled = busy;
    },
  };
}

function openSettingsDialog() {
  if (!ui.dialog) return;
  if (!ui.dialog.open) ui.dialog.showModal();
  ui.field.value = "";
  ui.show.checked = false;
  ui.field.type = "password";
  refreshKeyStatus(io());
  ui.field.focus();
}

function closeSettingsDialog() {
  if (ui.dialog?.open) ui.dialog.close();
  if (ui.field) ui.field.value = "";
}

function bind() {
  ui.dialog = byId("settings-dialog");
  const body = byId("settings-body");
  if (!ui.dialog || !body) return;
  ui.dialog
    .querySelector(".dialog__head")
    ?.prepend(el("p", { className: "dialog__caption", textContent: "LumiVane" }));
  ui.status = el("p", {
    id: "narration-key-status",
    className: "settings__status",
    role: "status",
    textContent: keyStatusView(null).text,
  });
  ui.status.textContent = state.keyStoreTexts.checking;
  ui.field = el("input", {
    id: "narration-key",
    type: "password",
    autocomplete: "off",
    spellcheck: false,
    placeholder: "sk-...",
  });
  ui.show = el("input", { id: "narration-key-show", type: "checkbox" });
  ui.save = el("button", { id: "narration-key-save", type: "button", textContent: "Save Key" });
  ui.clear = el("button", { id: "narration-key-clear", type: "button", textContent: "Clear Key" });
  body.replaceChildren(
    el("section", { className: "settings__section", "aria-label": "Narration service" }, [
      el("h3", { textContent: "Narration service" }),
      ui.status,
      el("label", { htmlFor: "narration-key", textContent: "Narration key" }),
      ui.field,
      el("label", { className: "settings__check" }, [ui.show, " Show key while editing"]),
      el("div", { className: "settings__actions" }, [ui.save, ui.clear]),
    ]),
  );
  ui.show.addEventListener("change", () => {
    ui.field.type = ui.show.checked ? "text" : "password";
  });
  ui.field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      saveKey(io());
    }
  });
  ui.save.addEventListener("click", () => saveKey(io()));
  ui.clear.addEventListener("click", () => clearKey(io()));
  // A click on the dimmed backdrop lands on the dialog element itself.
  ui.dialog.addEventListener("click", (event) => {
    if (event.target === ui.dialog) closeSettingsDialog();
  });
  // However the dialog closes (close button, Escape), the field is emptied.
  ui.dialog.addEventListener("close", () => {
    ui.field.value = "";
  });
  Object.assign(app.actions, { openSettingsDialog, closeSettingsDialog });
}

async function start() {
  if (!hasBridge()) return;
  try {
    const texts = await invokeCommand("narration_key_texts", {});
    state.keyStoreTexts = { ...DEFAULT_KEY_TEXTS, ...texts };
    if (!ui.dialog?.open) ui.status.textContent = state.keyStoreTexts.checking;
  } catch {
    // the macOS wording stays
  }
}

registerFeature({ bind, start });
