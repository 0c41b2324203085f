// Frames for the recorder on the take's own clock, whatever the window does. The clock
// is a worker's timer (frame-clock-worker.js), which a hidden page keeps at full rate;
// each tick paints the canvas and hands the frame to the recorder's video track
// directly (a track generator fed with frames of the canvas), so no frame waits for the
// page to be drawn on screen. Where the engine has no track generator, the canvas's own
// stream is asked for each frame instead. The pacer (pacing-logic.js) decides which
// ticks paint, counts the frames dropped and reports choppy periods.
import { createPacer, finishPacer, tick } from "./pacing-logic.js";

const WORKER_URL = new URL("./frame-clock-worker.js", import.meta.url);

// canvas: the recording canvas; fps: the take's rate; paint(now): paints one frame;
// shed(): whether frames should be given up now (the writer is behind); onPeriods(list):
// finished choppy periods; onRate(pacer): after every whole second.
export function createFramePump({ canvas, fps, paint, shed, onPeriods, onRate }) {
  let track = null;
  let writer = null;
  let requestFrame = null;
  if (typeof window.MediaStreamTrackGenerator === "function" && typeof VideoFrame === "function") {
    track = new window.MediaStreamTrackGenerator({ kind: "video" });
    writer = track.writable.getWriter();
  } else {
    track = canvas.captureStream(0).getVideoTracks()[0];
    requestFrame = () => track.requestFrame?.();
  }
  const pump = {
    track,
    pacer: null,
    inFlight: 0, // frames handed to the track and not yet taken
    clock: null,
    timer: 0,
  };

  function deliver(now) {
    if (writer) {
      // A track that has not taken the frames before is busy: this one is dropped
      // rather than queued behind them.
      if (pump.inFlight >= 2) return false;
      const frame = new VideoFrame(canvas, { timestamp: Math.round(now * 1000) });
      pump.inFlight += 1;
      writer.write(frame).then(
        () => (pump.inFlight -= 1),
        () => {
          pump.inFlight -= 1;
          frame.close();
        },
      );
      return true;
    }
    requestFrame();
    return true;
  }

  function onTick() {
    const now = performance.now();
    const pacer = pump.pacer;
    if (!pacer) return;
    const second = pacer.windowStart;
    const { paint: due, periods } = tick(pacer, now, { shed: shed() });
    if (due) {
      paint(now);
      if (!deliver(now)) {
        pacer.produced -= 1;
        pacer.windowProduced -= 1;
        pacer.dropped += 1;
        pacer.windowDropped += 1;
      }
    }
    if (periods.length) onPeriods(periods);
    if (pacer.windowStart !== second) onRate(pacer);
  }

  // Starts the clock; the take's time starts at `startMs` (performance.now()).
  pump.start = (startMs) => {
    pump.pacer = createPacer(fps, startMs);
    const interval = 1000 / fps / 2; // twice a slot: a late tick still lands in its slot
    try {
      pump.clock = new Worker(WORKER_URL);
      pump.clock.onmessage = onTick;
      pump.clock.postMessage({ interval });
    } catch {
      pump.clock = null;
      pump.timer = setInterval(onTick, interval);
    }
    onTick();
  };

  // Stops the clock after one last frame (the take lasts up to its Stop). Answers the
  // choppy periods left to log and `delivered`, which settles once that frame has been
  // handed over.
  pump.finish = () => {
    pump.clock?.terminate();
    pump.clock = null;
    clearInterval(pump.timer);
    pump.timer = 0;
    const now = performance.now();
    paint(now);
    let delivered = Promise.resolve();
    if (writer) {
      const frame = new VideoFrame(canvas, { timestamp: Math.round(now * 1000) });
      delivered = writer.write(frame).catch(() => frame.close());
    } else {
      requestFrame();
    }
    const periods = pump.pacer ? finishPacer(pump.pacer, now) : [];
    return { periods, delivered };
  };

  pump.stop = () => {
    pump.clock?.terminate();
    pump.clock = null;
    clearInterval(pump.timer);
    pump.timer = 0;
    writer?.close().catch(() => {});
    if (!writer) track?.stop();
  };

  return pump;
}
