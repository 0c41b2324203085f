// Work put off until after the next frame still runs, once, when the page draws no
// frames (a hidden or minimised window).
import test from "node:test";
import assert from "node:assert/strict";
import { afterNextFrame } from "../../frontend/src/shared/app.js";

test("work after the next frame runs once, with frames or without", async () => {
  for (const frames of [true, false]) {
    const queued = [];
    globalThis.requestAnimationFrame = (cb) => queued.push(cb);
    let runs = 0;
    afterNextFrame(() => (runs += 1), { fallbackMs: 50 });
    if (frames) queued.shift()();
    await new Promise((r) => setTimeout(r, frames ? 5 : 20));
    assert.equal(runs, frames ? 1 : 0, `before the fallback, frames ${frames}`);
    await new Promise((r) => setTimeout(r, 60));
    assert.equal(runs, 1, `after the fallback, frames ${frames}`);
  }
  delete globalThis.requestAnimationFrame;
});
