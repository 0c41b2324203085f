// The camera's rate counters: the latest whole second's rate, a silent second read as
// none (not as the last busy one), and the average over a take.
import test from "node:test";
import assert from "node:assert/strict";
import {
  cameraPaceEvent,
  countFrame,
  createRateMeter,
  latestRate,
  markMeter,
  rateSince,
} from "../../frontend/src/camera/camera-pace.js";

// Times (ms) of events every `every` ms from `from` up to (not including) `to`.
const times = (from, to, every) => {
  const out = [];
  for (let i = 0; from + i * every < to - 1e-9; i++) out.push(from + i * every);
  return out;
};

test("the latest whole second's rate", async (t) => {
  const cases = [
    { name: "30 a second", events: times(0, 2000, 1000 / 30), at: 2000, fps: 30 },
    { name: "a slow model, 2 a second", events: times(0, 3000, 500), at: 3000, fps: 2 },
    { name: "busy, then a silent second", events: times(0, 1000, 50), at: 2500, fps: 0 },
    {
      name: "the second in progress does not count yet",
      events: times(0, 1500, 100),
      at: 1500,
      fps: 10,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const meter = createRateMeter(0);
      for (const now of c.events) countFrame(meter, now);
      assert.equal(latestRate(meter, c.at), c.fps);
      assert.equal(meter.total, c.events.length);
    });
  }
});

test("the average from a mark counts only what came after it", () => {
  const meter = createRateMeter(0);
  for (const now of times(0, 5000, 100)) countFrame(meter, now); // 10 a second before
  const mark = markMeter(meter, 5000);
  for (const now of times(5000, 9000, 40)) countFrame(meter, now); // 25 a second after
  assert.equal(rateSince(meter, mark, 9000), 25);
  assert.equal(rateSince(meter, mark, 5000), 0, "no time since the mark");
});

test("the take's camera pace event names both rates", () => {
  const event = cameraPaceEvent({
    composedFps: 29.5,
    modelFps: 2.1,
    composedFrames: 590,
    modelFrames: 42,
  });
  assert.equal(event.type, "camera-pace");
  assert.match(event.label, /29\.5 frames a second composed, background model 2\.1/);
  assert.deepEqual(event.detail, {
    composedFps: 29.5,
    modelFps: 2.1,
    composedFrames: 590,
    modelFrames: 42,
  });
});
