// Prompt stage rules without DOM access: wrapping with an injected measure function,
// scroll extent and speed, the auto-scroll tick, slide changes, view modes, read-outs.
// The stage module (teleprompter.js) supplies the page's elements through small
// callbacks; node tests supply fakes.
import {
  defaultTitle,
  formatDuration,
  notesText,
  remainingSeconds,
  deckSeconds,
  slideSeconds,
  speakingSeconds,
  totalPages,
  wordCount,
} from "./script-model.js";

export const WORKSPACE_PANELS_KEY = "lumivane-workspace-panels-v1";
export const MAX_WRAP_WIDTH = 980;
export const MIN_WRAP_WIDTH = 360;
export const FIT_TOLERANCE_PX = 8;
export const MIN_HOLD_MS = 2200;
export const ADVANCING_VOICE_STATUS = "Advancing slide before starting this slide's voice-over...";

export { createStageState } from "../shared/state.js";

// Wrapping ------------------------------------------------------------------------

export function wrapWidth(elementWidth) {
  const width = Number(elementWidth) > 0 ? Number(elementWidth) : MAX_WRAP_WIDTH;
  return Math.max(MIN_WRAP_WIDTH, Math.min(width, MAX_WRAP_WIDTH) * 0.96);
}

// measure(text) → width in CSS pixels. Explicit line breaks so that the stage and the
// phone remote break lines at the same places.
//
// Greedy: a line takes words while the line so far, a space and the next word measure
// no wider than the width. The line's end is first guessed from the widths of its words
// and a space, then settled by measuring whole lines (a longer line never measures
// narrower), so a line costs two or three measurements instead of one per word.
export function wrapText(text, measure, width) {
  const source = String(text ?? "");
  if (source.trim() === "") return source;
  const out = [];
  const space = measure(" ");
  for (const line of source.split("\n")) {
    if (line.trim() === "") {
      out.push("");
      continue;
    }
    const words = line.split(/\s+/).filter(Boolean);
    const fits = (start, end) => measure(words.slice(start, end).join(" ")) <= width;
    let start = 0;
    while (start < words.length) {
      let end = start + 1;
      let guess = measure(words[start]);
      while (end < words.length && guess + space + measure(words[end]) <= width) {
        guess += space + measure(words[end]);
        end += 1;
      }
      if (end > start + 1 && !fits(start, end)) {
        do end -= 1;
        while (end > start + 1 && !fits(start, end));
      } else {
        while (end < words.length && fits(start, end + 1)) end += 1;
      }
      out.push(words.slice(start, end).join(" "));
      start = end;
    }
  }
  return out.join("\n");
}

// One measuring canvas for the life of the page. `createCanvas` returns an object with
// getContext('2d'); font is the CSS font shorthand of the prompt text.
export function createMeasurer(createCanvas) {
  let context = null;
  let font = "";
  const cache = new Map();
  return {
    measure(text, cssFont) {
      if (!context) context = createCanvas().getContext("2d");
      if (cssFont !== font) {
        font = cssFont;
        context.font = cssFont;
        cache.clear();
      }
      let width = cache.get(text);
      if (width === undefined) {
        width = context.measureText(text).width;
        if (cache.size > 4096) cache.clear();
        cache.set(text, width);
      }
      return width;
    },
  };
}

// Wrapped texts remembered for one font and width, so that a render re-wraps only the
// pages whose text changed. A new font or width forgets them all.
export function createWrapCache(measurer, limit = 8192) {
  let key = "";
  const wrapped = new Map();
  return {
    wrap(text, font, width) {
      const source = String(text ?? "");
      if (`${font}|${width}` !== key) {
        key = `${font}|${width}`;
        wrapped.clear();
      }
      let result = wrapped.get(source);
      if (result === undefined) {
        result = wrapText(source, (t) => measurer.measure(t, font), width);
        if (wrapped.size >= limit) wrapped.clear();
        wrapped.set(source, result);
      }
      return result;
    },
  };
}

export function promptFont(weight, size, family) {
  return `${weight || "800"} ${size || "62px"} ${family || "system-ui"}`;
}

// Scrolling -----------------------------------------------------------------------
//
// The reading line is the band at the top of the prompt. In the Prompt view the text
// moves up until its last line stands on it; the Notes view scrolls as a page does.
// lineHeight is one line of the prompt text (0 when unknown).
export function maxOffset(viewMode, textHeight, visibleHeight, lineHeight = 0) {
  if (viewMode === "notes") return Math.max(0, textHeight - visibleHeight);
  return Math.max(0, textHeight - Math.max(0, Number(lineHeight) || 0));
}

// The time auto-scroll gives a page: its words at the pace (as the slide time shows
// it, unrounded), at least the shortest hold.
export function pageSeconds(state, index) {
  return Math.max(MIN_HOLD_MS / 1000, speakingSeconds(state.pages[index] ?? "", state.wpm));
}

// Pixels a second. The pace is set in words, so it is worked out from the page as laid
// out: its text height passes the reading line in the page's time, whatever the text
// size, the window's width (words to a line) or the view. With the default layout
// (about three words to a 65 px line) that is close to wpm / 2.7.
export function scrollSpeed(textHeight, seconds) {
  return seconds > 0 ? Math.max(0, textHeight) / seconds : 0;
}

// The current page's time (the phone remote scrolls its copy of the page over it).
export function scrollTimeEstimate(state) {
  return pageSeconds(state, state.pageIndex);
}

export function offsetTransform(offset, mirror) {
  const y = -Math.round(offset);
  return mirror ? `translateY(${y}px) scaleX(-1)` : `translateY(${y}px)`;
}

// The auto-scroll tick. io:
//   heights() → { text, visible, line }    (read only while auto-scroll runs)
//   applyOffset(offset)
//   speechGateBlocks() → boolean           (page must wait for its voice-over)
//   holdForSpeech()                        (ask for the page's voice-over)
//   speaking() → boolean                   (the page's voice-over still plays)
//   advance() → Promise                    (go(+1))
//   stop()                                 (auto-scroll stop)
//
// A page that scrolls moves at scrollSpeed until its last line stands on the reading
// line, which then stays there for that line's share of the page's time (measured from
// autoPageStartedAt, set when the end is reached). A page that fits holds still for
// the page's time from its start. Either way the page ends no sooner than its
// voice-over does.
export function autoScrollTick(state, t, io) {
  if (!state.lastAutoTick) state.lastAutoTick = t;
  const elapsed = t - state.lastAutoTick;
  if (state.auto && !state.autoAdvancing) {
    if (io.held?.()) {
      // Held (the pointer rests on the prompt): nothing moves and the page's hold time waits.
      if (state.autoPageStartedAt) state.autoPageStartedAt += elapsed;
    } else if (io.speechGateBlocks?.()) {
      state.promptOffset = 0;
      io.applyOffset(0);
      io.holdForSpeech?.();
    } else {
      const { text, visible, line } = io.heights();
      const maximum = maxOffset(state.promptViewMode, text, visible, line);
      const seconds = pageSeconds(state, state.pageIndex);
      let finished = false;
      if (maximum > FIT_TOLERANCE_PX) {
        const speed = scrollSpeed(text, seconds);
        if (state.promptOffset < maximum) {
          const next = state.promptOffset + (speed * elapsed) / 1000;
          state.promptOffset = Math.min(maximum, next);
          io.applyOffset(state.promptOffset);
          // The end is reached inside this frame: the last line's time began there.
          if (next >= maximum) state.autoPageStartedAt = t - ((next - maximum) / speed) * 1000;
          else state.autoPageStartedAt = 0;
        } else if (state.promptOffset > maximum) {
          // The page was laid out again shorter.
          state.promptOffset = maximum;
          io.applyOffset(maximum);
        }
        if (state.promptOffset >= maximum) {
          if (!state.autoPageStartedAt) state.autoPageStartedAt = t;
          const lastLineMs = speed > 0 ? ((text - maximum) / speed) * 1000 : 0;
          finished = t - state.autoPageStartedAt >= lastLineMs;
        }
      } else {
        // The hold time counts words, so it is worked out only for text that fits.
        if (!state.autoPageStartedAt) state.autoPageStartedAt = t;
        finished = t - state.autoPageStartedAt >= seconds * 1000;
      }
      // With read-aloud on, the page turns when its speech ends, never before.
      if (finished && !io.speaking?.()) finishPage(state, io);
    }
  }
  state.lastAutoTick = t;
}

function finishPage(state, io) {
  const last = state.pageIndex >= totalPages(state) - 1;
  if (state.autoAdvance && !last) {
    state.autoAdvancing = true;
    Promise.resolve()
      .then(() => io.advance())
      .catch(() => {})
      .finally(() => {
        state.autoAdvancing = false;
      });
  } else {
    io.stop();
  }
}

// Slide change. io:
//   sendSlideCommand(command) → Promise<boolean>
//   stopVoiceOverKeepingAudio(status)      (auto-scroll with read-aloud only)
//   logSlide(label, from, to)
//   render()
export async function goToPage(state, delta, io) {
  const total = totalPages(state);
  const target = Math.min(Math.max(state.pageIndex + delta, 0), total - 1);
  if (target === state.pageIndex) return false;
  if (state.auto && state.readAloud) io.stopVoiceOverKeepingAudio?.(ADVANCING_VOICE_STATUS);
  const ok = await io.sendSlideCommand(delta > 0 ? "NEXT" : "PREV");
  if (!ok) {
    state.lastRenderedPageIndex = -1;
    io.render();
    state.autoAdvancing = false;
    return false;
  }
  const from = state.pageIndex;
  state.pageIndex = target;
  io.logSlide?.(delta > 0 ? "Next slide" : "Previous slide", from, target);
  state.autoPageStartedAt = 0;
  state.lastAutoTick = 0;
  io.render();
  return true;
}

// Auto-scroll start: io { startVoiceOver(), clearSpeechGate(), render(), setViewMode(mode) }.
export function startAutoScroll(state, io, { withVoiceOver = false } = {}) {
  if (state.auto) return false;
  if (state.promptViewMode === "notes") setViewMode(state, "prompt", io);
  if (withVoiceOver) state.readAloud = true;
  state.auto = true;
  state.lastAutoTick = 0;
  state.autoPageStartedAt = 0;
  io.clearSpeechGate?.();
  if (state.readAloud) io.startVoiceOver?.();
  io.render();
  return true;
}

export function stopAutoScroll(state, io) {
  if (!state.auto) return false;
  state.auto = false;
  state.autoAdvancing = false;
  state.lastAutoTick = 0;
  state.autoPageStartedAt = 0;
  io.stopVoiceOver?.();
  io.render();
  return true;
}

// Moves the prompt by `delta` pixels by hand (wheel, arrow keys), within 0 .. maximum.
export function nudgeOffset(state, delta, maximum) {
  const next = Math.min(Math.max(state.promptOffset + Number(delta || 0), 0), Math.max(maximum, 0));
  state.promptOffset = next;
  return next;
}

// io { applyOffset(offset), render(), stopVoiceOver() }
export function setViewMode(state, mode, io) {
  if (mode !== "prompt" && mode !== "notes") return false;
  if (mode === state.promptViewMode) return false;
  if (mode === "notes") stopAutoScroll(state, io);
  state.promptViewMode = mode;
  state.promptOffset = 0;
  io.applyOffset(0);
  io.render();
  return true;
}

// What the floating prompt window shows: the current page's prompt (unwrapped; the
// window wraps it to its own width), mirrored or not, and how far the stage has
// scrolled through it (0 at the top, 1 at the end), to the nearest thousandth.
export function floatingPromptView(state, { mirror, textHeight, visibleHeight, lineHeight = 0 }) {
  const maximum = maxOffset("prompt", textHeight, visibleHeight, lineHeight);
  const scrolled =
    state.promptViewMode === "prompt" && maximum > FIT_TOLERANCE_PX
      ? Math.min(1, Math.max(0, state.promptOffset / maximum))
      : 0;
  return {
    text: state.pages[state.pageIndex] ?? "",
    mirror: Boolean(mirror),
    progress: Math.round(scrolled * 1000) / 1000,
  };
}

// Read-outs -----------------------------------------------------------------------

export function stageText(state) {
  if (state.promptViewMode === "notes") return notesText(state, state.pageIndex);
  return state.pages[state.pageIndex] ?? "";
}

export function readouts(state) {
  const total = totalPages(state);
  const n = state.pageIndex + 1;
  const page = state.scriptPages[state.pageIndex];
  const prompt = state.pages[state.pageIndex] ?? "";
  const words = wordCount(prompt);
  const slide = formatDuration(slideSeconds(state, state.pageIndex));
  const deck = formatDuration(deckSeconds(state));
  const remaining = formatDuration(remainingSeconds(state));
  return {
    pageMeter: `Page ${n} / ${total}`,
    wordMeter: prompt.trim() === "" ? "No notes" : `${words} words`,
    pageCount: `${total}${total === 1 ? " slide" : " slides"}`,
    progressPercent: total === 1 ? 100 : (state.pageIndex / (total - 1)) * 100,
    title: page?.title || defaultTitle(n),
    cue: page?.cue || "No cue loaded.",
    slideTime: `This slide ~${slide}`,
    deckTime: `Total ~${deck} \u2022 Remaining ~${remaining}`,
    railSlide: `~${slide}`,
    railDeck: `~${deck}`,
    railRemaining: `~${remaining}`,
    sidecarStep: `Step ${n}/${total}`,
    sidecarCue: sidecarCue(state),
  };
}

export function sidecarCue(state) {
  const page = state.scriptPages[state.pageIndex];
  return page?.cue || page?.title || state.pages[state.pageIndex] || "Ready";
}

export function autoScrollButton(state) {
  return { text: state.auto ? "Pause Scroll" : "Auto Scroll", active: state.auto };
}

export function recordScrollButton(state) {
  if (!state.recording) return { text: "Record + Scroll", active: false };
  if (!state.auto) return { text: "Start Auto Scroll", active: false };
  return { text: "Recording + Scrolling", active: true };
}

export function slideStripEntries(state) {
  const total = totalPages(state);
  const entries = [];
  for (let i = 0; i < total; i += 1) {
    const page = state.scriptPages[i];
    const prompt = state.pages[i] ?? "";
    entries.push({
      index: i,
      number: String(i + 1).padStart(2, "0"),
      title: page?.title || defaultTitle(i + 1),
      excerpt: prompt ? prompt.slice(0, 48) : "No prompt notes yet",
      time: `~${formatDuration(slideSeconds(state, i))}`,
      current: i === state.pageIndex,
    });
  }
  return entries;
}

// Read-aloud toggle: returns the status text and whether to start or stop the voice.
export function readAloudToggle(state, on) {
  state.readAloud = Boolean(on);
  if (!on) return { status: "Script read-aloud off.", stopVoiceOver: true, startVoiceOver: false };
  const hasScript = state.pages.some((p) => String(p).trim() !== "");
  if (!hasScript)
    return {
      status: "Load a script before turning on read-aloud.",
      stopVoiceOver: false,
      startVoiceOver: false,
    };
  return {
    status: "Script read-aloud will start with Auto Scroll.",
    stopVoiceOver: false,
    startVoiceOver: state.auto,
  };
}

// Workspace panels ----------------------------------------------------------------

export function readPanels(stored) {
  try {
    const value = JSON.parse(stored);
    if (value && typeof value === "object" && !Array.isArray(value)) {
      return { left: value.left === true, right: value.right === true };
    }
  } catch {
    // unreadable: both expanded
  }
  return { left: false, right: false };
}

export function writePanels(panels) {
  return JSON.stringify({ left: Boolean(panels.left), right: Boolean(panels.right) });
}

// The toggle's text, title and arrow: the arrow points where the panel will move.
export function panelToggle(side, collapsed) {
  const name = side === "left" ? "setup" : "details";
  const text = `${collapsed ? "Show" : "Hide"} ${name}`;
  const arrow =
    side === "left" ? (collapsed ? "\u203a" : "\u2039") : collapsed ? "\u2039" : "\u203a";
  return { text, arrow };
}
