// The camera and the microphone a take starts with.
import { app, state } from "../shared/app.js";
import { holdMicrophone, releaseMicrophone } from "../shared/microphone.js";
import { setRecordingStatus } from "./controls.js";
import { rt } from "./runtime.js";
import { microphoneBlockedText, microphoneErrorText } from "./recording-logic.js";

export async function startCamera() {
  if (app.actions.startCamera) return Boolean(await app.actions.startCamera());
  if (rt.cameraStream) return true;
  if (!navigator.mediaDevices?.getUserMedia) return false;
  try {
    rt.cameraStream = await navigator.mediaDevices.getUserMedia({ video: true });
    rt.cameraVideo = document.createElement("video");
    rt.cameraVideo.muted = true;
    rt.cameraVideo.playsInline = true;
    rt.cameraVideo.srcObject = rt.cameraStream;
    await rt.cameraVideo.play();
    return true;
  } catch {
    rt.cameraStream = null;
    rt.cameraVideo = null;
    return false;
  }
}

export function cameraSource() {
  const composite = app.actions.cameraCompositeCanvas?.();
  if (composite && !composite.hidden && composite.width > 0 && composite.height > 0)
    return composite;
  const video = app.actions.cameraPreviewVideo?.() ?? rt.cameraVideo;
  if (video && video.readyState >= 2 && video.videoWidth > 0) return video;
  return null;
}

export async function startMicrophone() {
  if (!navigator.mediaDevices?.getUserMedia) {
    setRecordingStatus("Microphone capture is not available in this build.");
    return null;
  }
  try {
    // Shared with voice-follow when that is listening: the device is never opened twice.
    const stream = await holdMicrophone("take");
    setRecordingStatus("Microphone ready.");
    return stream;
  } catch (error) {
    setRecordingStatus(microphoneErrorText(error, microphoneBlockedText(navigator.userAgent)));
    return null;
  }
}

export function stopMicrophone() {
  releaseMicrophone("take");
  state.microphoneStream = null;
}
