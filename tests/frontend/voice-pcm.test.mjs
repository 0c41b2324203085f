import test from "node:test";
import assert from "node:assert/strict";
import { Downsampler, packPcm, rmsLevel, toInt16 } from "../../frontend/src/prompt/voice-pcm.js";

function tone(rate, hz, seconds, amplitude = 0.5) {
  const out = new Float32Array(Math.round(rate * seconds));
  for (let i = 0; i < out.length; i += 1)
    out[i] = amplitude * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
}

function concat(parts) {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Pushed in blocks of the given sizes, cycling.
function downsample(input, inputRate, blocks) {
  const d = new Downsampler(inputRate);
  const parts = [];
  for (let at = 0, b = 0; at < input.length; b += 1) {
    const n = blocks[b % blocks.length];
    parts.push(d.push(input.subarray(at, at + n)));
    at += n;
  }
  return concat(parts);
}

test("downsampling keeps the length, the level and the tone, however the blocks fall", () => {
  for (const rate of [16000, 44100, 48000, 96000]) {
    const input = tone(rate, 440, 1.0);
    const whole = downsample(input, rate, [input.length]);
    assert.ok(Math.abs(whole.length - 16000) <= 1, `${rate}: ${whole.length} samples`);
    for (const blocks of [[128], [1024, 7, 333], [1]]) {
      const pieces = downsample(input, rate, blocks);
      assert.equal(pieces.length, whole.length, `${rate} in blocks of ${blocks}`);
      for (let i = 0; i < whole.length; i += 1) assert.ok(Math.abs(pieces[i] - whole[i]) < 1e-5);
    }
    // Still a 440 Hz tone of the same strength, in step with the original.
    const expected = tone(16000, 440, 1.0);
    let worst = 0;
    for (let i = 0; i < Math.min(expected.length, whole.length) - 1; i += 1) {
      // Each output sample is the mean over its span, centred half an input sample late.
      const centre = i + 0.5 - 0.5 * (16000 / rate);
      const want = 0.5 * Math.sin((2 * Math.PI * 440 * centre) / 16000);
      worst = Math.max(worst, Math.abs(whole[i] - want));
    }
    assert.ok(worst < 0.01, `${rate}: off by ${worst}`);
    assert.ok(Math.abs(rmsLevel(whole) - rmsLevel(input)) < 0.005);
  }
});

test("downsampling keeps steady sound and weakens what lies above the new rate's limit", () => {
  const steady = downsample(new Float32Array(4800).fill(0.25), 48000, [100]);
  assert.ok(steady.every((v) => Math.abs(v - 0.25) < 1e-6));
  for (const [rate, hz] of [
    [48000, 12000],
    [48000, 16000],
    [44100, 14700],
  ]) {
    const high = downsample(tone(rate, hz, 0.5), rate, [512]);
    assert.ok(rmsLevel(high) < 0.4 * rmsLevel(tone(rate, hz, 0.5)), `${hz} Hz at ${rate}`);
  }
  assert.throws(() => new Downsampler(8000), RangeError);
});

test("samples become 16-bit, rounded and clipped", () => {
  const cases = [
    [0, 0],
    [1, 32767],
    [-1, -32767],
    [2, 32767],
    [-2, -32768],
    [0.5, 16384],
    [1 / 32767 / 3, 0],
  ];
  const out = toInt16(cases.map(([x]) => x));
  assert.deepEqual(
    Array.from(out),
    cases.map(([, y]) => y),
  );
});

test("16-bit samples pack as little-endian bytes in Base64", () => {
  const cases = [
    [[1], [1, 0]],
    [[256], [0, 1]],
    [
      [-1, -32768, 32767],
      [0xff, 0xff, 0x00, 0x80, 0xff, 0x7f],
    ],
    [[], []],
  ];
  for (const [samples, bytes] of cases) {
    const packed = packPcm(Int16Array.from(samples));
    assert.deepEqual(Array.from(Buffer.from(packed, "base64")), bytes, `${samples}`);
  }
});

test("the level is the RMS of the samples", () => {
  assert.equal(rmsLevel(new Float32Array(0)), 0);
  assert.ok(Math.abs(rmsLevel(tone(16000, 200, 1, 0.5)) - 0.5 / Math.SQRT2) < 1e-3);
  assert.equal(rmsLevel(new Float32Array(10).fill(-3)), 1);
});
