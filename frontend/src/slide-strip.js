// The strip of slides under the stage: one button per page with its number, title,
// excerpt, time and (with slide images) a thumbnail; a click goes to that page.
import { app, state } from "./app.js";
import { slideImageUrl } from "./deck-import.js";
import { slideStripEntries } from "./prompt-logic.js";
import { byId, el, ui } from "./stage-ui.js";

export function buildSlideStrip() {
  ui.strip = byId("slide-strip");
}

export function bindSlideStrip() {
  ui.strip.addEventListener("click", (event) => {
    const button = event.target.closest("[data-page]");
    if (!button) return;
    // A pointer click chooses the slide; it does not leave a focused card behind.
    if (event.detail > 0) button.blur();
    state.pageIndex = Number(button.dataset.page);
    app.render();
  });
}

// Scrolls the strip (and only the strip) so that the current card is wholly in view.
function followCurrent() {
  const current = ui.strip.querySelector("[aria-current='true']");
  if (!current) return;
  const strip = ui.strip.getBoundingClientRect();
  const card = current.getBoundingClientRect();
  if (card.left < strip.left) ui.strip.scrollLeft -= strip.left - card.left + 8;
  else if (card.right > strip.right) ui.strip.scrollLeft += card.right - strip.right + 8;
}

export function renderSlideStrip(images) {
  const entries = slideStripEntries(state);
  const frag = document.createDocumentFragment();
  for (const entry of entries) {
    const button = el("button", {
      type: "button",
      className: `tp-strip__item${entry.current ? " tp-strip__item--current" : ""}`,
      dataset: { page: String(entry.index) },
    });
    if (entry.current) button.setAttribute("aria-current", "true");
    if (images) {
      button.append(
        el("img", {
          className: "tp-strip__thumb",
          alt: "",
          loading: "lazy",
          src: slideImageUrl(
            state.deckServerBaseUrl,
            Math.min(entry.index + 1, state.deckSlideCount),
            state.deckGeneration,
          ),
        }),
      );
    }
    button.append(
      el("span", { className: "tp-strip__number", textContent: entry.number }),
      el("span", { className: "tp-strip__title", textContent: entry.title }),
      el("span", { className: "tp-strip__excerpt", textContent: entry.excerpt }),
      el("span", { className: "tp-strip__time", textContent: entry.time }),
    );
    frag.append(button);
  }
  ui.strip.style.setProperty("--strip-count", String(entries.length));
  ui.strip.replaceChildren(frag);
  followCurrent();
}
