// The main window's side of the camera bubble's relay (the rules and messages are
// camera-relay.js's): it answers the bubble whether the camera runs and sends it the
// composed frames while it listens.
import { state } from "../shared/app.js";
import {
  CAMERA_RELAY_CHANNEL,
  RELAY_BUBBLE_CLOSED,
  RELAY_BUBBLE_OPEN,
  RELAY_CAMERA,
  RELAY_FRAME,
  createRelayGate,
  relayFrameSize,
} from "./camera-relay.js";

// The channel to the bubble, its gate and the canvas whose frames it gets.
const relay = { channel: null, gate: createRelayGate(), canvas: null };

// The camera bubble window shows what the composite shows: it says when it opens and
// closes, hears whether the camera runs, and gets the composed frames while it listens.
export function openCameraRelay(canvas) {
  relay.canvas = canvas;
  if (typeof BroadcastChannel !== "function") return;
  relay.channel = new BroadcastChannel(CAMERA_RELAY_CHANNEL);
  relay.channel.addEventListener("message", (event) => {
    const type = event.data?.type;
    if (type === RELAY_BUBBLE_OPEN) {
      relay.gate.heard(performance.now());
      announceCamera();
    } else if (type === RELAY_BUBBLE_CLOSED) {
      relay.gate.heard(performance.now(), false);
    }
  });
}

export function announceCamera() {
  relay.channel?.postMessage({ type: RELAY_CAMERA, running: Boolean(state.cameraStream) });
}

// Sends the composite as it is now, scaled down, when the bubble listens and the rate
// allows.
export function relayFrame() {
  if (!relay.channel || !relay.gate.take(performance.now())) return;
  const size = relayFrameSize(relay.canvas.width, relay.canvas.height);
  if (!size || typeof createImageBitmap !== "function") {
    relay.gate.done();
    return;
  }
  createImageBitmap(relay.canvas, {
    resizeWidth: size.width,
    resizeHeight: size.height,
    resizeQuality: "medium",
  })
    .then((bitmap) => {
      if (state.cameraStream) {
        relay.channel.postMessage({ type: RELAY_FRAME, frame: bitmap });
        state.cameraFramesRelayed += 1;
      }
      bitmap.close();
    })
    .catch(() => {
      // a frame that cannot be copied is skipped; the next one is tried
    })
    .finally(() => relay.gate.done());
}

// Whether a bubble listens now.
export function bubbleListening() {
  return relay.gate.listening(performance.now());
}
