import { test } from "node:test";
import assert from "node:assert/strict";

import {
  LISTENING_TEXT,
  LOST_TEXT,
  WAITING_TEXT,
  createAligner,
  createFollowStatus,
  listenWords,
  normalizeWord,
  scriptWords,
  tokenLine,
} from "../../frontend/src/prompt/voice-align.js";

const PAGES = [
  "Good morning, everyone. Today we look at the harbour project and its budget. " +
    "The old pier was closed last winter after the storm. " +
    "Engineers found cracks in every concrete pillar. " +
    "We plan to rebuild it with timber and steel before summer.",
  "The second part is about the ferry timetable. " +
    "Boats will leave every twenty minutes from the new terminal. " +
    "Tickets can be bought on the phone or at the gate.",
  "Finally, questions and next steps.",
];

// The script words' position just after the page's `n`-th token (1-based count).
function after(words, page, token) {
  return words.findIndex((w) => w.page === page && w.index === token - 1) + 1;
}

// Feeds an utterance as the recogniser does: a hypothesis growing by one word at a time
// (each one revising the last), then the final one.
function say(aligner, text, { partials = true } = {}) {
  const heard = text.split(/\s+/).filter(Boolean);
  const moves = [];
  if (partials)
    for (let n = 1; n < heard.length; n += 1)
      moves.push(aligner.update({ words: heard.slice(0, n).map((word) => ({ word })) }));
  moves.push(aligner.update({ words: heard.map((word) => ({ word })), final: true }));
  return moves;
}

function tokenOf(words, position) {
  const w = words[position - 1];
  return w ? `${w.page}:${w.index}:${w.word}` : "start";
}

const CASES = [
  {
    name: "reading in order follows word by word",
    utterances: ["good morning everyone today we look at the harbour project"],
    expect: [0, 10],
  },
  {
    name: "a skipped sentence: three words in a row further on move the place there",
    utterances: [
      "good morning everyone today we look at the harbour project and its budget",
      "engineers found cracks in every concrete pillar",
    ],
    expect: [0, 30],
  },
  {
    name: "a repeated phrase does not move the place back or on",
    utterances: [
      "the old pier was closed last winter",
      "the old pier was closed last winter",
      "after the storm",
    ],
    start: [0, 13],
    expect: [0, 23],
  },
  {
    name: "an ad-lib of words not in the script leaves the place",
    utterances: ["good morning everyone", "let me tell you a funny story about my dog"],
    expect: [0, 3],
  },
  {
    name: "an ad-lib made of script words heard out of order leaves the place",
    utterances: ["good morning everyone", "summer pier budget timber boats ferry"],
    expect: [0, 3],
  },
  {
    name: "misrecognised words inside a run are stepped over",
    utterances: [
      "good morning everyone today we look at the harbour project",
      "and its pudding the old pier",
    ],
    expect: [0, 16],
  },
  {
    name: "common words alone never jump ahead",
    utterances: ["good morning everyone", "the and it with the to and"],
    expect: [0, 3],
  },
  {
    name: "common words in a row that the script has further on do not jump there",
    utterances: ["good morning everyone", "or at the"],
    expect: [0, 3],
  },
  {
    name: "two words in a row far ahead are not enough to jump",
    utterances: ["good morning everyone", "timber and"],
    expect: [0, 3],
  },
  {
    name: "the last word of the page is placed and the next page follows",
    utterances: [
      "we plan to rebuild it with timber and steel before summer",
      "the second part is about",
    ],
    start: [0, 30],
    expect: [1, 5],
  },
  {
    name: "a page's last words skipped: the next page's first words take the place on",
    utterances: ["we plan to rebuild it with", "the second part is about the ferry"],
    start: [0, 30],
    expect: [1, 7],
  },
  {
    name: "a word of the page after next is out of reach",
    utterances: ["finally questions and next steps"],
    expect: [0, 0],
  },
];

test("aligner: a table of what presenters do", async (t) => {
  const words = scriptWords(PAGES);
  for (const c of CASES) {
    await t.test(c.name, () => {
      const aligner = createAligner(words);
      if (c.start) {
        const [page, token] = c.start;
        aligner.moveToPage(page);
        say(aligner, PAGES[page].split(/\s+/).slice(0, token).join(" "), { partials: false });
        assert.equal(aligner.position, after(words, page, token), "fixture start");
      }
      for (const u of c.utterances) say(aligner, u);
      const [page, token] = c.expect;
      const want =
        token === 0 ? words.findIndex((w) => w.page === page) : after(words, page, token);
      assert.equal(tokenOf(words, aligner.position), tokenOf(words, want));
    });
  }
});

test("aligner: the place never moves back", () => {
  const words = scriptWords(PAGES);
  const aligner = createAligner(words);
  say(aligner, "good morning everyone today we look at the harbour project");
  const reached = aligner.position;
  for (const back of ["good morning everyone", "today we look", "morning"]) {
    say(aligner, back);
    assert.equal(aligner.position, reached, back);
  }
});

test("aligner: a growing hypothesis revised on the way advances once", () => {
  const words = scriptWords(PAGES);
  const aligner = createAligner(words);
  const hyps = [
    ["good"],
    ["good", "morning"],
    ["good", "morning", "every"],
    ["good", "morning", "everyone"],
    ["good", "morning", "everyone", "today"],
    ["good", "morning", "everyone", "today", "we"],
  ];
  const positions = hyps.map((h) => (aligner.update({ words: h }), aligner.position));
  assert.deepEqual(positions, [1, 2, 2, 3, 4, 5]);
  // The same utterance, final: the words already placed are not counted again.
  aligner.update({ words: hyps.at(-1), final: true });
  assert.equal(aligner.position, 5);
  // The next utterance starts where this one left the place; the same words said again
  // are a repeat, not more reading.
  aligner.update({ words: ["good", "morning", "everyone", "today", "we"], final: true });
  assert.equal(aligner.position, 5);
  aligner.update({ words: ["look", "at", "the"], final: true });
  assert.equal(aligner.position, 8);
});

test("aligner: the page end, the page after it and a page turned by hand", () => {
  const words = scriptWords(PAGES);
  const aligner = createAligner(words);
  aligner.moveToPage(0);
  say(aligner, PAGES[0].replace(/[.,]/g, ""), { partials: false });
  assert.equal(aligner.atPageEnd(), true);
  assert.equal(aligner.current().page, 0);
  say(aligner, "the second part");
  assert.equal(aligner.atPageEnd(), false);
  assert.equal(aligner.page, 1);
  assert.equal(aligner.current().index, 2);
  // Turned back by hand: the place is at that page's start and reading goes on there.
  aligner.moveToPage(0);
  assert.equal(aligner.current(), null);
  say(aligner, "good morning");
  assert.equal(aligner.current().word, "morning");
});

test("words: normalised tokens with their page places, and the recogniser's list", () => {
  assert.deepEqual(
    ["Good", "morning,", "\u2014", "don\u2019t", "'quoted'", "2026."].map(normalizeWord),
    ["good", "morning", "", "don't", "quoted", "2026"],
  );
  const words = scriptWords(["One — two.", "Three", "Four five"]);
  assert.deepEqual(words, [
    { word: "one", page: 0, index: 0 },
    { word: "two", page: 0, index: 2 },
    { word: "three", page: 1, index: 0 },
    { word: "four", page: 2, index: 0 },
    { word: "five", page: 2, index: 1 },
  ]);
  assert.deepEqual(listenWords(words, 1), ["three", "four", "five"]);
  assert.deepEqual(listenWords(words, 2), ["four", "five"]);
});

test("tokenLine: the wrapped line that holds a token", () => {
  const wrapped = "alpha beta gamma\ndelta epsilon\n\nzeta";
  const cases = [
    [0, 0],
    [2, 0],
    [3, 1],
    [4, 1],
    [5, 3],
    [9, 3],
  ];
  for (const [index, line] of cases)
    assert.equal(tokenLine(wrapped, index), line, `token ${index}`);
});

test("follow status: listening, waiting in silence, lost without a placed word", () => {
  const cases = [
    {
      name: "speech that keeps being placed stays Listening",
      steps: [...Array(40)].map((_, i) => [i * 500, { listening: true, moved: i % 4 === 0 }]),
      want: LISTENING_TEXT,
    },
    {
      name: "three seconds of silence waits",
      steps: [
        [0, { listening: true, moved: true }],
        [2900, { listening: true, silenceMs: 2900 }],
        [3000, { listening: true, silenceMs: 3000 }],
      ],
      want: WAITING_TEXT,
    },
    {
      name: "just under three seconds of silence still listens",
      steps: [
        [0, { listening: true, moved: true }],
        [2999, { listening: true, silenceMs: 2999 }],
      ],
      want: LISTENING_TEXT,
    },
    {
      name: "eight seconds of speech with nothing placed is lost",
      steps: [...Array(17)].map((_, i) => [i * 500, { listening: true }]),
      want: LOST_TEXT,
    },
    {
      name: "silence does not count toward lost",
      steps: [
        [0, { listening: true, moved: true }],
        [4000, { listening: true }],
        [10000, { listening: true, silenceMs: 6000 }],
        [10500, { listening: true, silenceMs: 0 }],
      ],
      want: LISTENING_TEXT,
    },
    {
      name: "a placed word ends lost",
      steps: [
        ...[...Array(17)].map((_, i) => [i * 500, { listening: true }]),
        [8600, { listening: true, moved: true }],
      ],
      want: LISTENING_TEXT,
    },
    {
      name: "not listening says nothing",
      steps: [[0, { listening: false, silenceMs: 9000 }]],
      want: "",
    },
  ];
  for (const c of cases) {
    const status = createFollowStatus();
    let text;
    for (const [now, input] of c.steps) text = status.tick(now, input);
    assert.equal(text, c.want, c.name);
  }
});
