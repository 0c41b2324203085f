import { test } from "node:test";
import assert from "node:assert/strict";

import {
  createModelState,
  deckSeconds,
  editScriptText,
  formatDuration,
  loadNotes,
  loadScript,
  mapPagesToSlides,
  notesText,
  parseNotes,
  parseScript,
  remainingSeconds,
  remap,
  replaceScriptPages,
  scriptMirrorText,
  scriptLoadFailedMessage,
  notesLoadFailedMessage,
  secondsForText,
  setDeckSlideCount,
  slideSeconds,
  totalPages,
  wordCount,
  currentPageText,
} from "../../frontend/src/prompt/script-model.js";

const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");
const src = (n, extra = {}) =>
  Array.from({ length: n }, (_, i) => ({
    title: `T${i}`,
    cue: "",
    prompt: `p${i}`,
    notes: "",
    ...extra,
  }));

test("seven-line slide-section script gives two pages", () => {
  const text = [
    "SLIDE 1: Intro",
    "Hello",
    "",
    "World",
    "Cue: smile",
    "SLIDE 2 - Close",
    "Bye",
  ].join("\n");
  assert.deepEqual(parseScript(text), [
    { title: "Intro", cue: "smile", prompt: "Hello\n\nWorld", notes: "" },
    { title: "Close", cue: "", prompt: "Bye", notes: "" },
  ]);
});

test("slide-section details: CRLF, en dash, leading/trailing and repeated breaks, cue forms", () => {
  const text = [
    "ignored preamble",
    "slide 3 \u2013 Third",
    "",
    "",
    "  first  ",
    "",
    "",
    "",
    "second",
    "",
    "Speaker cue - look up",
    "Transition:fade",
    "",
    "SLIDE 4:",
    "still third",
    "",
  ].join("\r\n");
  assert.deepEqual(parseScript(text), [
    {
      title: "Third",
      cue: "look up fade",
      prompt: "first\n\nsecond\n\nSLIDE 4:\nstill third",
      notes: "",
    },
  ]);
});

test("headerless blocks: title and notes lines, default title for later blocks", () => {
  const text = "Title: Intro\nWelcome\nNotes: breathe\n\nThanks";
  assert.deepEqual(parseScript(text), [
    { title: "Intro", cue: "", prompt: "Welcome", notes: "breathe" },
    { title: "Slide 2", cue: "", prompt: "Thanks", notes: "" },
  ]);
});

test("block form line kinds", () => {
  const cases = [
    ["Slide2: Title: Roadmap\nGo", { title: "Roadmap", prompt: "Go" }],
    ["slide title - Plan\nA\nB", { title: "Plan", prompt: "A\n\nB" }],
    ["Slide3 \u2013 Numbers\nx", { title: "Numbers", prompt: "x" }],
    ["Title: One\nTitle: Two", { title: "One", prompt: "Title: Two" }],
    ["cue: a\npresenter cue: b\nsay", { title: "Slide 1", cue: "a b", prompt: "say" }],
    [
      "speaker notes: n1\npresenter note - n2\nnote:n3",
      { title: "Slide 1", notes: "n1\n\nn2\n\nn3" },
    ],
  ];
  for (const [text, expected] of cases) {
    const [p] = parseScript(text);
    assert.deepEqual(p, { title: "", cue: "", prompt: "", notes: "", ...expected }, text);
  }
});

test("carriage-return line endings without headers stay one block", () => {
  const pages = parseScript("one\r\n\r\ntwo");
  assert.equal(pages.length, 1);
  assert.equal(pages[0].prompt, "one\n\ntwo");
});

test("empty script file gives one empty Slide 1 page; empty notes file gives no pages", () => {
  assert.deepEqual(parseScript(""), [{ title: "Slide 1", cue: "", prompt: "", notes: "" }]);
  assert.deepEqual(parseNotes(""), []);
  const state = createModelState();
  const result = loadNotes(state, "  \n\n \n", "notes.txt");
  assert.deepEqual(result, {
    ok: false,
    message: "That notes file did not contain any readable notes.",
  });
  assert.deepEqual(state.rawNotesPages, []);
});

test("parse notes uses notes, else prompt, and drops empty pages", () => {
  const pages = parseNotes("Notes: alpha\nspoken\n\n   \n\nbeta");
  assert.deepEqual(pages, [
    { title: "Slide 1", cue: "", prompt: "", notes: "alpha" },
    { title: "Slide 3", cue: "", prompt: "", notes: "beta" },
  ]);
});

test("notes written under slide headers lose their Notes label", () => {
  for (const [text, notes] of [
    ["SLIDE 1: Intro\nNotes: Open with a story", "Open with a story"],
    [
      "SLIDE 1: Intro\nSpeaker notes - Open with a story\nthen the chart",
      "Open with a story\nthen the chart",
    ],
    ["SLIDE 1: Intro\nPresenter note: a\n\nNote \u2013 b", "a\n\nb"],
    ["SLIDE 1: Intro\nNotes on the chart come later", "Notes on the chart come later"],
    ["SLIDE 1: Intro\nCue: smile\nNotes: wave", "wave"],
  ]) {
    assert.deepEqual(
      parseNotes(text).map((p) => p.notes),
      [notes],
      text,
    );
  }
});

test("7 pages on 3 slides group 0-1, 2-3, 4-6", () => {
  const mapped = mapPagesToSlides(src(7, { cue: "c" }), 3, "prompt");
  assert.deepEqual(
    mapped.map((p) => p.prompt),
    ["p0\n\np1", "p2\n\np3", "p4\n\np5\n\np6"],
  );
  assert.deepEqual(
    mapped.map((p) => p.title),
    ["T0", "T2", "T4"],
  );
  assert.deepEqual(
    mapped.map((p) => p.cue),
    ["c c", "c c", "c c c"],
  );
});

test("grouped title falls back when the first page only has its own default title", () => {
  const pages = [
    { title: "Slide 1", cue: "", prompt: "a", notes: "" },
    { title: "Slide 2", cue: "", prompt: "", notes: "n2" },
    { title: "Slide 3", cue: "", prompt: "c", notes: "" },
    { title: "Slide 4", cue: "", prompt: "d", notes: "" },
  ];
  const mapped = mapPagesToSlides(pages, 2, "notes");
  assert.deepEqual(mapped, [
    { title: "Slide 1", cue: "", prompt: "", notes: "a\n\nn2" },
    { title: "Slide 2", cue: "", prompt: "", notes: "c\n\nd" },
  ]);
});

test("2 script pages on a 5-slide deck give 5 pages, the extra ones empty and 0 seconds", () => {
  const state = createModelState();
  loadScript(state, "first words\n\nsecond words", "talk.txt");
  setDeckSlideCount(state, 5);
  assert.equal(totalPages(state), 5);
  assert.deepEqual(
    state.scriptPages.map((p) => p.title),
    ["Slide 1", "Slide 2", "Slide 3", "Slide 4", "Slide 5"],
  );
  assert.deepEqual(state.pages, ["first words", "second words", "", "", ""]);
  assert.deepEqual(
    [2, 3, 4].map((i) => slideSeconds(state, i)),
    [0, 0, 0],
  );
  assert.equal(deckSeconds(state), 20);
});

test("timing: 100 words at 145 wpm is 41 s, 5 words is 10 s, blank is 0", () => {
  const cases = [
    [words(100), 145, 41],
    [words(5), 145, 10],
    ["   \n ", 145, 0],
    [words(300), 90, 200],
    [words(3), 0, 180],
    [words(29), 116, 15], // 14.5 rounds half up
  ];
  for (const [text, wpm, seconds] of cases)
    assert.equal(secondsForText(text, wpm), seconds, `${wpm}`);
  assert.equal(wordCount("  a\tb\n\nc  "), 3);
  assert.equal(wordCount(""), 0);
});

test("duration format", () => {
  const cases = [
    [0, "0:00"],
    [125, "2:05"],
    [3700, "61:40"],
    [-4, "0:00"],
    [59.5, "1:00"],
    [9.4, "0:09"],
  ];
  for (const [s, text] of cases) assert.equal(formatDuration(s), text);
});

test("remaining seconds count from the current page", () => {
  const state = createModelState();
  loadScript(state, `${words(100)}\n\n${words(5)}\n\n${words(50)}`, "s.txt");
  assert.equal(deckSeconds(state), 41 + 10 + 21);
  state.pageIndex = 1;
  assert.equal(remainingSeconds(state), 31);
});

test("without a deck, 5 notes pages over 3 script pages map onto 3 pages", () => {
  const state = createModelState();
  loadScript(state, "a\n\nb\n\nc", "script.txt");
  const { ok, message } = loadNotes(state, "n1\n\nn2\n\nn3\n\nn4\n\nn5", "notes.txt");
  assert.equal(ok, true);
  assert.equal(message, "notes.txt loaded with 5 notes slides.");
  assert.equal(totalPages(state), 3);
  assert.deepEqual(
    state.scriptPages.map((p) => [p.prompt, p.notes]),
    [
      ["a", "n1"],
      ["b", "n2\n\nn3"],
      ["c", "n4\n\nn5"],
    ],
  );
});

test("notes only: titles come from notes pages and the prompt stays empty", () => {
  const state = createModelState();
  loadNotes(state, "Title: Hello\nNotes: wave\n\nsecond note", "n.txt");
  assert.deepEqual(state.scriptPages, [
    { title: "Hello", cue: "", prompt: "", notes: "wave" },
    { title: "Slide 2", cue: "", prompt: "", notes: "second note" },
  ]);
  assert.deepEqual(state.pages, ["", ""]);
});

test("load messages with and without a deck, and failures", () => {
  const state = createModelState();
  assert.equal(loadScript(state, "a\n\nb\n\nc", "talk.md"), "talk.md loaded with 3 script slides.");
  setDeckSlideCount(state, 2);
  assert.equal(
    loadScript(state, "a\n\nb\n\nc", "talk.md"),
    "talk.md loaded with 3 script slides mapped to 2 deck slides.",
  );
  assert.equal(
    loadNotes(state, "x\n\ny", "n.txt").message,
    "n.txt loaded with 2 notes slides mapped to 2 deck slides.",
  );
  assert.equal(scriptLoadFailedMessage(new Error("denied")), "Script load failed: denied");
  assert.equal(scriptLoadFailedMessage(""), "Script load failed: unknown error");
  assert.equal(notesLoadFailedMessage("gone"), "Notes load failed: gone");
});

test("loading one side keeps the other, and goes to page 1", () => {
  const state = createModelState();
  loadNotes(state, "n1\n\nn2", "n.txt");
  state.pageIndex = 1;
  loadScript(state, "p1\n\np2", "s.txt");
  assert.equal(state.pageIndex, 0);
  assert.deepEqual(
    state.scriptPages.map((p) => p.notes),
    ["n1", "n2"],
  );
  loadNotes(state, "m1", "m.txt");
  assert.deepEqual(state.pages, ["p1", "p2"]);
  assert.deepEqual(
    state.scriptPages.map((p) => p.notes),
    ["m1", ""],
  );
});

test("deck changes clamp the page and remap", () => {
  const state = createModelState();
  loadScript(state, "a\n\nb\n\nc\n\nd", "s.txt");
  setDeckSlideCount(state, 6);
  state.pageIndex = 5;
  setDeckSlideCount(state, 2);
  assert.equal(state.pageIndex, 1);
  assert.deepEqual(state.pages, ["a\n\nb", "c\n\nd"]);
  setDeckSlideCount(state, 0);
  assert.deepEqual(state.pages, ["a", "b", "c", "d"]);
});

test("remap without a raw script keeps the current pages", () => {
  const state = createModelState();
  state.scriptPages = [{ title: "Seg", cue: "c", prompt: "p", notes: "" }];
  remap(state);
  assert.deepEqual(state.pages, ["p"]);
  state.scriptPages = [];
  remap(state);
  assert.deepEqual(state.pages, []);
  assert.equal(totalPages(state), 1);
});

test("edited script text is re-parsed and the page clamped", () => {
  const state = createModelState();
  loadScript(state, "a\n\nb\n\nc", "s.txt");
  state.pageIndex = 2;
  editScriptText(state, "only one");
  assert.equal(state.pageIndex, 0);
  assert.deepEqual(state.pages, ["only one"]);
});

test("the script box's text parses back to the same script pages", () => {
  const cases = [
    {
      name: "slide sections with cues and paragraphs",
      text: "SLIDE 1: Intro\nCue: smile\nHello there.\n\nSecond paragraph.\n\nSLIDE 2: Numbers\nRevenue grew.\n",
    },
    {
      name: "blocks with a title, cue, lines and notes",
      text: "Title: Intro\nCue: smile\nHello\nBye\nNotes: breathe\n\nplain block\n\nSlide 3: Close\nthanks",
    },
    { name: "plain paragraphs", text: "one\n\ntwo\n\nthree" },
  ];
  for (const { name, text } of cases) {
    for (const deck of [0, 2]) {
      const state = createModelState();
      setDeckSlideCount(state, deck);
      loadScript(state, text, "s.txt");
      const before = structuredClone({ raw: state.rawScriptPages, pages: state.scriptPages });
      editScriptText(state, scriptMirrorText(state));
      assert.deepEqual(
        { raw: state.rawScriptPages, pages: state.scriptPages },
        before,
        `${name}, deck of ${deck}`,
      );
    }
  }
  // The guided re-record's segments become the box's text as slide sections.
  const state = createModelState();
  loadScript(state, "a\n\nb", "s.txt");
  replaceScriptPages(state, [
    { title: "Open", cue: "click Start", prompt: "Welcome.\n\nLet us begin." },
    { title: "", cue: "", prompt: "Done." },
  ]);
  const pages = structuredClone(state.scriptPages);
  editScriptText(state, scriptMirrorText(state));
  assert.deepEqual(state.scriptPages, pages);
});

test("notes text of a page and the current page text", () => {
  const state = createModelState();
  loadScript(state, "Title: Intro\nCue: smile\nHello\n\nBye", "s.txt");
  loadNotes(state, "breathe", "n.txt");
  assert.equal(notesText(state, 0), "Intro\n\nCue: smile\n\nbreathe");
  assert.equal(notesText(state, 1), "No notes loaded.");
  assert.equal(currentPageText(state, "prompt"), "Hello");
  assert.equal(currentPageText(state, "notes"), "Intro\n\nCue: smile\n\nbreathe");
  state.pageIndex = 7;
  assert.equal(currentPageText(state, "prompt"), "");
});
