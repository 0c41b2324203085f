// The Notes view of the stage: the page's title and cue as a small heading, then the
// note itself in the large notes type, so the note starts near the top of the view.
// The text is the page's notes text, unchanged.
import { defaultTitle, notesText } from "./script-model.js";
import { el } from "../shared/stage-ui.js";

export function showNotes(node, state) {
  const index = state.pageIndex;
  const page = state.scriptPages[index];
  const text = notesText(state, index);
  if (!page || String(page.notes ?? "").trim() === "") {
    node.textContent = text;
    return;
  }
  const head = [page.title || defaultTitle(index + 1)];
  if (page.cue) head.push(`Cue: ${page.cue}`);
  node.replaceChildren(
    el("span", { className: "tp-notes__head", textContent: `${head.join("\n\n")}\n\n` }),
    el("span", { className: "tp-notes__body", textContent: page.notes }),
  );
}
