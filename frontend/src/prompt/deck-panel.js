// The PDF deck: its picker and status in the rail, the slide preview beside the
// stage, and the upload to the phone-remote server that turns it into slide images.
import { app, state } from "../shared/app.js";
import {
  NO_DECK_NAME,
  chooseDeck,
  previewDeckName,
  previewSource,
  uploadDeck,
} from "./deck-import.js";
import { byId, el, ui } from "../shared/stage-ui.js";
import { macAgent } from "../shared/platform-texts.js";

const PDF_PICKER = "application/pdf,.pdf";

export function buildDeckPanel() {
  const host = byId("rail-deck");
  ui.deckInput = el("input", { type: "file", accept: PDF_PICKER, hidden: true, id: "deck-file" });
  ui.loadDeck = el("button", { type: "button", id: "load-pdf", textContent: "Load PDF" });
  ui.deckStatus = el("p", { id: "deck-status", className: "tp-status" });
  host?.append(el("h3", { textContent: "PDF deck" }), ui.loadDeck, ui.deckInput, ui.deckStatus);

  const preview = byId("deck-preview");
  ui.deckPreview = preview;
  ui.deckName = el("span", {
    id: "deck-name",
    className: "tp-deck-name",
    textContent: NO_DECK_NAME,
  });
  ui.deckImage = el("img", { id: "deck-image", className: "tp-deck-image", alt: "Current slide" });
  ui.deckHint = el("div", { className: "tp-deck-hint" }, [
    el("strong", { textContent: "Prompt stage preview" }),
    el("span", {
      textContent:
        "Use notes with Keynote or PowerPoint, or load an exported PDF deck for LumiVane preview.",
    }),
  ]);
  preview?.prepend(ui.deckName, ui.deckImage, ui.deckHint);
}

// A failure is shown as an error; any other status clears that look.
function setDeckStatus(text, { error = false } = {}) {
  ui.deckStatus.textContent = text;
  ui.deckStatus.classList.toggle("is-error", error);
}

// Sends a chosen deck once the phone-remote server's address is known
// (state.remoteServerUrl, filled by the remote feature).
export function syncDeck() {
  return uploadDeck(state, {
    fetch: (...args) => fetch(...args),
    serverUrl: state.remoteServerUrl || "",
    setStatus: setDeckStatus,
    render: () => app.render(),
    createObjectUrl: (f) => URL.createObjectURL(f),
    revokeObjectUrl: (u) => URL.revokeObjectURL(u),
  });
}

export function bindDeckPanel() {
  ui.loadDeck.addEventListener("click", () => ui.deckInput.click());
  ui.deckInput.addEventListener("change", () => {
    const file = ui.deckInput.files?.[0];
    ui.deckInput.value = "";
    const chosen = chooseDeck(state, file, {
      setStatus: setDeckStatus,
      render: () => app.render(),
      mac: macAgent(navigator.userAgent),
    });
    if (chosen) syncDeck();
  });
}

export function renderDeckPreview(images) {
  const source = previewSource(state);
  if (!source) {
    if (ui.deckImage.getAttribute("src")) ui.deckImage.removeAttribute("src");
  } else if (ui.deckImage.getAttribute("src") !== source) {
    ui.deckImage.setAttribute("src", source);
  }
  ui.deckPreview?.classList.toggle("has-deck", images || Boolean(source));
  ui.deckName.textContent = previewDeckName(state);
}
