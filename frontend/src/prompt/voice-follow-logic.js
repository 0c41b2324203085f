// Follow my voice, without the page: what the backend is told, what the heard words do
// to the place, when the slide turns and what the status says. prompt-follow.js gives
// it the page's side through io:
//   invoke(name, args) → Promise          (the backend's commands)
//   turnPage() → Promise<boolean>          (the next slide, as auto-advance turns it)
//   autoAdvance() → boolean
//   speaking() → boolean                   (the app's own read-aloud voice plays)
import {
  createAligner,
  createFollowStatus,
  listenWords,
  scriptWords,
  tokenLine,
} from "./voice-align.js";

export function createFollowController(io) {
  let words = [];
  let aligner = null;
  let page = 0;
  let on = false;
  let listening = false;
  let silenceMs = 0;
  let error = "";
  let movedSinceTick = false;
  let turning = false;
  let wasSpeaking = false;
  const status = createFollowStatus();

  function tell() {
    return io.invoke("voice_follow_start", { words: listenWords(words, page) });
  }

  // The slide turns once the page's last word is placed, or once the reading has gone
  // on into the next page (its first words).
  async function maybeTurn() {
    if (turning || !aligner || !io.autoAdvance()) return;
    const pageEnd = aligner.atPageEnd() && aligner.current()?.page === page;
    if (aligner.page <= page && !pageEnd) return;
    turning = true;
    try {
      await io.turnPage();
    } finally {
      turning = false;
    }
  }

  return {
    get on() {
      return on;
    },
    get page() {
      return page;
    },
    // Starts following `pages` (the page texts) from the start of `pageIndex`.
    async start(pages, pageIndex) {
      words = scriptWords(pages);
      page = pageIndex;
      aligner = createAligner(words, { page });
      on = true;
      listening = false;
      silenceMs = 0;
      error = "";
      status.reset();
      await tell();
    },
    async stop() {
      if (!on) return;
      on = false;
      listening = false;
      aligner = null;
      status.reset();
      await io.invoke("voice_follow_stop", {});
    },
    // The page shown changed (turned here, by hand or from the phone), or its text did.
    async pageChanged(pages, pageIndex) {
      if (!on) return;
      const next = scriptWords(pages);
      const textChanged =
        next.length !== words.length ||
        next.some((w, i) => words[i].word !== w.word || words[i].page !== w.page);
      if (textChanged) {
        words = next;
        aligner = createAligner(words, { page: pageIndex });
      } else if (aligner.page !== pageIndex) {
        aligner.moveToPage(pageIndex);
      }
      if (pageIndex === page && !textChanged) return;
      page = pageIndex;
      await tell();
    },
    // voice-follow-words: the current utterance's hypothesis so far.
    onWords(payload) {
      if (!on || !aligner) return false;
      // The app's own read-aloud voice comes back through the microphone: while it
      // plays, what is heard is not the presenter, and its utterance is dropped.
      if (io.speaking()) {
        wasSpeaking = true;
        return false;
      }
      if (wasSpeaking) {
        wasSpeaking = false;
        aligner.update({ words: [], final: true });
      }
      const { moved } = aligner.update(payload ?? {});
      if (moved) {
        movedSinceTick = true;
        maybeTurn();
      }
      return moved;
    },
    // voice-follow-state: { listening, silenceMs }, or { listening: false, error } when
    // the recogniser stopped.
    onState(payload) {
      listening = Boolean(payload?.listening);
      silenceMs = Number(payload?.silenceMs) || 0;
      error = listening ? "" : String(payload?.error ?? "");
    },
    // The status text now.
    tick(now) {
      if (!on) return "";
      if (error) return `Not listening: ${error}`;
      const text = status.tick(now, {
        listening: listening && !io.speaking(),
        silenceMs,
        moved: movedSinceTick,
      });
      movedSinceTick = false;
      return io.speaking() ? "Paused while the script is read aloud" : text;
    },
    get lost() {
      return on && status.lost;
    },
    // The line of the shown page's wrapped text that should stand on the reading line
    // (null: the page's start). Reading gone on into the next page before it is shown
    // holds the page's last line there.
    line(wrapped) {
      const w = aligner?.current();
      if (!w || w.page < page) return null;
      return tokenLine(wrapped, w.page > page ? Infinity : w.index);
    },
  };
}
