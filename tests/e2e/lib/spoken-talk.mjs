// A talk spoken by Festival's HTS voice for the voice-following tests and benchmark:
// the script's sentences (some skipped), sentences not in it and pauses, joined into one
// WAV for Chromium's fake microphone, with every script word's time in it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

export const LEAD_MS = 2500; // silence before the talk (the capture and the recogniser start)
export const GAP_MS = 150; // between sentences (the voice adds its own)
export const TAIL_MS = 8000; // silence after it (the fake device plays its file in a loop)
export const RATE = 48000;

export const tokens = (text) => text.split(/\s+/).filter(Boolean);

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
export function buildTalk(dir, { pages, talk }) {
  const said = talk
    .filter((x) => Array.isArray(x) || x.added)
    .map((x) => (Array.isArray(x) ? pages[x[0]][x[1]] : x.added));
  const voiced = synthesise(dir, said);
  const chunks = [silence(LEAD_MS)];
  let clock = LEAD_MS;
  const spoken = [];
  let pause = null; // the first pause
  const added = [];
  let next = 0;
  for (const part of talk) {
    if (part.pause) {
      pause ??= { start: clock, end: clock + part.pause };
      chunks.push(silence(part.pause));
      clock += part.pause;
      continue;
    }
    const v = voiced[next++];
    if (Array.isArray(part)) {
      const [page, sentence] = part;
      const before = pages[page].slice(0, sentence).reduce((n, s) => n + tokens(s).length, 0);
      // The voice says one word per script token here (no numbers or abbreviations).
      assert.equal(v.words.length, tokens(v.text).length, `words of "${v.text}"`);
      v.words.forEach((w, i) =>
        spoken.push({ page, index: before + i, start: clock + w.start, end: clock + w.end }),
      );
    } else {
      added.push({ start: clock, end: clock + (v.words.at(-1)?.end ?? 0) });
    }
    chunks.push(v.pcm, silence(GAP_MS));
    clock += (v.pcm.length * 1000) / RATE + GAP_MS;
  }
  chunks.push(silence(TAIL_MS));
  const file = path.join(dir, "talk.wav");
  writeWav(file, chunks);
  // The pace: every word said (the added ones too) over the time from the first word to
  // the last, the pause left out.
  const addedWords = talk.filter((x) => x.added).reduce((n, x) => n + tokens(x.added).length, 0);
  const words = spoken.length + addedWords;
  const paused = talk.filter((x) => x.pause).reduce((n, x) => n + x.pause, 0);
  const speakingMs = spoken.at(-1).end - spoken[0].start - paused;
  // end: where the talk ends in the file; the silence after it is not counted.
  return { file, spoken, pause, added, end: clock, wpm: (words / speakingMs) * 60000 };
}

// The line of a wrapped page that holds token `index`.
export function lineOf(wrapped, index) {
  let seen = 0;
  const lines = wrapped.split("\n");
  for (let i = 0; i < lines.length; i++) {
    seen += tokens(lines[i]).length;
    if (index < seen) return i;
  }
  return lines.length - 1;
}

// In the page: the time the capture started; every 250 ms the page shown, the prompt's
// offset and its line height; every page turn and every move of the prompt as it happens.
export const SAMPLER = `(() => {
  const s = window.__lumivaneApp.state;
  const media = navigator.mediaDevices;
  const open = media.getUserMedia.bind(media);
  window.__follow = { t0: 0, samples: [], turns: [], moves: [] };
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
  let offset = s.promptOffset;
  (function watch() {
    if (window.__follow.t0 && s.promptOffset !== offset) {
      offset = s.promptOffset;
      window.__follow.moves.push({ t: performance.now() - window.__follow.t0, page: s.pageIndex, offset });
    }
    if (s.pageIndex !== page) {
      page = s.pageIndex;
      if (window.__follow.t0) window.__follow.turns.push({ t: performance.now() - window.__follow.t0, page });
    }
    requestAnimationFrame(watch);
  })();
})()`;

// The word being spoken at `t` (the last one begun), or null before the first.
export function spokenAt(spoken, t) {
  let current = null;
  for (const w of spoken) if (w.start <= t) current = w;
  return current;
}
