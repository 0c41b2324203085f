// The camera bubble window's page: a live preview of the presenter camera (not part
// of any recording), a drag strip and a close button.
import { invokeCommand } from "./bridge.js";
import { cameraFailureText } from "./tour-cue.js";

const video = document.getElementById("bubble-video");
const status = document.getElementById("bubble-status");
const strip = document.getElementById("bubble-strip");
const close = document.getElementById("bubble-close");
let stream = null;

function setStatus(text) {
  status.textContent = text;
  status.hidden = text === "";
}

function stopCamera() {
  for (const track of stream?.getTracks() ?? []) track.stop();
  stream = null;
  video.srcObject = null;
}

async function startCamera() {
  const media = navigator.mediaDevices;
  if (typeof media?.getUserMedia !== "function") {
    setStatus("Camera is not available in this window.");
    return;
  }
  setStatus("Starting camera...");
  try {
    try {
      stream = await media.getUserMedia({
        video: { width: { ideal: 1280 }, height: { ideal: 720 } },
        audio: false,
      });
    } catch (error) {
      if (error?.name !== "OverconstrainedError") throw error;
      stream = await media.getUserMedia({ video: true, audio: false });
    }
    video.srcObject = stream;
    await video.play();
  } catch (error) {
    stopCamera();
    setStatus(cameraFailureText(error, { linux: /Linux/.test(navigator.userAgent) }));
  }
}

video.addEventListener("playing", () => setStatus(""));
strip.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || close.contains(event.target)) return;
  invokeCommand("start_camera_bubble_drag").catch(() => {});
});
close.addEventListener("click", () => {
  stopCamera();
  invokeCommand("close_camera_bubble").catch(() => {});
});
window.addEventListener("pagehide", stopCamera);
startCamera();
