// A take's time and what may wait on its way to disk: which clock ticks paint a frame,
// the frames counted as dropped, the rate shown and the choppy periods logged, and the
// take writer's bounded backlog under a slow or stalled disk.
import test from "node:test";
import assert from "node:assert/strict";
import {
  APPEND_MAX_BYTES,
  BACKLOG_SHED_BYTES,
  BACKLOG_STOP_BYTES,
  STILL_FRAME_MS,
  createPacer,
  finishPacer,
  nextAppend,
  pacingEvent,
  pacingStatus,
  tick,
} from "../../frontend/src/recording/pacing-logic.js";
import { createTakeWriter } from "../../frontend/src/recording/take-writer.js";

// Runs a pacer over clock ticks at the given times (ms); answers what was painted and
// every period logged, the ones at Stop included.
function run(
  ticks,
  { fps = 30, stopAt = ticks[ticks.length - 1], shed = () => false, still = () => false } = {},
) {
  const pacer = createPacer(fps, 0);
  const painted = [];
  const periods = [];
  for (const now of ticks) {
    const r = tick(pacer, now, { shed: shed(now), still: still(now) });
    if (r.paint) painted.push(now);
    periods.push(...r.periods);
  }
  periods.push(...finishPacer(pacer, stopAt));
  return { pacer, painted, periods };
}

const every = (step, until, from = 0) => {
  const out = [];
  for (let i = 0; from + i * step <= until + 1e-9; i++) out.push(from + i * step);
  return out;
};

test("a clock twice as fast as the take paints each frame slot once", () => {
  // The old loop painted on every animation frame (60 a second) for a 30 fps take.
  const { pacer, painted, periods } = run(every(1000 / 60, 3000));
  assert.equal(painted.length, 91); // slots 0..90
  assert.equal(pacer.dropped, 0);
  assert.deepEqual(periods, []);
  assert.equal(pacingStatus(pacer), "");
});

test("ticks the page could not take in time are dropped frames, shown and logged", () => {
  // Full rate for 2 s, then a busy page ticks only 10 times a second for 3 s, then full
  // rate again.
  const ticks = [
    ...every(1000 / 30, 2000),
    ...every(100, 5000, 2100),
    ...every(1000 / 30, 8000, 5000),
  ];
  const { pacer, periods } = run(ticks);
  assert.ok(pacer.dropped >= 55 && pacer.dropped <= 62, `dropped ${pacer.dropped}`);
  assert.equal(periods.length, 1);
  const [p] = periods;
  assert.equal(p.reason, "slow");
  assert.equal(p.atMs, 2000);
  assert.equal(p.durationMs, 3000);
  assert.ok(p.fps >= 9 && p.fps <= 11, `fps ${p.fps}`);
  assert.equal(p.targetFps, 30);
  const event = pacingEvent(p);
  assert.equal(event.type, "frame-rate");
  assert.equal(event.label, `Frames dropped: ${p.fps} of 30 frames a second`);
  assert.deepEqual(Object.keys(event.detail), [
    "fromMs",
    "durationMs",
    "fps",
    "targetFps",
    "droppedFrames",
    "reason",
  ]);

  // While it is slow the presenter sees it; once it recovers the line goes.
  const slow = createPacer(30, 0);
  for (const now of every(100, 1500)) tick(slow, now);
  assert.match(
    pacingStatus(slow),
    /^Recording is choppy: 10 of 30 frames a second, \d+ frames dropped so far\.$/,
  );
  for (const now of every(1000 / 30, 3100, 1500)) tick(slow, now);
  assert.equal(pacingStatus(slow), "");
});

test("while the writer is behind frames are shed, yet one a second still comes", () => {
  const behind = (now) => now >= 1000 && now < 6000;
  const { painted, periods, pacer } = run(every(1000 / 30, 7000), { shed: behind });
  const stillness = painted.filter((t) => t >= 1000 && t < 6000);
  assert.ok(stillness.length >= 4 && stillness.length <= 6, `${stillness.length} frames`);
  for (let i = 1; i < painted.length; i++)
    assert.ok(painted[i] - painted[i - 1] <= 1000 + 1000 / 30, `gap before ${painted[i]}`);
  assert.equal(periods.length, 1);
  assert.equal(periods[0].reason, "writer-behind");
  assert.ok(pacer.dropped > 140);
});

test("a still picture is painted a few times a second, not for every slot, and is not choppy", () => {
  const still = (now) => now >= 1000 && now < 6000;
  const { painted, periods, pacer } = run(every(1000 / 60, 7000), { still });
  const during = painted.filter((t) => t >= 1000 && t < 6000);
  // One frame every STILL_FRAME_MS, give or take the clock's slot.
  const fewest = Math.floor(5000 / (STILL_FRAME_MS + 1000 / 30));
  const most = Math.ceil(5000 / STILL_FRAME_MS) + 1;
  assert.ok(during.length >= fewest && during.length <= most, `${during.length} frames`);
  assert.ok(most < 30, "far fewer than every slot");
  for (let i = 1; i < painted.length; i++) {
    const gap = painted[i] - painted[i - 1];
    assert.ok(gap <= STILL_FRAME_MS + 1000 / 30, `${gap} ms before ${painted[i]}`);
  }
  // Every slot before and after the stillness is painted.
  assert.equal(painted.filter((t) => t < 1000).length, 30);
  assert.ok(painted.filter((t) => t >= 6000).length >= 30);
  // Held slots are neither dropped nor choppy.
  assert.equal(periods.length, 0, JSON.stringify(periods));
  assert.equal(pacer.dropped, 0);
  assert.ok(pacer.held >= 5 * 30 - most - 1, `${pacer.held} held`);
  assert.equal(pacer.rate.low, false);
});

test("a long choppy stretch is logged in parts, and a choppy end is logged at Stop", () => {
  const { periods } = run(every(200, 25000));
  assert.deepEqual(
    periods.map((p) => [p.atMs, p.durationMs]),
    [
      [0, 10000],
      [10000, 10000],
      [20000, 5000],
    ],
  );
  // Stop half-way through a second that had no frame at all.
  const { periods: end } = run([...every(1000 / 30, 2000), 2600], { stopAt: 2600 });
  assert.deepEqual(
    end.map((p) => [p.atMs, p.durationMs]),
    [[2000, 600]],
  );
});

test("appends carry what is waiting, oldest first, up to the size limit", () => {
  for (const [sizes, max, expected] of [
    [[], 10, { count: 0, bytes: 0 }],
    [[4, 4, 4], 10, { count: 2, bytes: 8 }],
    [[12, 1], 10, { count: 1, bytes: 12 }], // one chunk larger than the limit still goes
    [[1, 2, 3], 10, { count: 3, bytes: 6 }],
  ])
    assert.deepEqual(nextAppend(sizes, max), expected, JSON.stringify(sizes));
});

// A backend whose appends answer only when told to (a slow or stalled disk).
function slowBackend() {
  const calls = [];
  const waiting = [];
  let size = 0;
  const invoke = async (name, args) => {
    calls.push({ name, args });
    if (name === "begin_recording_stream") return { streamId: "take-1" };
    if (name === "append_recording_chunk") {
      await new Promise((resolve) => waiting.push(resolve));
      assert.equal(args.offset, size, "appends continue where the take ends");
      size += args.data.length;
      return { size };
    }
    throw new Error(`unexpected ${name}`);
  };
  const release = () => waiting.splice(0).forEach((resolve) => resolve());
  return { invoke, calls, release, written: () => size };
}

const chunk = (bytes, fill) => new Blob([new Uint8Array(bytes).fill(fill)]);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("chunks that arrive during a slow append go together in the next one, in order", async () => {
  const disk = slowBackend();
  const writer = createTakeWriter({ invoke: disk.invoke, fileName: "t.webm", metadata: {} });
  writer.add(chunk(1000, 0));
  while (!disk.calls.some((c) => c.name === "append_recording_chunk")) await settle();
  for (let i = 1; i < 10; i++) writer.add(chunk(1000, i)); // while the first is written
  disk.release();
  while (disk.calls.length < 3) await settle();
  disk.release(); // the nine that waited meanwhile
  await writer.drain();
  const appends = disk.calls.filter((c) => c.name === "append_recording_chunk");
  assert.equal(appends.length, 2);
  assert.equal(appends[1].args.data.length, 9000);
  assert.deepEqual([...appends[1].args.data.subarray(0, 1)], [1]);
  assert.deepEqual([...appends[1].args.data.subarray(8999)], [9]);
  assert.equal(writer.sent, 10000);
  assert.equal(writer.pendingBytes, 0);
});

test("a stalled disk: what waits is bounded, frames are shed first, then the take stops", async () => {
  const disk = slowBackend();
  let overflow = 0;
  const writer = createTakeWriter({
    invoke: disk.invoke,
    fileName: "t.webm",
    metadata: {},
    onOverflow: (bytes) => (overflow = bytes),
  });
  const MB = 1024 * 1024;
  const shedAt = [];
  let refused = 0;
  // The recorder goes on handing over a 2 MB chunk a second for five minutes.
  for (let second = 0; second < 300; second++) {
    if (!writer.add(chunk(2 * MB, second & 255))) refused++;
    if (writer.behind() && !shedAt.length) shedAt.push(second);
    await settle();
  }
  assert.ok(shedAt[0] * 2 * MB > BACKLOG_SHED_BYTES - 2 * MB, `shed from second ${shedAt[0]}`);
  assert.ok(shedAt[0] * 2 * MB <= BACKLOG_SHED_BYTES + 2 * MB);
  assert.ok(overflow > BACKLOG_STOP_BYTES, "the take is stopped past the limit");
  assert.ok(writer.peakBytes <= BACKLOG_STOP_BYTES + 2 * MB, `peak ${writer.peakBytes}`);
  assert.ok(refused > 200, "nothing more is queued once it gave up");
  // When the disk answers again, what was kept is written whole and in order.
  while (writer.pendingBytes) {
    disk.release();
    await settle();
  }
  await writer.drain();
  assert.equal(disk.written(), writer.sent);
  assert.equal(writer.sent % (2 * MB), 0);
  assert.ok(
    disk.calls.every(
      (c) => c.name !== "append_recording_chunk" || c.args.data.length <= APPEND_MAX_BYTES,
    ),
  );
});

test("a take the backend could not start is kept in the page and saved whole", async () => {
  const writer = createTakeWriter({
    invoke: async (name) => {
      if (name === "begin_recording_stream") throw "Could not save recording: disk full";
      throw new Error(`unexpected ${name}`);
    },
    fileName: "t.webm",
    metadata: {},
  });
  writer.add(chunk(10, 1));
  writer.add(chunk(20, 2));
  await writer.drain();
  assert.equal(writer.unavailable, "Could not save recording: disk full");
  assert.deepEqual(
    writer.kept.map((b) => b.size),
    [10, 20],
  );
});

// The frame clock's worker, run in a context of its own with real timers: a page that
// has not handled the last tick gets no more (a slow page must not face a growing queue
// of ticks ahead of its clicks), and one that acknowledges each tick gets them at the
// clock's rate.
test("the frame clock sends the next tick only after the page handled the last", async () => {
  const { readFile } = await import("node:fs/promises");
  const vm = await import("node:vm");
  const source = await readFile(
    new URL("../../frontend/src/recording/frame-clock-worker.js", import.meta.url),
    "utf8",
  );
  async function ticksIn(ms, { ack }) {
    const self = { ticks: 0 };
    const context = vm.createContext({ self, setTimeout, clearTimeout, performance });
    self.postMessage = () => {
      self.ticks += 1;
      if (ack) setTimeout(() => self.onmessage({ data: { ack: true } }), 0);
    };
    vm.runInContext(source, context);
    self.onmessage({ data: { interval: 10 } });
    await new Promise((resolve) => setTimeout(resolve, ms));
    self.onmessage({ data: { interval: 0 } });
    return self.ticks;
  }
  assert.equal(await ticksIn(300, { ack: false }), 1);
  const acknowledged = await ticksIn(300, { ack: true });
  assert.ok(acknowledged >= 3 && acknowledged <= 31, `ticks: ${acknowledged}`);
});

// The timeline set to the saved file's length: its start stays (the file starts with
// the take's first frame), its length becomes the file's, and an event past the file's
// end is put at the end.
test("a take's timeline on its file's clock", async (t) => {
  const { timelineOnFileClock } = await import("../../frontend/src/recording/recording-logic.js");
  const metadata = {
    startedAtEpochMs: 1_000_000,
    durationMs: 10_000,
    events: [
      { type: "recording-start", atMs: 0, detail: {} },
      { type: "slide", atMs: 4000, detail: { fromPageIndex: 0, toPageIndex: 1 } },
      { type: "frame-rate", atMs: 9800, detail: { fromMs: 9500, durationMs: 1000 } },
      { type: "recording-stop", atMs: 10_000, detail: {} },
    ],
  };
  const cases = [
    {
      name: "the file runs 120 ms past the page's Stop",
      fileMs: 10_120,
      want: { atMs: [0, 4000, 9800, 10_000], fromMs: 9500 },
    },
    {
      name: "a busy machine: the file lost its last 700 ms",
      fileMs: 9300,
      want: { atMs: [0, 4000, 9300, 9300], fromMs: 9300 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const fields = timelineOnFileClock(metadata, c.fileMs);
      assert.equal(fields.durationMs, c.fileMs);
      assert.equal(fields.startedAtEpochMs, undefined, "the start stays");
      assert.deepEqual(
        fields.events.map((e) => e.atMs),
        c.want.atMs,
      );
      assert.equal(fields.events[2].detail.fromMs, c.want.fromMs);
      assert.deepEqual(fields.events[1].detail, metadata.events[1].detail);
    });
  }
  await t.test("nothing to change when the length is unknown or already the file's", () => {
    for (const fileMs of [null, 0, Number.NaN, 10_000, 10_000.4]) {
      assert.equal(timelineOnFileClock(metadata, fileMs), null, String(fileMs));
    }
  });
});
