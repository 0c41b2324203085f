// Follow my voice in the real app: the microphone is Chromium's fake capture device
// playing a talk spoken by Festival's HTS voice (built here, sentence by sentence, so
// every word's time is known). The talk skips a sentence of the script, adds one that
// is not in it and pauses for five seconds. The prompt is sampled every 250 ms: the
// line on the reading line must be within one line of the word being spoken, the
// prompt must hold still through the pause and each slide must turn within a second
// of its page's last word. Run on a bare display, under openbox, and with every core
// busy.
import test from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { loadCores } from "./lib/cpu-load.mjs";
import { waitFor, removeTree } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";
import { SAMPLER, buildTalk, lineOf, spokenAt } from "./lib/spoken-talk.mjs";

// The script's pages, each a list of sentences.
const PAGES = [
  [
    "Good morning and welcome to our spring update.",
    "This year the garden club planted three hundred trees along the river.",
    "Volunteers worked every weekend from March until June.",
    "Next we opened a small market near the library.",
  ],
  [
    "The market sells fresh bread, honey and flowers.",
    "Local farmers bring vegetables every Saturday morning.",
    "Children can paint pictures in the corner tent.",
  ],
  [
    "Finally we need more helpers for the summer festival.",
    "Please write your name on the yellow sheet at the door.",
    "Thank you all for coming tonight.",
  ],
];

// What is said: [page, sentence] from the script, an added sentence, or a pause (ms).
const ADDED = "I almost forgot to tell you about the weather.";
const TALK = [
  [0, 0],
  [0, 1],
  // [0, 2] is skipped
  [0, 3],
  [1, 0],
  { added: ADDED },
  [1, 1],
  [1, 2],
  [2, 0],
  { pause: 5000 },
  [2, 1],
  [2, 2],
];
const SCRIPT = PAGES.map((p, i) => `SLIDE ${i + 1}: Part ${i + 1}\n${p.join(" ")}`).join("\n");

async function followTalk(t, { windowManager = null, busy = false } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "lumivane-follow-"));
  t.after(() => removeTree(dir));
  const talk = buildTalk(dir, { pages: PAGES, talk: TALK });
  t.diagnostic(`talk: ${(talk.end / 1000).toFixed(1)} s at ${talk.wpm.toFixed(0)} words a minute`);
  assert.ok(talk.wpm > 125 && talk.wpm < 155, `pace ${talk.wpm}`);

  const flags = [
    "--disable-gpu",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${talk.file}`,
  ].join(" ");
  const { page, app } = await launchDesktop(t, {
    env: { QTWEBENGINE_CHROMIUM_FLAGS: flags },
    ...(windowManager ? { windowManager } : {}),
  });
  await page.evaluate("document.getElementById('splash-enter')?.click()");
  await page.evaluate(`(() => {
    const area = document.getElementById("script-text");
    area.value = ${JSON.stringify(SCRIPT)};
    area.dispatchEvent(new Event("input"));
  })()`);
  await waitFor(() => page.evaluate("window.__lumivaneApp.state.pages.length === 3"), {
    what: "script loaded",
  });
  const wrapped = await page.evaluate("window.__lumivaneApp.actions.wrappedPages()");
  await page.evaluate(SAMPLER);
  const load = busy ? loadCores() : null;
  t.after(() => load?.stop());

  // The recogniser's model loads when following first starts (seconds, on a busy machine
  // tens of them), while the fake microphone would already be playing the talk: it is
  // started here first, fed silence until it listens, and the switch then finds it running.
  const warm = Date.now();
  await page.evaluate(`(async () => {
    const shell = window.__LUMIVANE__;
    const invoke = shell.core?.invoke ?? shell.invoke;
    const listen = shell.event?.listen ?? shell.listen;
    let ready = false;
    await listen("voice-follow-state", (e) => { if ((e?.payload ?? e)?.listening) ready = true; });
    await invoke("voice_follow_start", { words: ["welcome"] });
    for (let i = 0; !ready && i < 1800; i++) {
      await invoke("voice_follow_audio", { pcm: new Array(3200).fill(0) });
      await new Promise((r) => setTimeout(r, 100));
    }
    if (!ready) throw new Error("the recogniser did not start listening");
    window.__follow.heard = [];
    await listen("voice-follow-words", (e) => {
      const p = e?.payload ?? e;
      window.__follow.heard.push({ final: p.final, words: p.words.map((w) => w.word).join(" ") });
    });
  })()`);
  t.diagnostic(`recogniser ready after ${Date.now() - warm} ms`);

  await page.evaluate("document.getElementById('follow-voice').click()");
  await waitFor(() => page.evaluate("window.__follow.t0 > 0"), { what: "capture started" });
  // The talk, and 4.5 s of the silence after it (talk.end is where the silence begins).
  await waitFor(() => page.evaluate(`window.__follow.samples.at(-1)?.t > ${talk.end + 4500}`), {
    what: "talk played",
    timeout: talk.end + 60000,
    interval: 500,
  });
  const { samples, turns, heard } = await page.evaluate("window.__follow");
  await load?.stop();
  t.diagnostic(`app output: ${app.logs.join("").slice(-1500)}`);
  return { talk, wrapped, samples, turns, heard, page };
}

async function check(t, { talk, wrapped, samples, turns, heard }) {
  const first = talk.spoken[0].start;
  const last = talk.spoken.at(-1).end;
  t.diagnostic(`hypotheses heard: ${heard.length}; last: ${JSON.stringify(heard.at(-1) ?? null)}`);
  // Within one line of the word being spoken.
  let near = 0;
  let counted = 0;
  const misses = [];
  for (const s of samples) {
    if (s.t < first || s.t > last) continue;
    const w = spokenAt(talk.spoken, s.t);
    counted += 1;
    const shown = Math.round(s.offset / s.line);
    const want = lineOf(wrapped[w.page], w.index);
    if (s.page === w.page && Math.abs(shown - want) <= 1) near += 1;
    else if (misses.length < 12)
      misses.push(
        `${(s.t / 1000).toFixed(2)}s page ${s.page} line ${shown} (want ${w.page}:${want})`,
      );
  }
  const share = counted ? near / counted : 0;
  if (misses.length) t.diagnostic(`first misses: ${misses.join("; ")}`);

  await t.test("the prompt holds still through the pause", () => {
    // From a second after the pause began (the words before it are still being heard).
    const still = samples.filter((s) => s.t >= talk.pause.start + 1000 && s.t <= talk.pause.end);
    assert.ok(still.length >= 12, `samples in the pause: ${still.length}`);
    const moved = still.filter(
      (s) => s.page !== still[0].page || Math.abs(s.offset - still[0].offset) > 0.5,
    );
    assert.deepEqual(moved, [], "the prompt moved during the pause");
  });

  await t.test(
    `the reading line is within one line of the spoken word: ${(share * 100).toFixed(1)} % of ${counted} samples (goal 90 %)`,
    () => assert.ok(share >= 0.9),
  );

  const lateness = [0, 1].map((pageIndex) => {
    const lastWord = talk.spoken.filter((w) => w.page === pageIndex).at(-1);
    const turn = turns.find((x) => x.page === pageIndex + 1);
    return { pageIndex, lastWord, turn, late: turn ? turn.t - lastWord.end : null };
  });
  const said = lateness
    .map((x) => `page ${x.pageIndex + 1}: ${x.late === null ? "never" : `${x.late.toFixed(0)} ms`}`)
    .join(", ");
  await t.test(`each slide turns once, within a second of its page's last word (${said})`, () => {
    for (const { pageIndex, lastWord, turn, late } of lateness) {
      assert.ok(turn, `page ${pageIndex + 1} turned`);
      assert.ok(turn.t >= lastWord.start && late <= 1000, `turn ${late} ms after the last word`);
    }
    assert.deepEqual(
      turns.map((x) => x.page),
      [1, 2],
      "the pages turned in order, once each",
    );
  });
}

for (const [name, options] of [
  ["bare display", {}],
  ["under openbox", { windowManager: "openbox" }],
  ["every core busy", { busy: true }],
]) {
  test(`follow my voice through a spoken talk: ${name}`, { timeout: 420000 }, async (t) => {
    const run = await followTalk(t, options);
    await check(t, run);
    // The status follows the recogniser's reports of sound and silence.
    const status = await run.page.evaluate(
      `document.getElementById("follow-status-text").textContent`,
    );
    await t.test(`after the talk the app waits (status: "${status}")`, () =>
      assert.equal(status, "Waiting for you\u2026"),
    );
  });
}
