// The read-aloud player: one request per page, text, rate and voice; the next page
// prefetched; late answers dropped; the gate holding the prompt until a studio voice
// plays; the browser's speech when the native voice fails.
import test from "node:test";
import assert from "node:assert/strict";
import {
  BROWSER_FALLBACK,
  PREPARING_NEURAL,
  browserRate,
  createReadAloudPlayer,
  normalizeVoice,
  sentRate,
  speechKey,
  voiceOptions,
  voiceSetStatus,
} from "../../frontend/src/prompt/read-aloud-logic.js";

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// A page with three prompt pages and a fake bridge whose answers the test releases.
function harness({ voice = "openai:coral", bridge = true, playFails = false } = {}) {
  const state = {
    pages: ["First page.", "Second page.", "  "],
    pageIndex: 0,
    wpm: 145,
    auto: true,
    readAloud: true,
    readAloudVoice: voice,
    recording: false,
    promptOffset: 40,
    autoPageStartedAt: 9,
    lastAutoTick: 9,
  };
  const calls = [];
  const answers = [];
  const log = { statuses: [], played: [], released: [], spoken: [], cancels: 0 };
  let url = 0;
  const player = createReadAloudPlayer({
    state,
    invoke: bridge
      ? (name, args) => {
          calls.push({ name, args });
          const d = deferred();
          answers.push(d);
          return d.promise;
        }
      : null,
    prepareAudio: (data, mimeType) => ({ url: `blob:${++url}`, mimeType, preload: {} }),
    releaseAudio: (entry) => log.released.push(entry.url),
    play: async (u) => {
      if (playFails) throw new Error("decode");
      log.played.push(u);
    },
    pauseAudio: () => {},
    speech: { cancel: () => log.cancels++ },
    speak: (text, rate, v, handlers) => {
      log.spoken.push({ text, rate, voice: v });
      setTimeout(handlers.onend, 0);
      return true;
    },
    setStatus: (t) => log.statuses.push(t),
    wait: async () => {},
    texts: { generating: "Generating local espeak-ng narration..." },
  });
  const answer = (i, result) => answers[i].resolve(result);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { state, player, calls, answer, log, settle };
}

const audio = (message = "Using studio voice coral.") => ({
  mimeType: "audio/mpeg",
  data: [1, 2, 3],
  message,
});

test("voice menu, rates and keys", () => {
  const values = voiceOptions().map((o) => o.value);
  assert.equal(values.length, 12);
  assert.deepEqual(values.slice(-2), ["apple:Samantha", "apple:"]);
  assert.equal(normalizeVoice("openai:nova"), "openai:nova");
  for (const bad of ["openai:Nova", "openai:echo", "", null, "apple:Alex"])
    assert.equal(normalizeVoice(bad), "openai:coral", String(bad));
  const linux = voiceOptions({ namedVoiceLabel: "Local espeak-ng English" });
  assert.equal(
    voiceSetStatus("apple:Samantha", linux),
    "Read-aloud voice set to Local espeak-ng English.",
  );
  assert.equal(voiceSetStatus("openai:ash"), "Read-aloud voice set to Ash.");
  assert.equal(voiceSetStatus(""), "Read-aloud voice set to system default.");
  // The rule: 90 % of the reading pace, rounded, within 115–165 words per minute.
  for (const [wpm, rate] of [
    [145, 131], // 130.5 rounds up
    [90, 115], // 81 is under the floor
    [128, 115], // 115.2
    [170, 153],
    [183, 165], // 164.7
    [220, 165], // 198 is over the ceiling
  ])
    assert.equal(sentRate(wpm), rate, `wpm ${wpm}`);
  // The browser speaks a sent rate relative to the default pace of 145 words per
  // minute (145 speaks at its normal rate 1), within 0.72–1.14.
  for (const [rate, expected] of [
    [145, 1],
    [116, 0.8],
    [159.5, 1.1],
    [131, 0.9034483], // 131 / 145, worked out by hand to seven places
    [104.4, 0.72], // at the floor
    [100, 0.72], // 0.69 is under it
    [165.3, 1.14], // at the ceiling
    [170, 1.14], // 1.17 is over it
  ])
    assert.ok(Math.abs(browserRate(rate) - expected) < 5e-8, `rate ${rate}: ${browserRate(rate)}`);
  assert.equal(
    speechKey(1, "a", 131, "openai:ash"),
    '{"pageIndex":1,"text":"a","rate":131,"voice":"openai:ash"}',
  );
});

test("the studio voice holds the prompt until it plays, then prefetches the next page", async () => {
  const h = harness();
  assert.equal(h.player.speechGateBlocks(), true);
  const playing = h.player.playCurrentPage();
  assert.equal(h.state.promptOffset, 0, "the gate puts the page back at its top");
  assert.deepEqual(h.log.statuses, [PREPARING_NEURAL]);
  assert.deepEqual(h.calls, [
    {
      name: "synthesize_script_speech",
      args: { text: "First page.", rate: 131, voice: "openai:coral" },
    },
  ]);
  // While the request runs, the held loop does not ask again.
  h.player.holdForSpeech();
  assert.equal(h.calls.length, 1);
  assert.equal(h.player.speechGateBlocks(), true);
  h.answer(0, audio());
  await playing;
  assert.deepEqual(h.log.played, ["blob:1"]);
  assert.equal(h.player.speechGateBlocks(), false);
  assert.equal(h.log.statuses.at(-1), "Using studio voice coral.");
  // The next page is asked for once, and turning to it plays the prepared audio.
  assert.equal(h.calls.length, 2);
  assert.equal(h.calls[1].args.text, "Second page.");
  h.answer(1, audio());
  await h.settle();
  h.state.pageIndex = 1;
  assert.equal(h.player.speechGateBlocks(), true);
  await h.player.playCurrentPage();
  assert.equal(h.calls.length, 2, "no second request for a prepared page");
  assert.deepEqual(h.log.played, ["blob:1", "blob:2"]);
  // No text on the last page: nothing is prefetched for it.
  assert.equal(h.calls.length, 2);
});

test("late and stale answers are not played", async () => {
  const h = harness();
  const first = h.player.playCurrentPage();
  h.player.stop(); // a new sequence, everything prepared dropped
  h.answer(0, audio());
  await first;
  assert.deepEqual(h.log.played, []);
  assert.deepEqual(h.log.released, ["blob:1"]);

  // The voice changes while page 0 is asked for: that answer is dropped, the new voice's
  // request is made anew, and only its audio plays.
  const h2 = harness();
  const a = h2.player.playCurrentPage();
  h2.state.readAloudVoice = "openai:nova";
  const b = h2.player.playCurrentPage();
  assert.equal(h2.calls.length, 2);
  assert.equal(h2.calls[1].args.voice, "openai:nova");
  h2.answer(0, audio());
  h2.answer(1, audio("Using studio voice nova."));
  await Promise.all([a, b]);
  assert.deepEqual(h2.log.played, ["blob:2"]);
  assert.deepEqual(h2.log.released, ["blob:1"]);
});

test("failures fall back to the browser's speech and release the gate", async () => {
  for (const [answer, status] of [
    [
      () => ({ data: [] }),
      "Native read-aloud failed: LumiVane could not generate script narration.",
    ],
    [
      () => Promise.reject("espeak-ng text-to-speech failed: no voice"),
      "Native read-aloud failed: espeak-ng text-to-speech failed: no voice",
    ],
  ]) {
    const h = harness();
    const playing = h.player.playCurrentPage();
    h.answer(0, answer());
    await playing;
    await h.settle();
    assert.ok(h.log.statuses.includes(status), h.log.statuses.join(" | "));
    // The page's 145 words per minute are sent as 131, which the browser speaks at
    // 131 / 145 of its normal rate.
    assert.deepEqual(
      h.log.spoken.map(({ text, voice }) => ({ text, voice })),
      [{ text: "First page.", voice: "openai:coral" }],
    );
    assert.ok(Math.abs(h.log.spoken[0].rate - 0.9034483) < 5e-8, String(h.log.spoken[0].rate));
    assert.equal(h.log.statuses.at(-1), "Script read-aloud finished.");
    assert.equal(h.player.speechGateBlocks(), false);
  }
  const broken = harness({ playFails: true });
  const p = broken.player.playCurrentPage();
  broken.answer(0, audio());
  await p;
  assert.equal(broken.log.spoken.length, 1, "an audio element that cannot play falls back");

  const browser = harness({ bridge: false });
  await browser.player.playCurrentPage();
  await browser.settle();
  assert.deepEqual(browser.log.statuses, [BROWSER_FALLBACK, "Script read-aloud finished."]);
});

test("system voices do not hold the prompt and are not prefetched", async () => {
  const h = harness({ voice: "apple:" });
  assert.equal(h.player.speechGateBlocks(), false);
  const playing = h.player.playCurrentPage();
  assert.deepEqual(h.log.statuses, ["Generating local espeak-ng narration..."]);
  h.answer(0, { mimeType: "audio/wav", data: [1], message: "" });
  await playing;
  assert.equal(h.calls.length, 1);
  assert.equal(h.log.statuses.at(-1), "Reading script aloud.");
});

test("stopping keeps prepared pages only when asked", async () => {
  const h = harness();
  const p = h.player.prepare(1);
  h.answer(0, audio());
  await p;
  h.player.stop({ keepPrepared: true });
  assert.equal(h.player.cachedKeys().length, 1);
  const before = h.player.sequence;
  h.player.stop();
  assert.equal(h.player.sequence, before + 1);
  assert.deepEqual(h.player.cachedKeys(), []);
  assert.deepEqual(h.log.released, ["blob:1"]);
  assert.equal(h.player.gate, null);
});

test("the page's voice counts as playing from its request until its audio ends", async () => {
  for (const voice of ["openai:coral", "apple:"]) {
    const { state, player, answer, log, settle } = harness({ voice });
    assert.equal(player.speechPlaying(), false, `${voice}: nothing asked yet`);
    player.playCurrentPage();
    assert.equal(player.speechPlaying(), true, `${voice}: while it is prepared`);
    answer(0, audio());
    await settle();
    assert.deepEqual(log.played, ["blob:1"]);
    assert.equal(player.speechPlaying(), true, `${voice}: while it plays`);
    player.audioEnded("blob:9");
    assert.equal(player.speechPlaying(), true, `${voice}: another audio's end`);
    state.pageIndex = 1;
    assert.equal(player.speechPlaying(), false, `${voice}: not the current page's voice`);
    state.pageIndex = 0;
    player.audioEnded("blob:1");
    assert.equal(player.speechPlaying(), false, `${voice}: after it ended`);
    // Stopping ends it too.
    player.playCurrentPage();
    assert.equal(player.speechPlaying(), true);
    player.stop();
    assert.equal(player.speechPlaying(), false, `${voice}: stopped`);
  }
});
