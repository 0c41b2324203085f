// Following the presenter's voice through the script: where in the script the words
// the recogniser hears belong, what the follow status says, and which prompt line a
// word stands on. No page access; prompt-follow.js drives it.
//
// The script is a list of words, each with its page and its place among the page's
// whitespace-separated tokens (the prompt wraps the same tokens, in the same order).
// The position only ever moves forward: a word heard that belongs behind it, or
// nowhere, leaves it where it is.

// Words that occur everywhere: heard alone they say nothing about the place.
const COMMON = new Set(
  (
    "a an and are as at be but by can did do does for from had has have he her his i if in " +
    "into is it its just me my no not of on or our so than that the their them then there " +
    "these they this those to too up us was we were what when which who will with you your"
  ).split(" "),
);

// Content words the speaker may leave out (or the recogniser may miss) between two words
// heard in a row, and the most script words that may lie between them.
const MAX_SKIPPED_CONTENT = 2;
const MAX_LOCAL_REACH = 8;
// Words heard in a row that must match the script in a row for the place to move on
// past a gap (a skipped sentence, the next page).
const JUMP_RUN = 3;

export const LISTENING_TEXT = "Listening";
export const WAITING_TEXT = "Waiting for you\u2026";
export const LOST_TEXT = "Lost the place \u2014 read a line from the page";
export const WAITING_AFTER_MS = 3000;
export const LOST_AFTER_MS = 8000;

// The comparable form of a token: lower case, letters, digits and inner apostrophes.
export function normalizeWord(token) {
  return String(token ?? "")
    .toLowerCase()
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[^a-z0-9']+/g, "")
    .replace(/^'+|'+$/g, "");
}

export function isCommonWord(word) {
  return COMMON.has(word);
}

// The script's words from its page texts: [{ word, page, index }], index being the
// token's place on its page. Tokens with no letters or digits (a dash) are left out.
export function scriptWords(pages) {
  const words = [];
  (pages ?? []).forEach((text, page) => {
    const tokens = String(text ?? "")
      .split(/\s+/)
      .filter(Boolean);
    tokens.forEach((token, index) => {
      const word = normalizeWord(token);
      if (word) words.push({ word, page, index });
    });
  });
  return words;
}

// The words the recogniser is given: those of the page and the next one, in order.
export function listenWords(words, page) {
  return words.filter((w) => w.page === page || w.page === page + 1).map((w) => w.word);
}

// The line (0-based) of a wrapped page text that holds the page's token `index`.
export function tokenLine(wrapped, index) {
  const lines = String(wrapped ?? "").split("\n");
  let seen = 0;
  for (let line = 0; line < lines.length; line += 1) {
    seen += lines[line].split(/\s+/).filter(Boolean).length;
    if (index < seen) return line;
  }
  return Math.max(0, lines.length - 1);
}

function sameWord(a, b) {
  if (a === b) return true;
  // A plural or possessive heard for the singular (and the other way about).
  const stem = (w) => w.replace(/'s$|s'$/, "").replace(/s$/, "");
  return a.length > 3 && b.length > 3 && stem(a) === stem(b);
}

// Aligns one hypothesis (words heard, in order) from script position `start` (the index
// of the next word expected), looking no further than `limit`. Returns the position
// after the last word placed.
function alignFrom(script, heard, start, limit) {
  let pos = start;
  let chain = true;
  for (let i = 0; i < heard.length; i += 1) {
    const word = heard[i];
    if (!word) continue;
    if (isCommonWord(word)) {
      // A common word moves the place only as the very next word of a run.
      if (chain && pos < limit && sameWord(script[pos].word, word)) pos += 1;
      else chain = false;
      continue;
    }
    let found = -1;
    let skipped = 0;
    for (let j = pos; j < limit && j - pos <= MAX_LOCAL_REACH; j += 1) {
      if (sameWord(script[j].word, word)) {
        found = j;
        break;
      }
      if (!isCommonWord(script[j].word) && (skipped += 1) > MAX_SKIPPED_CONTENT) break;
    }
    if (found >= 0) {
      pos = found + 1;
      chain = true;
      continue;
    }
    const jump = findRun(script, heard, i, pos, limit);
    if (jump >= 0) {
      pos = jump + JUMP_RUN;
      i += JUMP_RUN - 1;
      chain = true;
    } else {
      chain = false;
    }
  }
  return pos;
}

// The first script place at or after `from` where heard[i ..] matches JUMP_RUN words in
// a row (heard[i] is never a common word: those only continue a run); -1 when none.
function findRun(script, heard, i, from, limit) {
  if (i + JUMP_RUN > heard.length) return -1;
  const run = heard.slice(i, i + JUMP_RUN);
  for (let j = from; j + JUMP_RUN <= limit; j += 1) {
    if (run.every((w, k) => sameWord(script[j + k].word, w))) return j;
  }
  return -1;
}

// An aligner over `words` (scriptWords). update(hypothesis) takes each hypothesis of the
// recogniser ({ words: [{ word }] or [string], final }): the hypotheses of one utterance
// revise one another, so each is aligned afresh from where the utterance began and can
// only add what its predecessors did not. moveToPage(page) puts the place at a page's
// start (the presenter turned the page by hand).
export function createAligner(words, { page = 0 } = {}) {
  const script = words ?? [];
  const pageStart = (p) => {
    const at = script.findIndex((w) => w.page >= p);
    return at < 0 ? script.length : at;
  };
  let pos = pageStart(page);
  let currentPage = page;
  let utteranceStart = pos;
  let open = false;

  const current = () => {
    if (pos <= 0 || pos > script.length) return null;
    const w = script[pos - 1];
    return w.page < currentPage ? null : { ...w, at: pos - 1 };
  };

  return {
    get position() {
      return pos;
    },
    get page() {
      return currentPage;
    },
    current,
    // Whether the word last placed is the last of its page.
    atPageEnd() {
      const w = current();
      return Boolean(w) && (pos >= script.length || script[pos].page !== w.page);
    },
    update(hypothesis) {
      const heard = (hypothesis?.words ?? [])
        .map((w) => normalizeWord(typeof w === "string" ? w : w?.word))
        .filter(Boolean);
      if (!open) {
        utteranceStart = pos;
        open = true;
      }
      if (hypothesis?.final) open = false;
      const limit = pageStart(currentPage + 2);
      const next = alignFrom(script, heard, utteranceStart, limit);
      const moved = next > pos;
      if (moved) {
        pos = next;
        currentPage = Math.max(currentPage, script[pos - 1].page);
      }
      return { moved, current: current() };
    },
    moveToPage(p) {
      currentPage = p;
      pos = pageStart(p);
      utteranceStart = pos;
    },
  };
}

// The follow status over time. tick(nowMs, { listening, silenceMs, moved }) → text.
// Silence of WAITING_AFTER_MS says the app waits; speech with nothing placed for
// LOST_AFTER_MS (silences not counted) says the place is lost.
export function createFollowStatus() {
  let lastTick = null;
  let unplacedMs = 0;
  return {
    tick(now, { listening, silenceMs = 0, moved = false }) {
      const elapsed = lastTick === null ? 0 : Math.max(0, now - lastTick);
      lastTick = now;
      if (!listening) {
        unplacedMs = 0;
        return "";
      }
      if (moved) unplacedMs = 0;
      else if (silenceMs < WAITING_AFTER_MS) unplacedMs += elapsed;
      if (silenceMs >= WAITING_AFTER_MS) return WAITING_TEXT;
      return unplacedMs >= LOST_AFTER_MS ? LOST_TEXT : LISTENING_TEXT;
    },
    get lost() {
      return unplacedMs >= LOST_AFTER_MS;
    },
    reset() {
      unplacedMs = 0;
      lastTick = null;
    },
  };
}
