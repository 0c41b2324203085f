import { test } from "node:test";
import assert from "node:assert/strict";

import {
  createModelState,
  loadScript,
  setDeckSlideCount,
} from "../../frontend/src/prompt/script-model.js";
import {
  autoScrollTick,
  nudgeOffset,
  createMeasurer,
  createWrapCache,
  floatingPromptView,
  createStageState,
  goToPage,
  maxOffset,
  offsetTransform,
  panelToggle,
  readAloudToggle,
  readPanels,
  readouts,
  recordScrollButton,
  scrollSpeed,
  scrollTimeEstimate,
  setViewMode,
  slideStripEntries,
  startAutoScroll,
  stopAutoScroll,
  wrapText,
  wrapWidth,
  writePanels,
} from "../../frontend/src/prompt/prompt-logic.js";

// Every character is 10 px wide.
const measure = (text) => text.length * 10;

function stage(script = "one\n\ntwo\n\nthree") {
  const state = {
    ...createModelState(),
    ...createStageState(),
    readAloud: false,
    recording: false,
  };
  loadScript(state, script, "s.txt");
  return state;
}

function io(state, { text = 50, visible = 200, line = 50, sendOk = true } = {}) {
  const log = [];
  const calls = {
    log,
    heights: () => ({ text, visible, line }),
    applyOffset: (o) => log.push(["offset", o]),
    render: () => log.push(["render"]),
    stop: () => {
      log.push(["stop"]);
      stopAutoScroll(state, calls);
    },
    stopVoiceOver: () => log.push(["stopVoice"]),
    advance: () => goToPage(state, 1, calls),
    sendSlideCommand: async (command) => {
      log.push(["send", command]);
      if (!sendOk) {
        state.auto = false;
        state.autoAdvancing = false;
      }
      return sendOk;
    },
    logSlide: (label, from, to) => log.push(["slide", label, from, to]),
  };
  return calls;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test("wrap width", () => {
  const cases = [
    [0, 940.8],
    [undefined, 940.8],
    [2000, 940.8],
    [500, 480],
    [300, 360],
  ];
  for (const [w, expected] of cases) assert.equal(wrapWidth(w), expected);
});

test("greedy wrapping keeps blank lines, long words stand alone", () => {
  const cases = [
    ["aaa bbb ccc ddd", 70, "aaa bbb\nccc ddd"],
    ["aaa bbb\n\n  \nccc", 1000, "aaa bbb\n\n\nccc"],
    ["tiny enormousword x", 60, "tiny\nenormousword\nx"],
    ["  spaced   words  ", 1000, "spaced words"],
    ["   ", 10, "   "],
    ["", 10, ""],
  ];
  for (const [text, width, expected] of cases)
    assert.equal(wrapText(text, measure, width), expected, text);
});

// The rule itself, one measurement per word: the reference the wrapping must match.
function greedyReference(text, measureFn, width) {
  if (text.trim() === "") return text;
  return text
    .split("\n")
    .map((line) => {
      if (line.trim() === "") return "";
      const lines = [];
      let current = "";
      for (const word of line.split(/\s+/).filter(Boolean)) {
        if (current === "") current = word;
        else if (measureFn(`${current} ${word}`) <= width) current = `${current} ${word}`;
        else {
          lines.push(current);
          current = word;
        }
      }
      lines.push(current);
      return lines.join("\n");
    })
    .join("\n");
}

test("wrapping breaks where measuring every word would, also with kerning", () => {
  const glyph = { W: 19, m: 15, i: 4, l: 4, " ": 5 };
  // Proportional glyphs, and pairs that pull together or apart as a real font's kerning does.
  const kerned = (t) => {
    let w = 0;
    for (let i = 0; i < t.length; i++) {
      w += glyph[t[i]] ?? 9;
      const pair = t.slice(i, i + 2);
      if (pair === "W " || pair === " W") w -= 2.5;
      if (pair === "mi") w += 1.5;
    }
    return w;
  };
  const words = "Wim milli W mmm ill Willem i mill Wow minimal WWW li".split(" ");
  const text = Array.from({ length: 300 }, (_, i) => words[(i * 7) % words.length]).join(" ");
  const texts = [text, `${text}\n\n${text.slice(0, 200)}\n  \n${text.slice(50, 120)}`];
  for (const m of [measure, kerned])
    for (const t of texts)
      for (const width of [1, 40, 61, 99.5, 150, 333, 980])
        assert.equal(wrapText(t, m, width), greedyReference(t, m, width), `width ${width}`);
});

test("wrap cache: same text, font and width wrap once; a new font or width wraps again", () => {
  const calls = [];
  const measurer = {
    measure(text, font) {
      calls.push(font);
      return text.length * (font === "big" ? 20 : 10);
    },
  };
  const wraps = createWrapCache(measurer);
  const text = "aaa bbb ccc ddd";
  const cases = [
    ["small", 70, "aaa bbb\nccc ddd", true],
    ["small", 70, "aaa bbb\nccc ddd", false],
    ["big", 70, "aaa\nbbb\nccc\nddd", true],
    ["big", 150, "aaa bbb\nccc ddd", true],
    ["small", 70, "aaa bbb\nccc ddd", true],
  ];
  for (const [font, width, expected, measured] of cases) {
    calls.length = 0;
    assert.equal(wraps.wrap(text, font, width), expected, `${font} ${width}`);
    assert.equal(calls.length > 0, measured, `${font} ${width} measured`);
    assert.ok(calls.every((f) => f === font));
  }
});

test("one measuring canvas, font set only when it changes", () => {
  let created = 0;
  let fontSets = 0;
  const context = {
    set font(v) {
      fontSets += 1;
      this._font = v;
    },
    measureText: (t) => ({ width: t.length * 2 }),
  };
  const m = createMeasurer(() => {
    created += 1;
    return { getContext: () => context };
  });
  assert.equal(m.measure("abc", "800 40px x"), 6);
  assert.equal(m.measure("abcd", "800 40px x"), 8);
  m.measure("abcd", "800 30px x");
  assert.equal(created, 1);
  assert.equal(fontSets, 2);
});

test("scroll extent, speed and estimate", () => {
  // The Prompt view scrolls until its last line stands on the reading line.
  assert.equal(maxOffset("prompt", 500, 200, 60), 440);
  assert.equal(maxOffset("prompt", 500, 900, 60), 440, "whatever the visible height");
  assert.equal(maxOffset("notes", 500, 200, 60), 300);
  assert.equal(maxOffset("prompt", 60, 400, 60), 0);
  assert.equal(maxOffset("prompt", 500, 200), 500, "line unknown");
  assert.equal(scrollSpeed(600, 24), 25);
  assert.equal(scrollSpeed(600, 0), 0);
  // The estimate is the page's time: its words at the pace, unrounded, at least 10 s for a
  // page with words and 2.2 s for one without.
  const cases = [
    [`${"w ".repeat(58)}`, 145, 24],
    [`${"w ".repeat(58)}`, 116, 30],
    ["a few words", 145, 10],
    ["", 145, 2.2],
  ];
  for (const [text, wpm, seconds] of cases) {
    const state = stage(text);
    state.wpm = wpm;
    assert.ok(Math.abs(scrollTimeEstimate(state) - seconds) < 1e-9, `${wpm}: ${text}`);
  }
  assert.equal(offsetTransform(12.6, false), "translateY(-13px)");
  assert.equal(offsetTransform(0.2, true), "translateY(0px) scaleX(-1)");
});

test("a fitting prompt stays still and finishes after its hold time, then advances", async () => {
  const state = stage(`${"w ".repeat(5)}\n\nsecond`);
  const calls = io(state);
  startAutoScroll(state, calls);
  autoScrollTick(state, 1000, calls);
  autoScrollTick(state, 1000 + 9999, calls); // 5 words → 10 s hold
  assert.equal(state.pageIndex, 0);
  assert.equal(state.promptOffset, 0);
  autoScrollTick(state, 1000 + 10000, calls);
  assert.equal(state.autoAdvancing, true);
  autoScrollTick(state, 1000 + 10016, calls); // skipped while in flight
  await settle();
  assert.equal(state.pageIndex, 1);
  assert.equal(state.autoAdvancing, false);
  assert.deepEqual(
    calls.log.filter((l) => l[0] === "send"),
    [["send", "NEXT"]],
  );
  assert.deepEqual(
    calls.log.find((l) => l[0] === "slide"),
    ["slide", "Next slide", 0, 1],
  );
  assert.equal(state.autoPageStartedAt, 0);
});

test("hold time is at least 2.2 s for an empty page", () => {
  const state = stage("a\n\nb");
  setDeckSlideCount(state, 3);
  state.pageIndex = 2; // empty, last page
  const calls = io(state);
  startAutoScroll(state, calls);
  autoScrollTick(state, 500, calls);
  autoScrollTick(state, 500 + 2199, calls);
  assert.equal(state.auto, true);
  autoScrollTick(state, 500 + 2200, calls);
  assert.equal(state.auto, false, "the last page stops auto-scroll");
});

// A page of 58 words at 145 WPM has 24 s, however it is laid out: small text (few lines),
// large text or a narrow window (many lines), a tall or a short prompt.
test("a long prompt passes the reading line at the pace, whatever its layout", () => {
  const layouts = [
    { text: 300, visible: 600, line: 50 },
    { text: 600, visible: 200, line: 50 },
    { text: 1200, visible: 200, line: 100 },
    { text: 2400, visible: 900, line: 60 },
  ];
  for (const layout of layouts) {
    const state = stage(`${"w ".repeat(58)}

next`);
    state.autoAdvance = false;
    const calls = io(state, layout);
    const maximum = layout.text - layout.line;
    startAutoScroll(state, calls);
    // Frames of 16 ms: the text height passes the reading line in the page's 24 s.
    let t = 100;
    autoScrollTick(state, t, calls);
    for (; t <= 100 + 12000; t += 16) autoScrollTick(state, t, calls);
    const half = ((t - 16 - 100) / 24000) * layout.text;
    assert.ok(Math.abs(state.promptOffset - half) < 1e-6, `${JSON.stringify(layout)} half way`);
    // The last line reaches the reading line at (text - line) / text of the time ...
    const reached = 100 + (maximum / layout.text) * 24000;
    for (; t < reached - 20; t += 16) autoScrollTick(state, t, calls);
    assert.ok(state.promptOffset < maximum, `${JSON.stringify(layout)} not at the end yet`);
    for (; t < reached + 20; t += 16) autoScrollTick(state, t, calls);
    assert.equal(state.promptOffset, maximum);
    // ... and stays there for its own share: the page ends at 24 s, not before.
    for (; t < 100 + 24000 - 20; t += 16) autoScrollTick(state, t, calls);
    assert.equal(state.auto, true, `${JSON.stringify(layout)} still on its page`);
    for (; t < 100 + 24000 + 40; t += 16) autoScrollTick(state, t, calls);
    assert.equal(state.auto, false, `${JSON.stringify(layout)} ended at its time`);
    assert.equal(state.pageIndex, 0, "auto-advance off stops at the end of the page");
  }
});

test("the page waits for its voice-over to end, scrolling or fitting", async () => {
  for (const layout of [
    { text: 600, visible: 200, line: 50 },
    { text: 50, visible: 200, line: 50 },
  ]) {
    const state = stage(`${"w ".repeat(58)}

next`);
    const calls = io(state, layout);
    let speaking = true;
    calls.speaking = () => speaking;
    startAutoScroll(state, calls);
    autoScrollTick(state, 100, calls);
    for (let t = 116; t <= 100 + 40000; t += 16) autoScrollTick(state, t, calls);
    assert.equal(state.autoAdvancing, false, `${layout.text}: still speaking`);
    assert.equal(state.pageIndex, 0);
    assert.equal(state.promptOffset, Math.max(0, layout.text - layout.line));
    speaking = false;
    autoScrollTick(state, 100 + 40016, calls);
    assert.equal(state.autoAdvancing, true, `${layout.text}: turns when the voice ends`);
    await settle();
    assert.equal(state.pageIndex, 1);
  }
});

test("a held prompt neither scrolls nor uses up its page's hold time", () => {
  // A long page: the offset stays while held and moves on from there when released.
  const long = stage(`${"w ".repeat(58)}\n\nnext`);
  const longIo = io(long, { text: 600, visible: 200 });
  let held = false;
  longIo.held = () => held;
  startAutoScroll(long, longIo);
  autoScrollTick(long, 100, longIo);
  autoScrollTick(long, 1100, longIo);
  const before = long.promptOffset;
  held = true;
  autoScrollTick(long, 5100, longIo);
  assert.equal(long.promptOffset, before);
  held = false;
  autoScrollTick(long, 6100, longIo);
  assert.ok(Math.abs(long.promptOffset - 2 * before) < 1e-9);

  // A fitting page: time spent held does not count towards its hold time.
  const short = stage(`${"w ".repeat(5)}\n\nsecond`);
  const shortIo = io(short);
  shortIo.held = () => held;
  startAutoScroll(short, shortIo);
  autoScrollTick(short, 1000, shortIo);
  held = true;
  autoScrollTick(short, 9000, shortIo);
  held = false;
  autoScrollTick(short, 1000 + 9999 + 8000, shortIo);
  assert.equal(short.autoAdvancing, false, "finished early");
  autoScrollTick(short, 1000 + 10000 + 8000, shortIo);
  assert.equal(short.autoAdvancing, true);
});

test("a hand nudge stays within the prompt's extent", () => {
  const state = stage();
  for (const [from, delta, maximum, expected] of [
    [0, 40, 300, 40],
    [20, -40, 300, 0],
    [280, 40, 300, 300],
    [100, 0, 300, 100],
    [50, 10, 0, 0],
  ]) {
    state.promptOffset = from;
    assert.equal(nudgeOffset(state, delta, maximum), expected, `${from}${delta}/${maximum}`);
    assert.equal(state.promptOffset, expected);
  }
});

test("speech gate holds the prompt at the top", () => {
  const state = stage();
  const calls = io(state, { text: 900, visible: 200 });
  let asked = 0;
  calls.speechGateBlocks = () => true;
  calls.holdForSpeech = () => (asked += 1);
  startAutoScroll(state, calls);
  state.promptOffset = 30;
  autoScrollTick(state, 10, calls);
  autoScrollTick(state, 5000, calls);
  assert.equal(state.promptOffset, 0);
  assert.equal(asked, 2);
});

test("go: clamps, sends nothing on the last page, failure keeps the page and resets the redraw mark", async () => {
  const state = stage();
  const calls = io(state);
  state.pageIndex = 2;
  assert.equal(await goToPage(state, 1, calls), false);
  assert.equal(calls.log.length, 0);

  const failing = io(state, { sendOk: false });
  state.pageIndex = 1;
  state.auto = true;
  state.lastRenderedPageIndex = 1;
  assert.equal(await goToPage(state, -1, failing), false);
  assert.equal(state.pageIndex, 1);
  assert.equal(state.lastRenderedPageIndex, -1);
  assert.equal(state.auto, false);
  assert.deepEqual(failing.log, [["send", "PREV"], ["render"]]);

  assert.equal(await goToPage(state, -5, calls), true);
  assert.equal(state.pageIndex, 0);
});

test("view mode: notes stops auto-scroll and resets the offset; same mode does nothing", () => {
  const state = stage();
  const calls = io(state);
  startAutoScroll(state, calls);
  state.promptOffset = 50;
  assert.equal(setViewMode(state, "notes", calls), true);
  assert.equal(state.auto, false);
  assert.equal(state.promptOffset, 0);
  assert.equal(setViewMode(state, "notes", calls), false);
  startAutoScroll(state, calls);
  assert.equal(state.promptViewMode, "prompt");
});

test("read-outs and strip", () => {
  const state = stage(`Title: Intro\nCue: smile\n${"w ".repeat(100)}\n\nshort`);
  setDeckSlideCount(state, 3);
  const r = readouts(state);
  assert.equal(r.pageMeter, "Page 1 / 3");
  assert.equal(r.wordMeter, "100 words");
  assert.equal(r.pageCount, "3 slides");
  assert.equal(r.progressPercent, 0);
  assert.equal(r.title, "Intro");
  assert.equal(r.cue, "smile");
  assert.equal(r.slideTime, "This slide ~0:41");
  assert.equal(r.deckTime, "Total ~0:51 \u2022 Remaining ~0:51");
  assert.equal(r.sidecarStep, "Step 1/3");
  assert.equal(r.sidecarCue, "smile");
  state.pageIndex = 2;
  const last = readouts(state);
  assert.equal(last.wordMeter, "No notes");
  assert.equal(last.progressPercent, 100);
  assert.equal(last.cue, "No cue loaded.");
  assert.equal(last.title, "Slide 3");
  const strip = slideStripEntries(state);
  assert.deepEqual(
    strip.map((e) => [e.number, e.title, e.excerpt.length, e.time, e.current]),
    [
      ["01", "Intro", 48, "~0:41", false],
      ["02", "Slide 2", 5, "~0:10", false],
      ["03", "Slide 3", "No prompt notes yet".length, "~0:00", true],
    ],
  );
  const single = stage("only");
  assert.equal(readouts(single).pageCount, "1 slide");
  assert.equal(readouts(single).progressPercent, 100);
});

test("record + scroll button texts", () => {
  const cases = [
    [false, false, "Record + Scroll", false],
    [true, false, "Start Auto Scroll", false],
    [true, true, "Recording + Scrolling", true],
  ];
  for (const [recording, auto, text, active] of cases)
    assert.deepEqual(recordScrollButton({ recording, auto }), { text, active });
});

test("read-aloud toggle messages", () => {
  const empty = stage("");
  assert.equal(readAloudToggle(empty, true).status, "Load a script before turning on read-aloud.");
  assert.equal(empty.readAloud, true);
  const state = stage();
  assert.deepEqual(readAloudToggle(state, false), {
    status: "Script read-aloud off.",
    stopVoiceOver: true,
    startVoiceOver: false,
  });
  state.auto = true;
  assert.deepEqual(readAloudToggle(state, true), {
    status: "Script read-aloud will start with Auto Scroll.",
    stopVoiceOver: false,
    startVoiceOver: true,
  });
});

test("workspace panels", () => {
  const cases = [
    ['{"left":true,"right":false}', { left: true, right: false }],
    ['{"right":true}', { left: false, right: true }],
    ["not json", { left: false, right: false }],
    [null, { left: false, right: false }],
    ["[true]", { left: false, right: false }],
  ];
  for (const [stored, expected] of cases) assert.deepEqual(readPanels(stored), expected);
  assert.equal(writePanels({ left: true, right: false }), '{"left":true,"right":false}');
  assert.deepEqual(panelToggle("left", false), { text: "Hide setup", arrow: "\u2039" });
  assert.deepEqual(panelToggle("left", true), { text: "Show setup", arrow: "\u203a" });
  assert.deepEqual(panelToggle("right", false), { text: "Hide details", arrow: "\u203a" });
  assert.deepEqual(panelToggle("right", true), { text: "Show details", arrow: "\u2039" });
});

test("floating prompt view: the page, mirroring and how far the stage has scrolled", () => {
  const base = { pages: ["one", "two"], pageIndex: 1, promptViewMode: "prompt", promptOffset: 0 };
  // maxOffset("prompt", text, visible, line) = text - line
  const cases = [
    [{}, { mirror: false, textHeight: 400, visibleHeight: 240 }, { progress: 0 }],
    [
      { promptOffset: 150 },
      { mirror: true, textHeight: 400, visibleHeight: 240, lineHeight: 100 },
      { progress: 0.5 },
    ],
    [
      { promptOffset: 100 },
      { mirror: false, textHeight: 500, visibleHeight: 240, lineHeight: 100 },
      { progress: 0.25 },
    ],
    [
      { promptOffset: 999 },
      { mirror: false, textHeight: 400, visibleHeight: 240 },
      { progress: 1 },
    ],
    [
      { promptOffset: 5 },
      { mirror: false, textHeight: 60, visibleHeight: 150, lineHeight: 60 },
      { progress: 0 },
    ],
    [
      { promptOffset: 150, promptViewMode: "notes" },
      { textHeight: 400, visibleHeight: 240 },
      { progress: 0 },
    ],
    [
      { pageIndex: 7 },
      { mirror: false, textHeight: 0, visibleHeight: 0 },
      { text: "", progress: 0 },
    ],
  ];
  for (const [state, layout, expected] of cases) {
    const view = floatingPromptView({ ...base, ...state }, layout);
    const want = { text: "two", mirror: Boolean(layout.mirror), ...expected };
    assert.deepEqual(view, want, JSON.stringify(state));
  }
});
