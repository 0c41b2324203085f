// How a take keeps time, without the page: which frame slots are painted, which are
// dropped and why, the rate the presenter is shown, the periods logged in the take's
// timeline when the rate falls below the profile's, and the limits on what may wait
// between the recorder and the disk.

// A take asks for this many frames a second (every quality profile).
export const TAKE_FPS = 30;
// Below this share of the asked rate a take counts as choppy.
export const LOW_RATE_SHARE = 0.9;
// Even while frames are shed a take gets one a second, so stillness is never a gap.
export const KEEPALIVE_MS = 1000;
// A picture that has not changed is painted again this often (and at Stop), no more: the
// slots between hold the last frame, which the file's timestamps carry.
export const STILL_FRAME_MS = 250;
// A choppy stretch longer than this is logged in parts.
export const PERIOD_MAX_MS = 10000;

// Recorded chunks not yet on disk: past the first limit frames are shed (the recorder
// then makes little data and the writer catches up), past the second the take stops and
// keeps what is on disk. One append carries at most the third.
export const BACKLOG_SHED_BYTES = 24 * 1024 * 1024;
export const BACKLOG_STOP_BYTES = 160 * 1024 * 1024;
export const APPEND_MAX_BYTES = 16 * 1024 * 1024;

// The frame clock of one take. `tick(now, { shed, still })` is called by the clock (at
// the take's rate or more often) and answers whether to paint and hand over a frame now.
// Slots the clock missed (the page was busy) count as dropped frames; a slot given up
// because the writer is behind (`shed`) counts as dropped too, except one a second. A
// slot whose picture would be the last one again (`still`) is held, not painted, except
// one every STILL_FRAME_MS: it counts toward the rate shown, as the viewer sees it.
export function createPacer(fps = TAKE_FPS, startMs = 0) {
  return {
    fps,
    interval: 1000 / fps,
    startMs,
    lastSlot: -1,
    lastFrameMs: -Infinity,
    produced: 0,
    dropped: 0,
    held: 0,
    // the current second's counts
    windowStart: startMs,
    windowProduced: 0,
    windowDropped: 0,
    windowShed: false,
    // the latest whole second: { fps, dropped, low }
    rate: { fps, dropped: 0, low: false },
    // a choppy stretch in progress: { startMs, endMs, produced, dropped, shed }
    period: null,
  };
}

// Answers { paint, periods }: `periods` are finished choppy stretches to log (see
// closePeriod), in order.
export function tick(pacer, now, { shed = false, still = false } = {}) {
  const periods = [];
  while (now - pacer.windowStart >= 1000) periods.push(...closeWindow(pacer));
  // (a hair over the slot's start counts as in it: a clock's times carry rounding)
  const slot = Math.floor((now - pacer.startMs) / pacer.interval + 1e-6);
  let paint = false;
  if (slot > pacer.lastSlot) {
    const missed = pacer.lastSlot < 0 ? 0 : slot - pacer.lastSlot - 1;
    pacer.lastSlot = slot;
    pacer.dropped += missed;
    pacer.windowDropped += missed;
    const keepalive = now - pacer.lastFrameMs >= KEEPALIVE_MS;
    if (shed && !keepalive) {
      pacer.dropped += 1;
      pacer.windowDropped += 1;
      pacer.windowShed = true;
    } else if (still && now - pacer.lastFrameMs < STILL_FRAME_MS) {
      pacer.held += 1;
      pacer.windowProduced += 1;
    } else {
      paint = true;
      pacer.produced += 1;
      pacer.windowProduced += 1;
      pacer.lastFrameMs = now;
    }
  }
  return { paint, periods };
}

// Ends the current second: its rate becomes the shown rate, and a choppy second opens
// or extends the period in progress; a good one closes it.
function closeWindow(pacer) {
  const out = [];
  const end = pacer.windowStart + 1000;
  const fps = pacer.windowProduced;
  const low = fps < pacer.fps * LOW_RATE_SHARE;
  pacer.rate = { fps, dropped: pacer.windowDropped, low };
  if (low) {
    if (!pacer.period) {
      pacer.period = {
        startMs: pacer.windowStart,
        endMs: end,
        produced: 0,
        dropped: 0,
        shed: false,
      };
    }
    const p = pacer.period;
    p.endMs = end;
    p.produced += fps;
    p.dropped += pacer.windowDropped;
    p.shed ||= pacer.windowShed;
    if (p.endMs - p.startMs >= PERIOD_MAX_MS) out.push(closePeriod(pacer));
  } else if (pacer.period) {
    out.push(closePeriod(pacer));
  }
  pacer.windowStart = end;
  pacer.windowProduced = 0;
  pacer.windowDropped = 0;
  pacer.windowShed = false;
  return out;
}

// The period in progress as a timeline entry, and no period in progress. `atMs` is from
// the take's start; `reason` is "writer-behind" when frames were shed for the writer,
// else "slow" (the page could not paint them in time).
export function closePeriod(pacer) {
  const p = pacer.period;
  pacer.period = null;
  if (!p) return null;
  const durationMs = p.endMs - p.startMs;
  return {
    atMs: Math.max(0, p.startMs - pacer.startMs),
    durationMs,
    fps: Math.round((p.produced * 10000) / durationMs) / 10,
    targetFps: pacer.fps,
    droppedFrames: p.dropped,
    reason: p.shed ? "writer-behind" : "slow",
  };
}

// At Stop: the last partial second is judged on its own length, and a period still in
// progress is closed.
export function finishPacer(pacer, now) {
  const periods = [];
  while (now - pacer.windowStart >= 1000) periods.push(...closeWindow(pacer));
  const rest = now - pacer.windowStart;
  if (rest >= 250) {
    const expected = (rest / 1000) * pacer.fps;
    if (pacer.windowProduced < expected * LOW_RATE_SHARE) {
      pacer.period ??= {
        startMs: pacer.windowStart,
        endMs: now,
        produced: 0,
        dropped: 0,
        shed: false,
      };
      pacer.period.endMs = now;
      pacer.period.produced += pacer.windowProduced;
      pacer.period.dropped += pacer.windowDropped;
      pacer.period.shed ||= pacer.windowShed;
    }
  }
  const last = closePeriod(pacer);
  if (last) periods.push(last);
  return periods;
}

// The sentence the presenter sees while a take is choppy; "" while it is not.
export function pacingStatus(pacer) {
  if (!pacer.rate.low) return "";
  return `Recording is choppy: ${pacer.rate.fps} of ${pacer.fps} frames a second, ${pacer.dropped} frames dropped so far.`;
}

// The timeline entry of a choppy period: type, label and detail for logRecordingEvent.
export function pacingEvent(period) {
  const { atMs, ...detail } = period;
  return {
    type: "frame-rate",
    label: `Frames dropped: ${period.fps} of ${period.targetFps} frames a second`,
    detail: { fromMs: atMs, ...detail },
  };
}

// What the take writer does with what is waiting: "send" (nothing to shed), "shed"
// (frames are given up until the writer catches up) or "stop" (the disk cannot take
// the take: it ends with what was written).
export function backlogState(pendingBytes) {
  if (pendingBytes > BACKLOG_STOP_BYTES) return "stop";
  if (pendingBytes > BACKLOG_SHED_BYTES) return "shed";
  return "send";
}

// The chunks that go in the next append: the oldest first, as many as fit in
// APPEND_MAX_BYTES (always at least one).
export function nextAppend(sizes, max = APPEND_MAX_BYTES) {
  let count = 0;
  let bytes = 0;
  while (count < sizes.length && (count === 0 || bytes + sizes[count] <= max)) {
    bytes += sizes[count];
    count += 1;
  }
  return { count, bytes };
}
