// Script and notes model: turns plain-text scripts and notes into prompt pages, maps
// them onto the slides of the loaded deck and derives speaking-time estimates.
// No DOM access: everything here works on plain objects so node can test it.

import { createModelState } from "../shared/state.js";

export { DEFAULT_WPM, createModelState } from "../shared/state.js";
export const MIN_WPM = 90;
export const MAX_WPM = 220;

export const SCRIPT_STATUS_INITIAL =
  "Load script and optional notes as separate plain text files. Separate slides with blank lines.";
export const NO_NOTES_TEXT = "No notes loaded.";
export const EMPTY_NOTES_FILE_MESSAGE = "That notes file did not contain any readable notes.";

// One of colon, hyphen-minus or en dash.
const SEP = "[:\\-\u2013]";

const SECTION_HEADER = new RegExp(`^SLIDE\\s+\\d+ *${SEP} *(.+)$`, "i");
const CUE_LINE = new RegExp(
  `^(?:cue|speaker\\s+cue|presenter\\s+cue|transition) *${SEP} *(.+)$`,
  "i",
);
const NOTES_LINE = new RegExp(
  `^(?:notes?|speaker\\s+notes?|presenter\\s+notes?) *${SEP} *(.+)$`,
  "i",
);
const BLOCK_TITLE = new RegExp(
  `^(?:slide *\\d+ *${SEP} *)?(?:slide\\s+)?title *${SEP} *(.+)$`,
  "i",
);
const BLOCK_SLIDE_TITLE = new RegExp(`^slide *\\d+ *${SEP} *(.+)$`, "i");

export function defaultTitle(number) {
  return `Slide ${number}`;
}

function page(title = "", cue = "", prompt = "", notes = "") {
  return { title, cue, prompt, notes };
}

const BREAK = Symbol("paragraph break");

function finishSection(section) {
  const kept = [];
  for (const line of section.lines) {
    if (line === BREAK && (kept.length === 0 || kept[kept.length - 1] === BREAK)) continue;
    kept.push(line);
  }
  while (kept.length && kept[kept.length - 1] === BREAK) kept.pop();
  const prompt = kept
    .map((line) => (line === BREAK ? "" : line))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n");
  return page(section.title, section.cueParts.join(" "), prompt, "");
}

// "SLIDE n: Title" sections; an empty list when the text has no header line.
export function parseSlideSections(text) {
  const pages = [];
  let section = null;
  for (const raw of String(text).split("\n")) {
    const line = raw.trim();
    const header = SECTION_HEADER.exec(line);
    if (header) {
      if (section) pages.push(finishSection(section));
      section = { title: header[1].trim(), cueParts: [], lines: [], promptLines: 0 };
      continue;
    }
    if (!section) continue;
    if (line === "") {
      if (section.promptLines > 0) section.lines.push(BREAK);
      continue;
    }
    const cue = CUE_LINE.exec(line);
    if (cue) {
      section.cueParts.push(cue[1].trim());
      continue;
    }
    section.lines.push(line);
    section.promptLines += 1;
  }
  if (section) pages.push(finishSection(section));
  return pages;
}

// One blank-line separated block; `blockNumber` is 0-based.
export function parseBlock(block, blockNumber) {
  const lines = String(block)
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  let title = "";
  let cue = "";
  const noteLines = [];
  const promptLines = [];
  for (const line of lines) {
    if (!title) {
      const match = BLOCK_TITLE.exec(line) || BLOCK_SLIDE_TITLE.exec(line);
      if (match) {
        title = match[1].trim();
        continue;
      }
    }
    const cueMatch = CUE_LINE.exec(line);
    if (cueMatch) {
      cue = cue ? `${cue} ${cueMatch[1]}` : cueMatch[1];
      continue;
    }
    const notesMatch = NOTES_LINE.exec(line);
    if (notesMatch) {
      noteLines.push(notesMatch[1]);
      continue;
    }
    promptLines.push(line);
  }
  return page(
    title || defaultTitle(blockNumber + 1),
    cue,
    promptLines.join("\n\n"),
    noteLines.join("\n\n"),
  );
}

export function parseScript(text) {
  return parseScriptForm(text).pages;
}

// The pages and the form they were written in: "sections" ("SLIDE n: Title" headers)
// or "blocks" (blank-line separated blocks).
function parseScriptForm(text) {
  const source = String(text ?? "");
  const sections = parseSlideSections(source);
  if (sections.length > 0) return { pages: sections, form: "sections" };
  const pages = source
    .split(/\n{2,}/)
    .map((block, index) => parseBlock(block, index))
    .filter((p) => p.prompt || p.title || p.cue);
  return { pages, form: "blocks" };
}

// A notes file in the slide-section form keeps its "Notes:" labels in the prompt lines;
// the Notes view is already labelled, so the label goes.
function unlabelNotes(text) {
  return String(text ?? "")
    .split("\n")
    .map((line) => NOTES_LINE.exec(line.trim())?.[1] ?? line)
    .join("\n");
}

// Notes pages carry their text in `notes`; pages without notes are dropped.
export function parseNotes(text, { trimmed = true } = {}) {
  return parseScript(text)
    .map((p, i) =>
      page(p.title || defaultTitle(i + 1), p.cue || "", "", p.notes || unlabelNotes(p.prompt)),
    )
    .filter((p) => (trimmed ? p.notes.trim() !== "" : p.notes !== ""));
}

// Maps source pages onto `slideCount` slides. mode is "prompt" or "notes".
export function mapPagesToSlides(sourcePages, slideCount, mode) {
  const source = sourcePages || [];
  const n = source.length;
  if (n === 0) return [];
  const notesMode = mode === "notes";
  const S = Math.max(0, Math.floor(slideCount || 0));
  if (S === 0 || n <= S) {
    return source.map((p, i) =>
      notesMode
        ? page(p.title || defaultTitle(i + 1), p.cue || "", "", p.notes || p.prompt || "")
        : page(p.title || defaultTitle(i + 1), p.cue || "", p.prompt || "", ""),
    );
  }
  const result = [];
  for (let i = 0; i < S; i += 1) {
    const start = Math.floor((i * n) / S);
    const end = Math.max(start + 1, Math.floor(((i + 1) * n) / S));
    const group = source.slice(start, end);
    const first = group[0];
    const title =
      first.title && first.title !== defaultTitle(start + 1) ? first.title : defaultTitle(i + 1);
    const cue = group
      .map((p) => p.cue || "")
      .filter((c) => c !== "")
      .join(" ");
    const texts = group
      .map((p) => (notesMode ? p.notes || p.prompt || "" : p.prompt || ""))
      .filter((t) => t !== "")
      .join("\n\n");
    result.push(notesMode ? page(title, cue, "", texts) : page(title, cue, texts, ""));
  }
  return result;
}

// Resets the model fields of an existing state object to their initial values.
export function resetModel(state) {
  Object.assign(state, createModelState());
  return state;
}

export function totalPages(state) {
  const count = state.deckSlideCount > 0 ? state.deckSlideCount : state.pages.length;
  return Math.max(1, count);
}

export function clampPageIndex(state) {
  const last = totalPages(state) - 1;
  const index = Math.floor(Number(state.pageIndex) || 0);
  state.pageIndex = Math.min(Math.max(index, 0), last);
  return state.pageIndex;
}

// Rebuilds scriptPages and pages from the raw pages and the deck slide count.
export function remap(state) {
  const deck = state.deckSlideCount || 0;
  const promptSource = state.rawScriptPages.length ? state.rawScriptPages : state.scriptPages;
  const promptPages = mapPagesToSlides(promptSource, deck, "prompt");
  const notesPages = mapPagesToSlides(
    state.rawNotesPages,
    deck > 0 ? deck : promptPages.length,
    "notes",
  );
  const total = Math.max(deck, promptPages.length, notesPages.length);
  const merged = [];
  for (let i = 0; i < total; i += 1) {
    const p = promptPages[i];
    const n = notesPages[i];
    merged.push(
      page(
        p?.title || n?.title || defaultTitle(i + 1),
        p?.cue || n?.cue || "",
        p?.prompt || "",
        n?.notes || "",
      ),
    );
  }
  state.scriptPages = merged;
  state.pages = merged.map((p) => p.prompt);
  return state;
}

// Timing --------------------------------------------------------------------------

// Counts of texts already seen: every render asks for the time of every page, and the
// pages rarely change between renders.
const WORD_COUNTS = new Map();
const WORD_COUNTS_LIMIT = 8192;

export function wordCount(text) {
  const source = String(text ?? "");
  let count = WORD_COUNTS.get(source);
  if (count === undefined) {
    const trimmed = source.trim();
    count = trimmed === "" ? 0 : trimmed.split(/\s+/).length;
    if (WORD_COUNTS.size >= WORD_COUNTS_LIMIT) WORD_COUNTS.clear();
    WORD_COUNTS.set(source, count);
  }
  return count;
}

// The time a text takes at `wpm`: its words at that pace, at least 10 s for a text
// with words. The prompt gives a page this long; the estimates round it.
export function speakingSeconds(text, wpm) {
  const words = wordCount(text);
  if (words === 0) return 0;
  const rate = Math.max(Number(wpm) || 0, 1);
  return Math.max(10, (words / rate) * 60);
}

export function secondsForText(text, wpm) {
  return Math.round(speakingSeconds(text, wpm));
}

export function slideSeconds(state, index) {
  return secondsForText(state.pages[index] ?? "", state.wpm);
}

export function deckSeconds(state) {
  let sum = 0;
  const total = totalPages(state);
  for (let i = 0; i < total; i += 1) sum += slideSeconds(state, i);
  return sum;
}

export function remainingSeconds(state) {
  let sum = 0;
  const total = totalPages(state);
  for (let i = Math.max(0, state.pageIndex); i < total; i += 1) sum += slideSeconds(state, i);
  return sum;
}

export function formatDuration(seconds) {
  const whole = Math.max(0, Math.round(Number(seconds) || 0));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

// Text for the current page ------------------------------------------------------

export function notesText(state, index) {
  const p = state.scriptPages[index];
  if (!p || String(p.notes ?? "").trim() === "") return NO_NOTES_TEXT;
  const parts = [p.title || defaultTitle(index + 1)];
  if (p.cue) parts.push(`Cue: ${p.cue}`);
  parts.push(p.notes);
  return parts.join("\n\n");
}

export function currentPageText(state, viewMode) {
  if (viewMode === "notes") return notesText(state, state.pageIndex);
  return state.pages[state.pageIndex] ?? "";
}

// The script box's text: the script's own pages (not their mapping onto the deck) in
// the form the script was written in, so that parsing the box again gives the same
// titles, cues and prompts back.
export function scriptMirrorText(state) {
  return scriptMirrorPieces(state).join("\n\n");
}

// The same text as one piece per page: joined with a blank line they make the whole.
export function scriptMirrorPieces(state) {
  return state.rawScriptPages.map(state.scriptForm === "sections" ? sectionSource : blockSource);
}

function sectionSource(p, i) {
  const lines = [`SLIDE ${i + 1}: ${p.title || defaultTitle(i + 1)}`];
  if (p.cue) lines.push(`Cue: ${p.cue}`);
  if (p.prompt) lines.push(p.prompt);
  return lines.join("\n");
}

// A block may not hold a blank line: each line of a block is a paragraph of its prompt.
function blockSource(p, i) {
  const lines = [];
  if (p.title && p.title !== defaultTitle(i + 1)) lines.push(`Title: ${p.title}`);
  if (p.cue) lines.push(`Cue: ${p.cue}`);
  const paragraphs = (text) =>
    String(text ?? "")
      .split("\n")
      .filter((line) => line.trim());
  lines.push(...paragraphs(p.prompt));
  lines.push(...paragraphs(p.notes).map((line) => `Notes: ${line}`));
  return lines.join("\n");
}

// Loading -------------------------------------------------------------------------

export function scriptLoadedMessage(fileName, count, deckSlideCount) {
  return deckSlideCount > 0
    ? `${fileName} loaded with ${count} script slides mapped to ${deckSlideCount} deck slides.`
    : `${fileName} loaded with ${count} script slides.`;
}

export function notesLoadedMessage(fileName, count, deckSlideCount) {
  return deckSlideCount > 0
    ? `${fileName} loaded with ${count} notes slides mapped to ${deckSlideCount} deck slides.`
    : `${fileName} loaded with ${count} notes slides.`;
}

// The status line of the last load, for the deck's current slide count.
export function lastLoadMessage(load, deckSlideCount) {
  if (!load) return null;
  const message = load.kind === "notes" ? notesLoadedMessage : scriptLoadedMessage;
  return message(load.fileName, load.count, deckSlideCount);
}

function errorText(error) {
  const text = error && typeof error === "object" && "message" in error ? error.message : error;
  const s = text == null ? "" : String(text);
  return s === "" ? "unknown error" : s;
}

export function scriptLoadFailedMessage(error) {
  return `Script load failed: ${errorText(error)}`;
}

export function notesLoadFailedMessage(error) {
  return `Notes load failed: ${errorText(error)}`;
}

// Replaces the script side, remaps and goes to page 1. Returns the status message.
export function loadScript(state, text, fileName) {
  const { pages: parsed, form } = parseScriptForm(text);
  state.rawScriptPages = parsed;
  state.scriptForm = form;
  remap(state);
  state.pageIndex = 0;
  state.lastLoad = { kind: "script", fileName, count: parsed.length };
  return scriptLoadedMessage(fileName, parsed.length, state.deckSlideCount);
}

// Replaces the notes side, remaps and goes to page 1. A file without readable notes
// leaves the model untouched. Returns { ok, message }.
export function loadNotes(state, text, fileName) {
  const parsed = parseNotes(text, { trimmed: true });
  if (parsed.length === 0) {
    state.lastLoad = null;
    return { ok: false, message: EMPTY_NOTES_FILE_MESSAGE };
  }
  state.rawNotesPages = parsed;
  remap(state);
  state.pageIndex = 0;
  state.lastLoad = { kind: "notes", fileName, count: parsed.length };
  return { ok: true, message: notesLoadedMessage(fileName, parsed.length, state.deckSlideCount) };
}

// The script text was edited in place: re-parse, remap, keep the page in range.
export function editScriptText(state, text) {
  const { pages, form } = parseScriptForm(text);
  state.rawScriptPages = pages;
  state.scriptForm = form;
  remap(state);
  clampPageIndex(state);
  return state;
}

// A new deck (count 0) or a finished conversion (count n).
export function setDeckSlideCount(state, count) {
  state.deckSlideCount = Math.max(0, Math.floor(Number(count) || 0));
  remap(state);
  clampPageIndex(state);
  return state;
}

// The guided re-record replaces the script with one page per segment.
export function replaceScriptPages(state, pages) {
  const copied = pages.map((p, i) =>
    page(p.title || defaultTitle(i + 1), p.cue || "", p.prompt || "", p.notes || ""),
  );
  state.rawScriptPages = copied;
  state.scriptForm = "sections";
  state.scriptPages = copied.map((p) => ({ ...p }));
  state.pages = copied.map((p) => p.prompt);
  state.pageIndex = 0;
  return state;
}
