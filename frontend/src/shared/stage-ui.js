// The element table the prompt stage's modules fill and read, and the small helpers
// they share: making elements and the speech hooks.
import { app } from "./app.js";

export const ui = {};

export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "dataset") Object.assign(node.dataset, value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of [].concat(children)) node.append(child);
  return node;
}

export function byId(id) {
  return document.getElementById(id);
}

// Speech hooks (read-aloud arrives with speech synthesis; until then nothing holds).
export function voice(name, ...args) {
  return app.actions[name](...args);
}

// The text of the chosen presentation target.
export function targetOptionText() {
  return ui.target?.selectedOptions?.[0]?.textContent;
}
