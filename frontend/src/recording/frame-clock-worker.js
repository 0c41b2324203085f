// The take's frame clock. A page that is hidden, minimised or covered gets its timers
// slowed and its animation frames stopped; a worker's timer is not, so the compositor
// paints on these ticks. Messages: { interval } starts (or changes) the ticking,
// { interval: 0 } stops it, { ack: true } says the page has handled the last tick.
//
// At most one tick waits for the page: the next one is sent only after the page has
// acknowledged the last. A page that paints slower than the clock (a busy machine) would
// otherwise find an ever longer queue of ticks ahead of its clicks and timers, and Stop
// would be handled many seconds late. Slots the page missed are counted as dropped by
// the pacer, which reads the time itself.
let interval = 0;
let timer = 0;
let waiting = false;
let due = 0;

function fire() {
  timer = 0;
  if (!interval) return;
  due = Math.max(due + interval, performance.now());
  waiting = true;
  self.postMessage(0);
}

function schedule() {
  if (!interval || waiting || timer) return;
  timer = setTimeout(fire, Math.max(0, due - performance.now()));
}

self.onmessage = (event) => {
  const data = event.data ?? {};
  if (data.ack) {
    waiting = false;
    schedule();
    return;
  }
  clearTimeout(timer);
  timer = 0;
  waiting = false;
  interval = Number(data.interval) || 0;
  due = performance.now();
  schedule();
};
