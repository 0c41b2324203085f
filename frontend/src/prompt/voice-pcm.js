// The microphone's sound as the voice recogniser takes it: 16 kHz mono, 16-bit
// little-endian samples, in Base64 for the bridge. Pure functions, no page needed.

export const VOICE_RATE = 16000;

// Turns sound at `inputRate` into sound at `outputRate` (lower), one block at a time.
// Each output sample is the mean of the input over its own span of time (input samples
// cut by a span's edge count in part on both sides), which also takes off most of what
// lies above the new rate's limit before it could fold back as noise.
export class Downsampler {
  constructor(inputRate, outputRate = VOICE_RATE) {
    if (!(inputRate > 0) || !(outputRate > 0) || outputRate > inputRate) {
      throw new RangeError(`cannot resample ${inputRate} Hz to ${outputRate} Hz`);
    }
    this.ratio = inputRate / outputRate; // input samples per output sample
    this.sum = 0; // of the output sample being built
    this.offset = 0; // where the next input sample starts within that output sample's span
  }

  // A Float32Array (or array) of samples in -1…1; returns the Float32Array of what is done.
  push(input) {
    const ratio = this.ratio;
    const out = new Float32Array(Math.floor((this.offset + input.length) / ratio) + 1);
    let n = 0;
    let sum = this.sum;
    let offset = this.offset;
    for (let i = 0; i < input.length; i += 1) {
      const x = input[i];
      // This input sample covers [start, end) of the current output sample's span.
      let start = offset;
      let end = offset + 1;
      while (end >= ratio) {
        sum += x * (ratio - start);
        out[n++] = sum / ratio;
        sum = 0;
        start = 0;
        end -= ratio;
      }
      sum += x * (end - start);
      offset = end;
    }
    this.sum = sum;
    this.offset = offset;
    return out.subarray(0, n);
  }
}

// -1…1 to 16-bit, rounded and clipped.
export function toInt16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const v = Math.round(samples[i] * 32767);
    out[i] = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
  }
  return out;
}

// 16-bit samples as Base64 of their little-endian bytes, whatever the machine's order.
export function packPcm(int16) {
  let binary = "";
  for (let i = 0; i < int16.length; i += 1) {
    const u = int16[i] & 0xffff;
    binary += String.fromCharCode(u & 0xff, u >> 8);
  }
  return btoa(binary);
}

// The root mean square of the samples (0 for none), at most 1.
export function rmsLevel(samples) {
  if (!samples.length) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i += 1) sum += samples[i] * samples[i];
  return Math.min(1, Math.sqrt(sum / samples.length));
}
