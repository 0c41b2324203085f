// The take's frame clock. A page that is hidden, minimised or covered gets its timers
// slowed and its animation frames stopped; a worker's timer is not, so the compositor
// paints on these ticks. Messages: { interval } starts (or changes) the ticking,
// { interval: 0 } stops it.
let timer = 0;
self.onmessage = (event) => {
  clearInterval(timer);
  timer = 0;
  const interval = Number(event.data?.interval) || 0;
  if (interval > 0) timer = setInterval(() => self.postMessage(0), interval);
};
