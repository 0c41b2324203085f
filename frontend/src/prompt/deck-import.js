// The "Load PDF" flow: the chosen PDF goes to the phone-remote server's "/deck" route,
// which converts it into slide images; the stage then shows those images. No DOM
// access: fetch, object addresses and the model's remap are passed in.
import { setDeckSlideCount } from "./script-model.js";
import { platformWords } from "../shared/platform-texts.js";

// What choosing another kind of file says, naming this system's presentation programs.
export function notAPdfMessage(mac) {
  return `Load a PDF exported from ${platformWords(mac).deckPrograms}.`;
}
export const NO_DECK_NAME = "No PDF loaded";

export { createDeckState } from "../shared/state.js";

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

// Page n of the deck on the server; decks after the first carry their number, so an
// image of the previous deck is never taken for the new one's.
export function slideImageUrl(baseUrl, n, generation = 0) {
  const url = `${baseUrl}slide/${n}.png?v=${n}`;
  return generation > 1 ? `${url}&d=${generation}` : url;
}

// Page n of the deck still being converted.
export function importSlideUrl(baseUrl, n) {
  return `${baseUrl}import/slide/${n}.png`;
}

export const IMPORT_POLL_MS = 300;

export function hasSlideImages(state) {
  return state.deckRemoteUploaded && state.deckSlideCount > 0 && Boolean(state.deckServerBaseUrl);
}

// An upload is being converted (not one that failed and waits for another attempt).
export function deckConverting(state) {
  const pending = state.deckImport;
  return Boolean(pending && pending.uploading && !pending.failed);
}

// The preview image source for the current page ('' without an image). While a new
// deck converts, its pages are shown as they become ready.
export function previewSource(state) {
  if (deckConverting(state)) {
    const pending = state.deckImport;
    const n = state.pageIndex + 1;
    return pending.baseUrl && n <= pending.converted ? importSlideUrl(pending.baseUrl, n) : "";
  }
  if (!hasSlideImages(state)) return "";
  return slideImageUrl(
    state.deckServerBaseUrl,
    Math.min(state.pageIndex + 1, state.deckSlideCount),
    state.deckGeneration,
  );
}

// The deck name the preview header shows.
export function previewDeckName(state) {
  if (deckConverting(state)) return state.deckImport.name || "deck.pdf";
  return state.deckName || NO_DECK_NAME;
}

export function isPdfChoice(file) {
  return !file.type || file.type === "application/pdf";
}

export function convertingMessage(name, converted, pageCount) {
  if (pageCount > 0)
    return `${name} loaded. Converting slide ${Math.min(converted + 1, pageCount)} of ${pageCount}...`;
  return `${name} loaded. Converting to slide images...`;
}

// What a failed upload says: the conversion's own sentence, then plainly that the file
// was not loaded and which deck (if any) is still the one shown.
export function notLoadedMessage(error, name, previousName) {
  const file = name || "deck.pdf";
  const kept = previousName ? ` ${previousName} is still loaded.` : "";
  return `PDF conversion failed: ${error}\n${file} was not loaded.${kept}`;
}

// A file was chosen. io { setStatus(text), render(), mac (whether this is a Mac) }. The deck that is loaded stays
// until the new one is converted. Returns false when nothing changed but the status.
export function chooseDeck(state, file, io) {
  if (!file) return false;
  if (!isPdfChoice(file)) {
    io.setStatus(notAPdfMessage(io.mac));
    return false;
  }
  state.deckImport = {
    file,
    name: file.name || "",
    converted: 0,
    pageCount: 0,
    uploading: false,
    failed: false,
    baseUrl: "",
  };
  io.setStatus(`${file.name || ""} loaded. Converting to slide images...`);
  io.render();
  return true;
}

function webviewErrorText(error) {
  if (error instanceof Error) return String(error);
  return String(error ?? "");
}

// Reads the server's progress of the upload under way. io { fetch, setStatus, render }.
export async function pollImport(state, pending, io) {
  try {
    const response = await io.fetch(remoteRoute(pending.baseUrl, "/import"), {
      cache: "no-store",
    });
    if (!response.ok) return false;
    const progress = await response.json();
    if (state.deckImport !== pending || !deckConverting(state)) return false;
    if (!progress.converting || progress.fileName !== (pending.name || "deck.pdf")) return false;
    const converted = Number(progress.converted) || 0;
    const pageCount = Number(progress.pageCount) || 0;
    if (converted === pending.converted && pageCount === pending.pageCount) return false;
    pending.converted = converted;
    pending.pageCount = pageCount;
    io.setStatus(convertingMessage(pending.name, converted, pageCount));
    io.render();
    return true;
  } catch {
    return false; // the upload's own answer says what went wrong
  }
}

// Sends the chosen deck to the server. io { fetch, serverUrl, setStatus(text, { error }),
// render(), createObjectUrl(file), revokeObjectUrl(url), every(ms, fn) -> stop }.
export async function uploadDeck(state, io) {
  const pending = state.deckImport;
  if (!pending || pending.uploading || !io.serverUrl) return false;
  const { file } = pending;
  const serverUrl = io.serverUrl;
  pending.uploading = true;
  pending.failed = false;
  pending.baseUrl = serverUrl;
  const every =
    io.every ??
    ((ms, fn) => {
      const id = setInterval(fn, ms);
      return () => clearInterval(id);
    });
  const stopWatching = every(IMPORT_POLL_MS, () => pollImport(state, pending, io));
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
    if (state.deckImport !== pending) return false; // another deck was chosen meanwhile
    const count = Number(answer?.slideCount) || 0;
    state.deckImport = null;
    if (state.deckObjectUrl) io.revokeObjectUrl?.(state.deckObjectUrl);
    state.deckFile = file;
    state.deckName = pending.name;
    state.deckObjectUrl = io.createObjectUrl?.(file) ?? "";
    state.deckRemoteUploaded = true;
    state.deckServerBaseUrl = serverUrl;
    state.deckGeneration = (state.deckGeneration || 0) + 1;
    setDeckSlideCount(state, count);
    io.setStatus(
      `${state.deckName} converted to ${count} slide images for LumiVane and phone/DeX.`,
    );
    io.render();
    return true;
  } catch (error) {
    if (state.deckImport !== pending) return false;
    // The deck that was loaded stays; this file may be sent again on the next attempt.
    pending.uploading = false;
    pending.failed = true;
    const previous = hasSlideImages(state) ? state.deckName || "deck.pdf" : "";
    io.setStatus(notLoadedMessage(webviewErrorText(error), pending.name, previous), {
      error: true,
    });
    io.render();
    return false;
  } finally {
    stopWatching();
  }
}
