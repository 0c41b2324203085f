import { test } from "node:test";
import assert from "node:assert/strict";

import { createFollowController } from "../../frontend/src/prompt/voice-follow-logic.js";
import { LISTENING_TEXT, LOST_TEXT, WAITING_TEXT } from "../../frontend/src/prompt/voice-align.js";

const PAGES = [
  "Welcome to the quarterly review.\nSales rose in every region.",
  "Costs stayed flat while margins improved.",
  "Thank you for listening.",
];

// A backend that records the commands and a stage that turns pages as go(1) does: the
// page index moves, then the stage renders and tells the controller.
function fixture({ autoAdvance = true } = {}) {
  const stage = { page: 0, speaking: false, calls: [], slide: null };
  const io = {
    invoke: async (name, args) => stage.calls.push([name, args]),
    autoAdvance: () => autoAdvance,
    speaking: () => stage.speaking,
    turnPage: async () => {
      // The slide command to the presentation is under way while stage.slide is set.
      if (stage.slide) await stage.slide;
      stage.page += 1;
      await controller.pageChanged(PAGES, stage.page);
      return true;
    },
  };
  const controller = createFollowController(io);
  const hear = (text, final = true) =>
    controller.onWords({
      words: text.split(" ").map((word, i) => ({ word, startMs: i * 400, endMs: i * 400 + 300 })),
      final,
      audioMs: 0,
    });
  return { stage, controller, hear };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("follow: the backend hears the shown page's and the next page's words", async () => {
  const { stage, controller, hear } = fixture();
  await controller.start(PAGES, 0);
  assert.deepEqual(stage.calls.at(-1), [
    "voice_follow_start",
    {
      words:
        "welcome to the quarterly review sales rose in every region costs stayed flat while margins improved".split(
          " ",
        ),
    },
  ]);
  hear("welcome to the quarterly review sales rose in every region");
  await settle();
  assert.equal(stage.page, 1, "the last word of the page turns it");
  assert.deepEqual(
    stage.calls.at(-1)[1].words,
    "costs stayed flat while margins improved thank you for listening".split(" "),
  );
  await controller.stop();
  assert.deepEqual(stage.calls.at(-1), ["voice_follow_stop", {}]);
  assert.equal(hear("costs stayed"), false, "nothing is followed once stopped");
});

test("follow: the page turns once, whether its end is heard or the next page's start", async () => {
  const cases = [
    { name: "the last word heard", utterances: ["sales rose in every region"], pages: 1 },
    {
      name: "the last words missed, the next page's first words heard",
      utterances: ["sales rose in every", "costs stayed flat while"],
      pages: 1,
    },
    {
      name: "the end heard again in a revised hypothesis",
      utterances: ["sales rose in every region", "region"],
      pages: 1,
      partial: true,
    },
    { name: "the middle of the page", utterances: ["sales rose in"], pages: 0 },
  ];
  for (const c of cases) {
    const { stage, controller, hear } = fixture();
    await controller.start(PAGES, 0);
    hear("welcome to the quarterly review");
    for (const u of c.utterances) {
      hear(u, !c.partial);
      await settle();
    }
    assert.equal(stage.page, c.pages, c.name);
  }
});

test("follow: words heard while the slide is turning do not turn it again", async () => {
  const { stage, controller, hear } = fixture();
  let done;
  stage.slide = new Promise((resolve) => (done = resolve));
  await controller.start(PAGES, 0);
  hear("welcome to the quarterly review sales rose in every region");
  hear("costs stayed flat", false);
  hear("costs stayed flat while", false);
  done();
  await settle();
  await settle();
  assert.equal(stage.page, 1);
});

test("follow: with auto-advance off the page waits and the prompt holds its last line", async () => {
  const { stage, controller, hear } = fixture({ autoAdvance: false });
  await controller.start(PAGES, 0);
  const wrapped = "Welcome to the\nquarterly review.\nSales rose in every\nregion.";
  assert.equal(controller.line(wrapped), null, "the page's start before a word is read");
  hear("welcome to the quarterly");
  assert.equal(controller.line(wrapped), 1);
  hear("review sales rose in every region costs stayed");
  await settle();
  assert.equal(stage.page, 0);
  assert.equal(controller.line(wrapped), 3);
});

test("follow: the app's own read-aloud voice is not followed", async () => {
  const { stage, controller, hear } = fixture();
  await controller.start(PAGES, 0);
  hear("welcome to the");
  stage.speaking = true;
  assert.equal(hear("quarterly review sales rose", false), false);
  assert.equal(controller.tick(0), "Paused while the script is read aloud");
  stage.speaking = false;
  // The utterance heard while the voice played does not count; the presenter's next does.
  assert.equal(hear("quarterly review"), true);
  assert.equal(controller.line("Welcome to the\nquarterly review."), 1);
});

test("follow: status from the listening state and the words placed", async () => {
  const { controller, hear } = fixture();
  await controller.start(PAGES, 0);
  controller.onState({ listening: true, silenceMs: 0 });
  assert.equal(controller.tick(0), LISTENING_TEXT);
  controller.onState({ listening: true, silenceMs: 3200 });
  assert.equal(controller.tick(3200), WAITING_TEXT);
  controller.onState({ listening: true, silenceMs: 0 });
  for (let t = 3400; t <= 12000; t += 200) {
    hear("banana", false);
    controller.tick(t);
  }
  assert.equal(controller.tick(12200), LOST_TEXT);
  assert.equal(controller.lost, true);
  hear("welcome to the quarterly");
  assert.equal(controller.tick(12400), LISTENING_TEXT);
  assert.equal(controller.lost, false);
  // The recogniser stopped: its reason is shown until it listens again.
  controller.onState({ listening: false, error: "The speech model is missing." });
  assert.equal(controller.tick(12600), "Not listening: The speech model is missing.");
  controller.onState({ listening: true, silenceMs: 0 });
  assert.equal(controller.tick(12800), LISTENING_TEXT);
});
