// The camera bubble window's page: a live view of the presenter camera (not part of any
// recording), a drag strip and a close button. While the main window's camera runs, the
// bubble shows the main window's processed camera (the person over the chosen
// background), relayed frame by frame (camera-relay.js); otherwise it shows its own raw
// camera.
import { invokeCommand } from "../shared/bridge.js";
import { drawImageCover } from "./camera-backgrounds.js";
import {
  CAMERA_RELAY_CHANNEL,
  RELAY_ANSWER_WAIT_MS,
  RELAY_BUBBLE_CLOSED,
  RELAY_BUBBLE_OPEN,
  RELAY_FRAME,
  RELAY_KEEPALIVE_MS,
  bubbleModeFor,
} from "./camera-relay.js";
import { cameraFailureText } from "../tour/tour-cue.js";

const video = document.getElementById("bubble-video");
const canvas = document.getElementById("bubble-canvas");
const status = document.getElementById("bubble-status");
const strip = document.getElementById("bubble-strip");
const close = document.getElementById("bubble-close");
let stream = null;
// What the bubble shows: "waiting" (for the main window's answer), "main" (its relayed
// frames) or "camera" (this window's own camera).
let mode = "waiting";
let framesShown = 0;

function setStatus(text) {
  status.textContent = text;
  status.hidden = text === "";
}

function stopCamera() {
  for (const track of stream?.getTracks() ?? []) track.stop();
  stream = null;
  video.srcObject = null;
}

let starting = false;
async function startCamera() {
  const media = navigator.mediaDevices;
  if (typeof media?.getUserMedia !== "function") {
    setStatus("Camera is not available in this window.");
    return;
  }
  if (starting) return;
  starting = true;
  setStatus("Starting camera...");
  try {
    let opened;
    try {
      opened = await media.getUserMedia({
        video: { width: { ideal: 1280 }, height: { ideal: 720 } },
        audio: false,
      });
    } catch (error) {
      if (error?.name !== "OverconstrainedError") throw error;
      opened = await media.getUserMedia({ video: true, audio: false });
    }
    // The main window's frames may have arrived meanwhile.
    if (mode !== "camera") {
      for (const track of opened.getTracks()) track.stop();
      return;
    }
    stream = opened;
    video.srcObject = stream;
    await video.play();
  } catch (error) {
    stopCamera();
    setStatus(cameraFailureText(error, { linux: /Linux/.test(navigator.userAgent) }));
  } finally {
    starting = false;
  }
}

// ---- the main window's frames ----

function drawRelayedFrame(frame) {
  const width = Math.round(canvas.clientWidth * (window.devicePixelRatio || 1));
  const height = Math.round(canvas.clientHeight * (window.devicePixelRatio || 1));
  if (width > 0 && canvas.width !== width) canvas.width = width;
  if (height > 0 && canvas.height !== height) canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (drawImageCover(ctx, frame, 0, 0, canvas.width, canvas.height)) {
    framesShown += 1;
    canvas.dataset.frames = String(framesShown);
  }
  frame.close?.();
}

function setMode(next) {
  mode = next;
  document.body.dataset.source = next;
  canvas.hidden = next !== "main";
  video.hidden = next === "main";
  if (next === "main") {
    // Said again, so that a main window that came up after this bubble sends frames.
    channel?.postMessage({ type: RELAY_BUBBLE_OPEN });
    stopCamera();
    setStatus(framesShown ? "" : "Starting camera...");
  } else if (next === "camera" && !stream) {
    startCamera();
  }
}

const channel =
  typeof BroadcastChannel === "function" ? new BroadcastChannel(CAMERA_RELAY_CHANNEL) : null;
channel?.addEventListener("message", (event) => {
  const next = bubbleModeFor(event.data, mode);
  if (next) setMode(next);
  if (event.data?.type === RELAY_FRAME && event.data.frame) {
    drawRelayedFrame(event.data.frame);
    setStatus("");
  }
});

video.addEventListener("playing", () => setStatus(""));
strip.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || close.contains(event.target)) return;
  invokeCommand("start_camera_bubble_drag").catch(() => {});
});
close.addEventListener("click", () => {
  stopCamera();
  channel?.postMessage({ type: RELAY_BUBBLE_CLOSED });
  invokeCommand("close_camera_bubble").catch(() => {});
});
window.addEventListener("pagehide", () => {
  stopCamera();
  channel?.postMessage({ type: RELAY_BUBBLE_CLOSED });
});

document.body.dataset.source = mode;
if (channel) {
  channel.postMessage({ type: RELAY_BUBBLE_OPEN });
  setInterval(() => channel.postMessage({ type: RELAY_BUBBLE_OPEN }), RELAY_KEEPALIVE_MS);
  // Without an answer from the main window the bubble shows its own camera.
  setTimeout(() => {
    if (mode === "waiting") setMode("camera");
  }, RELAY_ANSWER_WAIT_MS);
} else {
  setMode("camera");
}
