// The current cue and the slide, deck and remaining times in the left rail.
import { byId, el, ui } from "../shared/stage-ui.js";

export function buildCueRail() {
  const host = byId("rail-cue");
  ui.cueTitle = el("h3", { id: "cue-title" });
  ui.cueText = el("p", { id: "cue-text", className: "tp-cue" });
  ui.slideTime = el("p", { id: "slide-time", className: "tp-time" });
  ui.deckTime = el("p", { id: "deck-time", className: "tp-time" });
  ui.railSlide = el("span", { id: "rail-slide-time" });
  ui.railDeck = el("span", { id: "rail-deck-time" });
  ui.railRemaining = el("span", { id: "rail-remaining-time" });
  const rail = el("dl", { className: "tp-rail-timings" }, [
    el("dt", { textContent: "Slide" }),
    el("dd", {}, ui.railSlide),
    el("dt", { textContent: "Deck" }),
    el("dd", {}, ui.railDeck),
    el("dt", { textContent: "Remaining" }),
    el("dd", {}, ui.railRemaining),
  ]);
  host?.append(ui.cueTitle, ui.cueText, ui.slideTime, ui.deckTime, rail);
}

// `r`: the stage's read-outs (prompt-logic.js readouts()).
export function renderCueRail(r) {
  ui.cueTitle.textContent = r.title;
  ui.cueText.textContent = r.cue;
  ui.slideTime.textContent = r.slideTime;
  ui.deckTime.textContent = r.deckTime;
  ui.railSlide.textContent = r.railSlide;
  ui.railDeck.textContent = r.railDeck;
  ui.railRemaining.textContent = r.railRemaining;
}
