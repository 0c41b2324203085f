// The strip of slides under the stage: one button per page with its number, title,
// excerpt, time and (with slide images) a thumbnail; a click goes to that page.
import { app, state } from "../shared/app.js";
import { slideImageUrl } from "./deck-import.js";
import { slideStripEntries } from "./prompt-logic.js";
import { byId, el, ui } from "../shared/stage-ui.js";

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

// What each button shows besides the current mark: a render replaces only the buttons
// whose content changed (a long script has hundreds), then moves the mark.
let shown = [];

function stripButton(entry, images) {
  const button = el("button", {
    type: "button",
    className: "tp-strip__item",
    dataset: { page: String(entry.index) },
  });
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
  return button;
}

// The button that carries the mark (a render that replaces it drops the mark with it).
let marked = null;

function markCurrent() {
  const button = ui.strip.children[state.pageIndex] ?? null;
  if (button === marked) return;
  if (marked) {
    marked.classList.remove("tp-strip__item--current");
    marked.removeAttribute("aria-current");
  }
  marked = button;
  if (!button) return;
  button.classList.add("tp-strip__item--current");
  button.setAttribute("aria-current", "true");
}

// Following the current card reads the layout. A new current page is followed at once;
// any other render (an edit in the script box, say) leaves it to the next frame, where
// the page is laid out once anyway, rather than forcing a layout in the middle of it.
let followFrame = 0;
let followedPage = -1;

function followCurrentSoon() {
  if (state.pageIndex !== followedPage || typeof requestAnimationFrame !== "function") {
    followedPage = state.pageIndex;
    followCurrent();
    return;
  }
  if (followFrame) return;
  followFrame = requestAnimationFrame(() => {
    followFrame = 0;
    followCurrent();
  });
}

export function renderSlideStrip(images) {
  const entries = slideStripEntries(state);
  const thumbs = images
    ? `${state.deckServerBaseUrl}|${state.deckSlideCount}|${state.deckGeneration}`
    : "";
  const buttons = ui.strip.children;
  entries.forEach((entry, i) => {
    const content = JSON.stringify([thumbs, entry.number, entry.title, entry.excerpt, entry.time]);
    if (shown[i] === content && buttons[i]) return;
    shown[i] = content;
    const button = stripButton(entry, images);
    if (buttons[i] === marked) marked = null;
    if (buttons[i]) buttons[i].replaceWith(button);
    else ui.strip.append(button);
  });
  while (buttons.length > entries.length) {
    if (buttons[buttons.length - 1] === marked) marked = null;
    buttons[buttons.length - 1].remove();
  }
  shown.length = entries.length;
  ui.strip.style.setProperty("--strip-count", String(entries.length));
  markCurrent();
  followCurrentSoon();
}
