// The processed presenter camera travels from the main window to the camera bubble
// window over a broadcast channel of the app's own origin: the main window answers the
// bubble with whether its camera runs, and while a bubble listens it sends each composed
// frame, scaled down, as an image bitmap at a bounded rate. A bubble that hears of no
// running camera shows its own raw camera instead. No DOM here, so node can test it.

export const CAMERA_RELAY_CHANNEL = "lumivane-camera-relay";

// Messages. From the bubble: it opened (and wants frames) or it is going away. From the
// main window: whether its camera runs, and frames.
export const RELAY_BUBBLE_OPEN = "bubble-open";
export const RELAY_BUBBLE_CLOSED = "bubble-closed";
export const RELAY_CAMERA = "camera";
export const RELAY_FRAME = "frame";

// At most this many frames per second go to the bubble (a 280 × 210 window needs no more
// to look live, and every frame costs both windows a copy).
export const RELAY_MAX_FPS = 15;
// Frames are sent this wide (the composite's aspect kept): twice the bubble's height
// leaves room for its cover crop on screens with a scale factor of 2.
export const RELAY_FRAME_WIDTH = 480;

// How long the bubble waits for the main window's answer before it starts its own camera.
export const RELAY_ANSWER_WAIT_MS = 1500;
// The bubble says it is still there this often; a window closed without a word (its page
// torn down with it) stops getting frames once it has not been heard for the grace time.
export const RELAY_KEEPALIVE_MS = 2000;
export const RELAY_LISTEN_GRACE_MS = 6000;

// The size a composite of width × height is sent at: never larger than itself.
export function relayFrameSize(width, height) {
  if (!(width > 0) || !(height > 0)) return null;
  const w = Math.min(RELAY_FRAME_WIDTH, Math.round(width));
  return { width: w, height: Math.max(1, Math.round((height * w) / width)) };
}

// Decides, frame by frame, whether the main window sends one: only while a bubble
// listens, one bitmap in the making at a time, and no closer together than the rate
// allows. `now` is in milliseconds.
export function createRelayGate(maxFps = RELAY_MAX_FPS, grace = RELAY_LISTEN_GRACE_MS) {
  const interval = 1000 / maxFps;
  let heardAt = -Infinity;
  let busy = false;
  let last = -Infinity;
  const listening = (now) => now - heardAt <= grace;
  return {
    listening,
    // The bubble spoke (it opened, or is still there) or said it closed.
    heard(now, open = true) {
      heardAt = open ? now : -Infinity;
    },
    // true when a frame should be sent now; the caller then calls done() once it has.
    take(now) {
      if (!listening(now) || busy || now - last < interval) return false;
      busy = true;
      last = now;
      return true;
    },
    done() {
      busy = false;
    },
  };
}

// What the bubble shows for a message from the main window, given what it shows now
// ("waiting", "main" or "camera"): answers the next mode, or null to stay.
export function bubbleModeFor(message, mode) {
  if (!message || typeof message !== "object") return null;
  if (message.type === RELAY_CAMERA) {
    const next = message.running ? "main" : "camera";
    return next === mode ? null : next;
  }
  if (message.type === RELAY_FRAME && mode !== "main") return "main";
  return null;
}
