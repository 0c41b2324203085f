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
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { loadCores } from "./lib/cpu-load.mjs";
import { waitFor, removeTree } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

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
const LEAD_MS = 2500; // silence before the talk (the capture and the recogniser start)
const GAP_MS = 150; // between sentences (the voice adds its own)
const TAIL_MS = 8000; // silence after it (the fake device plays its file in a loop)
const RATE = 48000;

const SCRIPT = PAGES.map((p, i) => `SLIDE ${i + 1}: Part ${i + 1}\n${p.join(" ")}`).join("\n");

const tokens = (text) => text.split(/\s+/).filter(Boolean);

// Synthesises each sentence once with its word times (seconds from the sentence's start).
function synthesise(dir, sentences) {
  const lines = [
    "(voice_cmu_us_slt_arctic_hts)",
    // About 140 words a minute with the pauses between sentences (the voice alone is
    // faster).
    '(set! hts_engine_params (append hts_engine_params (list (list "-r" 0.9))))',
    "(define (lastof l) (if (cdr l) (lastof (cdr l)) (car l)))",
  ];
  sentences.forEach((text, i) => {
    lines.push(
      `(set! utt (SynthText ${JSON.stringify(text)}))`,
      `(utt.save.wave utt ${JSON.stringify(path.join(dir, `s${i}.wav`))} 'riff)`,
      `(format t "SENTENCE ${i}\\n")`,
      "(mapcar (lambda (w)" +
        " (set! syls (item.relation.daughters w 'SylStructure))" +
        ' (format t "%s %f %f\\n" (item.name w)' +
        ' (item.feat (item.relation.daughter1 (car syls) \'SylStructure) "segment_start")' +
        ' (item.feat (item.relation.daughtern (lastof syls) \'SylStructure) "end")))' +
        " (utt.relation.items utt 'Word))",
    );
  });
  const scm = path.join(dir, "talk.scm");
  writeFileSync(scm, lines.join("\n") + "\n");
  const out = execFileSync("festival", ["-b", scm], { encoding: "utf8" });
  const words = sentences.map(() => []);
  let at = -1;
  for (const line of out.split("\n")) {
    const head = /^SENTENCE (\d+)$/.exec(line);
    if (head) at = Number(head[1]);
    else if (at >= 0 && line.trim()) {
      const [word, start, end] = line.trim().split(/\s+/);
      words[at].push({ word, start: Number(start) * 1000, end: Number(end) * 1000 });
    }
  }
  return sentences.map((text, i) => ({
    text,
    words: words[i],
    pcm: readWav(path.join(dir, `s${i}.wav`)),
  }));
}

// 16-bit mono samples of a RIFF file, resampled to RATE.
function readWav(file) {
  const buf = readFileSync(file);
  let offset = 12;
  let rate = 0;
  let data = null;
  while (offset + 8 <= buf.length) {
    const id = buf.toString("ascii", offset, offset + 4);
    const size = buf.readUInt32LE(offset + 4);
    if (id === "fmt ") rate = buf.readUInt32LE(offset + 12);
    if (id === "data") data = buf.subarray(offset + 8, offset + 8 + size);
    offset += 8 + size + (size % 2);
  }
  const source = new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
  const length = Math.floor((source.length * RATE) / rate);
  const out = new Int16Array(length);
  for (let i = 0; i < length; i++) {
    const x = (i * rate) / RATE;
    const k = Math.floor(x);
    const f = x - k;
    out[i] = Math.round((source[k] ?? 0) * (1 - f) + (source[k + 1] ?? source[k] ?? 0) * f);
  }
  return out;
}

function writeWav(file, chunks) {
  const samples = chunks.reduce((n, c) => n + c.length, 0);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write("RIFF", 0, "ascii");
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write("WAVEfmt ", 8, "ascii");
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(RATE, 24);
  buf.writeUInt32LE(RATE * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write("data", 36, "ascii");
  buf.writeUInt32LE(samples * 2, 40);
  let at = 44;
  for (const c of chunks) {
    Buffer.from(c.buffer, c.byteOffset, c.length * 2).copy(buf, at);
    at += c.length * 2;
  }
  writeFileSync(file, buf);
}

const silence = (ms) => new Int16Array(Math.round((ms * RATE) / 1000));

// Builds the talk's WAV and its timeline: every script word spoken with its page, its
// token index on the page and its time from the file's start; the pause; the added
// sentence's span.
function buildTalk(dir) {
  const said = TALK.filter((x) => Array.isArray(x) || x.added).map((x) =>
    Array.isArray(x) ? PAGES[x[0]][x[1]] : x.added,
  );
  const voiced = synthesise(dir, said);
  const chunks = [silence(LEAD_MS)];
  let clock = LEAD_MS;
  const spoken = [];
  let pause = null;
  let added = null;
  let next = 0;
  for (const part of TALK) {
    if (part.pause) {
      pause = { start: clock, end: clock + part.pause };
      chunks.push(silence(part.pause));
      clock += part.pause;
      continue;
    }
    const v = voiced[next++];
    if (Array.isArray(part)) {
      const [page, sentence] = part;
      const before = PAGES[page].slice(0, sentence).reduce((n, s) => n + tokens(s).length, 0);
      // The voice says one word per script token here (no numbers or abbreviations).
      assert.equal(v.words.length, tokens(v.text).length, `words of "${v.text}"`);
      v.words.forEach((w, i) =>
        spoken.push({ page, index: before + i, start: clock + w.start, end: clock + w.end }),
      );
    } else {
      added = { start: clock, end: clock + (v.words.at(-1)?.end ?? 0) };
    }
    chunks.push(v.pcm, silence(GAP_MS));
    clock += (v.pcm.length * 1000) / RATE + GAP_MS;
  }
  chunks.push(silence(TAIL_MS));
  const file = path.join(dir, "talk.wav");
  writeWav(file, chunks);
  // The pace: every word said (the added ones too) over the time from the first word to
  // the last, the pause left out.
  const words = spoken.length + tokens(ADDED).length;
  const speakingMs = spoken.at(-1).end - spoken[0].start - (pause.end - pause.start);
  return { file, spoken, pause, added, end: clock, wpm: (words / speakingMs) * 60000 };
}

// The line of a wrapped page that holds token `index`.
function lineOf(wrapped, index) {
  let seen = 0;
  const lines = wrapped.split("\n");
  for (let i = 0; i < lines.length; i++) {
    seen += tokens(lines[i]).length;
    if (index < seen) return i;
  }
  return lines.length - 1;
}

// In the page: the time the capture started, and every 250 ms the page shown and the
// prompt line on the reading line; every page turn as it happens.
const SAMPLER = `(() => {
  const s = window.__lumivaneApp.state;
  const media = navigator.mediaDevices;
  const open = media.getUserMedia.bind(media);
  window.__follow = { t0: 0, samples: [], turns: [] };
  media.getUserMedia = async (c) => {
    const stream = await open(c);
    if (c && c.audio && !window.__follow.t0) window.__follow.t0 = performance.now();
    return stream;
  };
  const text = document.getElementById("prompt-text");
  let page = s.pageIndex;
  setInterval(() => {
    const f = window.__follow;
    if (!f.t0) return;
    const line = parseFloat(getComputedStyle(text).lineHeight);
    f.samples.push({ t: performance.now() - f.t0, page: s.pageIndex, offset: s.promptOffset, line });
  }, 250);
  (function watch() {
    if (s.pageIndex !== page) {
      page = s.pageIndex;
      if (window.__follow.t0) window.__follow.turns.push({ t: performance.now() - window.__follow.t0, page });
    }
    requestAnimationFrame(watch);
  })();
})()`;

async function followTalk(t, { windowManager = null, busy = false } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "lumivane-follow-"));
  t.after(() => removeTree(dir));
  const talk = buildTalk(dir);
  t.diagnostic(`talk: ${(talk.end / 1000).toFixed(1)} s at ${talk.wpm.toFixed(0)} words a minute`);
  assert.ok(talk.wpm > 125 && talk.wpm < 155, `pace ${talk.wpm}`);

  const flags = [
    "--disable-gpu",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${talk.file}`,
  ].join(" ");
  const { page } = await launchDesktop(t, {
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

  await page.evaluate("document.getElementById('follow-voice').click()");
  await waitFor(() => page.evaluate("window.__follow.t0 > 0"), { what: "capture started" });
  await waitFor(
    () => page.evaluate(`document.getElementById("follow-status-text").textContent !== ""`),
    { what: "listening", timeout: 20000 },
  );
  // The talk, and a little after.
  await waitFor(
    () => page.evaluate(`window.__follow.samples.at(-1)?.t > ${talk.end - TAIL_MS + 4500}`),
    { what: "talk played", timeout: talk.end + 60000, interval: 500 },
  );
  const { samples, turns } = await page.evaluate("window.__follow");
  await load?.stop();
  return { talk, wrapped, samples, turns, page };
}

// The word being spoken at `t` (the last one begun), or null before the first.
function spokenAt(spoken, t) {
  let current = null;
  for (const w of spoken) if (w.start <= t) current = w;
  return current;
}

function check(t, { talk, wrapped, samples, turns }) {
  const first = talk.spoken[0].start;
  const last = talk.spoken.at(-1).end;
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
  t.diagnostic(`on the reading line within one line: ${(share * 100).toFixed(1)} % of ${counted}`);
  if (misses.length) t.diagnostic(`first misses: ${misses.join("; ")}`);

  // Still through the pause (after a second for the words before it to be heard).
  const still = samples.filter((s) => s.t >= talk.pause.start + 1000 && s.t <= talk.pause.end);
  assert.ok(still.length >= 12, `samples in the pause: ${still.length}`);
  const moved = still.filter(
    (s) => s.page !== still[0].page || Math.abs(s.offset - still[0].offset) > 0.5,
  );
  assert.deepEqual(moved, [], "the prompt moved during the pause");

  // Each page turns once, within a second of its last word.
  for (const pageIndex of [0, 1]) {
    const lastWord = talk.spoken.filter((w) => w.page === pageIndex).at(-1);
    const turn = turns.find((x) => x.page === pageIndex + 1);
    assert.ok(turn, `page ${pageIndex + 1} turned`);
    const late = turn.t - lastWord.end;
    t.diagnostic(`page ${pageIndex + 1} turned ${late.toFixed(0)} ms after its last word`);
    assert.ok(turn.t >= lastWord.start && late <= 1000, `turn ${late} ms after the last word`);
  }
  assert.deepEqual(
    turns.map((x) => x.page),
    [1, 2],
    "the pages turned in order, once each",
  );
  return share;
}

for (const [name, options] of [
  ["bare display", {}],
  ["under openbox", { windowManager: "openbox" }],
  ["every core busy", { busy: true }],
]) {
  test(`follow my voice through a spoken talk: ${name}`, { timeout: 240000 }, async (t) => {
    const run = await followTalk(t, options);
    const share = check(t, run);
    const status = await run.page.evaluate(
      `document.getElementById("follow-status-text").textContent`,
    );
    assert.equal(status, "Waiting for you\u2026", "after the talk the app waits");
    assert.ok(share >= 0.9, `reading line near the spoken word at ${(share * 100).toFixed(1)} %`);
  });
}
