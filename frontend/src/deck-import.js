// The "Load PDF" flow: the chosen PDF goes to the phone-remote server's "/deck" route,
// which converts it into slide images; the stage then shows those images. No DOM
// access: fetch, object addresses and the model's remap are passed in.
import { setDeckSlideCount } from "./script-model.js";

export const NOT_A_PDF_MESSAGE = "Load a PDF exported from Keynote or PowerPoint.";
export const NO_DECK_NAME = "No PDF loaded";

export { createDeckState } from "./state.js";

// A server route under the phone URL's token prefix, keeping the URL's query items.
export function remoteRoute(baseUrl, route) {
  if (!baseUrl) return "#";
  try {
    const base = new URL(baseUrl);
    const match = /^\/r\/[^/]+/.exec(base.pathname);
    const prefix = match ? match[0] : "";
    const path = String(route).startsWith("/") ? String(route) : `/${route}`;
    const result = new URL(prefix + path, base.origin);
    for (const [key, value] of base.searchParams) result.searchParams.append(key, value);
    return result.toString();
  } catch {
    return "#";
  }
}

export function slideImageUrl(baseUrl, n) {
  return `${baseUrl}slide/${n}.png?v=${n}`;
}

export function hasSlideImages(state) {
  return state.deckRemoteUploaded && state.deckSlideCount > 0 && Boolean(state.deckServerBaseUrl);
}

// The preview image source for the current page ('' without slide images).
export function previewSource(state) {
  if (!hasSlideImages(state)) return "";
  return slideImageUrl(
    state.deckServerBaseUrl,
    Math.min(state.pageIndex + 1, state.deckSlideCount),
  );
}

export function isPdfChoice(file) {
  return !file.type || file.type === "application/pdf";
}

// A file was chosen. io { createObjectUrl(file), revokeObjectUrl(url), setStatus(text),
// render(), upload() }. Returns false when nothing changed but the status.
export function chooseDeck(state, file, io) {
  if (!file) return false;
  if (!isPdfChoice(file)) {
    io.setStatus(NOT_A_PDF_MESSAGE);
    return false;
  }
  if (state.deckObjectUrl) io.revokeObjectUrl?.(state.deckObjectUrl);
  state.deckFile = file;
  state.deckName = file.name || "";
  state.deckObjectUrl = io.createObjectUrl?.(file) ?? "";
  state.deckRemoteUploaded = false;
  setDeckSlideCount(state, 0);
  io.setStatus(`${state.deckName} loaded. Converting to slide images...`);
  io.render();
  return true;
}

function webviewErrorText(error) {
  if (error instanceof Error) return String(error);
  return String(error ?? "");
}

// Sends the chosen deck to the server. io { fetch, serverUrl, setStatus(text), render() }.
export async function uploadDeck(state, io) {
  const file = state.deckFile;
  if (!file || state.deckRemoteUploaded || !io.serverUrl) return false;
  const serverUrl = io.serverUrl;
  try {
    const body = typeof file.arrayBuffer === "function" ? await file.arrayBuffer() : file;
    const response = await io.fetch(remoteRoute(serverUrl, "/deck"), {
      method: "POST",
      headers: {
        "Content-Type": "application/pdf",
        "X-File-Name": file.name ? encodeURIComponent(file.name) : "deck.pdf",
      },
      body,
    });
    const text = await response.text();
    if (!response.ok) throw new Error(text);
    const answer = JSON.parse(text);
    if (state.deckFile !== file) return false; // another deck was chosen meanwhile
    const count = Number(answer?.slideCount) || 0;
    state.deckRemoteUploaded = true;
    state.deckServerBaseUrl = serverUrl;
    setDeckSlideCount(state, count);
    io.setStatus(
      `${state.deckName} converted to ${count} slide images for LumiVane and phone/DeX.`,
    );
    io.render();
    return true;
  } catch (error) {
    io.setStatus(`PDF conversion failed: ${webviewErrorText(error)}`);
    return false;
  }
}
