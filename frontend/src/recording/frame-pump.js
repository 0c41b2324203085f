// Frames for the recorder on the take's own clock, whatever the window does. The clock
// is a worker's timer (frame-clock-worker.js), which a hidden page keeps at full rate
// where the page's own timers and animation frames slow down or stop; each tick that
// starts a frame slot paints the canvas, and the canvas's stream (at the take's rate)
// takes it. The pacer (pacing-logic.js) decides which ticks paint, counts the frames
// dropped and reports choppy periods. A slot whose picture would not change is not
// painted (a canvas that is not drawn gives the stream no frame, so the encoder has
// nothing to do either), except four times a second and at Stop.
//
// Tried and left: a stream with no rate of its own asked for each frame (requestFrame)
// gives frames whose times are not the clock's (a 15.8 s take became 4.5 s of video on a
// busy machine), and a track generator fed with VideoFrames of the canvas gets black
// frames from a software-drawn canvas in this engine.
import { createPacer, finishPacer, tick } from "./pacing-logic.js";

const WORKER_URL = new URL("./frame-clock-worker.js", import.meta.url);

// canvas: the recording canvas; fps: the take's rate; paint(now): paints one frame;
// shed(): whether frames should be given up now (the writer is behind); still():
// whether a frame painted now would be the last one again; onPeriods(list): finished
// choppy periods; onRate(pacer): after every whole second.
export function createFramePump({
  canvas,
  fps,
  paint,
  shed,
  still = () => false,
  onPeriods,
  onRate,
}) {
  const track = canvas.captureStream(fps).getVideoTracks()[0];
  const pump = {
    track,
    pacer: null,
    clock: null,
    timer: 0,
  };

  function onTick() {
    const now = performance.now();
    const pacer = pump.pacer;
    if (!pacer) return;
    const second = pacer.windowStart;
    const { paint: due, periods } = tick(pacer, now, { shed: shed(), still: still() });
    if (due) paint(now);
    if (periods.length) onPeriods(periods);
    if (pacer.windowStart !== second) onRate(pacer);
  }

  // Starts the clock; the take's time starts at `startMs` (performance.now()).
  pump.start = (startMs) => {
    pump.pacer = createPacer(fps, startMs);
    const interval = 1000 / fps / 2; // twice a slot: a late tick still lands in its slot
    try {
      const clock = new Worker(WORKER_URL);
      clock.onmessage = () => {
        try {
          onTick();
        } finally {
          clock.postMessage({ ack: true });
        }
      };
      pump.clock = clock;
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
    const periods = pump.pacer ? finishPacer(pump.pacer, now) : [];
    // The frame is taken from the canvas as the engine runs its next tasks.
    const delivered = new Promise((resolve) => setTimeout(resolve, 1000 / fps));
    return { periods, delivered };
  };

  pump.stop = () => {
    pump.clock?.terminate();
    pump.clock = null;
    clearInterval(pump.timer);
    pump.timer = 0;
    track.stop();
  };

  return pump;
}
