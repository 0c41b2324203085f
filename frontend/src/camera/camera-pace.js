// How fast the camera's parts run, without the page: the camera's own frames, the frames
// composed for the picture and the segmentation model's answers are each counted, and
// each gives a rate over its latest whole second and an average since a mark (a take's
// start). The picture is composed at its own rate with the model's latest matte, so the
// model's rate is reported beside it rather than setting it.

export const PACE_WINDOW_MS = 1000;

// A counter of events: count(now) adds one; rate() is the latest whole second's rate;
// since(mark, now) the average rate from a mark() taken earlier.
export function createRateMeter(startMs = 0) {
  return { total: 0, windowStart: startMs, windowCount: 0, fps: 0 };
}

function roll(meter, now) {
  if (now - meter.windowStart < PACE_WINDOW_MS) return;
  const whole = Math.floor((now - meter.windowStart) / PACE_WINDOW_MS);
  // A second (or more) without an event reads as none, not as the last busy second.
  meter.fps = whole === 1 ? meter.windowCount : 0;
  meter.windowCount = 0;
  meter.windowStart += whole * PACE_WINDOW_MS;
}

export function countFrame(meter, now) {
  roll(meter, now);
  meter.total += 1;
  meter.windowCount += 1;
}

export function latestRate(meter, now) {
  roll(meter, now);
  return meter.fps;
}

export function markMeter(meter, now) {
  return { total: meter.total, at: now };
}

export function rateSince(meter, mark, now) {
  const seconds = (now - mark.at) / 1000;
  if (!(seconds > 0)) return 0;
  return Math.round(((meter.total - mark.total) / seconds) * 10) / 10;
}

// The timeline entry of the camera's pace over a take (type, label, detail for the
// recording's event log): the picture's composed rate and the model's own.
export function cameraPaceEvent({ composedFps, modelFps, composedFrames, modelFrames }) {
  return {
    type: "camera-pace",
    label: `Camera: ${composedFps} frames a second composed, background model ${modelFps} a second`,
    detail: { composedFps, modelFps, composedFrames, modelFrames },
  };
}
