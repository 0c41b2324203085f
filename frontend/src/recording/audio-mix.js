// The take's sound: one audio graph that mixes the microphone, the read-aloud speech and
// the guided narration into the recorder's audio track.
import { app, state } from "../shared/app.js";
import { setSpeechStatus } from "./controls.js";
import { rt } from "./runtime.js";

// A media element can be taken into an audio graph only once, and from then on it is
// heard only through that graph. So the graph that holds the read-aloud and narration
// elements outlives each recording: between takes it routes them to the speakers only
// (closing it would silence them for good and keep them out of every later take).
function audioContextForMix() {
  if (rt.elementContext && rt.elementContext.state !== "closed") return rt.elementContext;
  const Context = window.AudioContext ?? window.webkitAudioContext;
  return Context ? new Context() : null;
}

function connectElement(element, key) {
  const ctx = state.recordingAudioContext;
  if (!ctx || !element) return;
  if (!element.__lumivaneSource) {
    element.__lumivaneSource = ctx.createMediaElementSource(element);
    element.__lumivaneSource.connect(ctx.destination);
    rt.elementContext = ctx;
  }
  const source = element.__lumivaneSource;
  if (source.context !== ctx) throw new Error("the audio element belongs to another audio graph");
  source.connect(state.recordingAudioDestination);
  rt[key] = source;
}

export function ensureRecordingAudioMix(tracks, { includeGuidedNarration = false } = {}) {
  if (!state.recordingAudioContext) {
    const ctx = audioContextForMix();
    if (!ctx) return tracks;
    state.recordingAudioContext = ctx;
    state.recordingAudioDestination = ctx.createMediaStreamDestination();
  }
  // A silent bed under everything: the destination's track then carries sound (silence
  // when nothing else plays) for the whole take, so a take without a microphone, or one
  // whose microphone stalls, keeps an audio track as long as its picture.
  const ctx = state.recordingAudioContext;
  if (!rt.silentBed) {
    const bed = ctx.createConstantSource();
    bed.offset.value = 0;
    bed.connect(state.recordingAudioDestination);
    bed.start();
    rt.silentBed = bed;
  }
  if (ctx.state === "suspended") ctx.resume().catch(() => {});
  for (const source of state.recordingAudioSources) source.disconnect();
  state.recordingAudioSources = [];
  for (const track of tracks.filter((t) => t.readyState === "live")) {
    const source = ctx.createMediaStreamSource(new MediaStream([track]));
    source.connect(state.recordingAudioDestination);
    state.recordingAudioSources.push(source);
  }
  connectSpeechToRecording();
  if (includeGuidedNarration) {
    try {
      connectElement(app.actions.guidedNarrationElement?.(), "narrationSource");
    } catch (error) {
      setSpeechStatus(`Could not include guided narration in recording: ${error}`);
    }
  }
  return state.recordingAudioDestination.stream.getAudioTracks();
}

// Read-aloud speech that starts during the recording joins the mix (speech calls this).
export function connectSpeechToRecording() {
  if (!state.recordingAudioContext || rt.speechSource) return;
  try {
    connectElement(app.actions.speechElement?.(), "speechSource");
  } catch {
    // an element that cannot be routed plays on the speakers only
  }
}

// Ends the mix: the microphone leaves the graph, the speech and narration elements go
// back to the speakers only, and the graph is closed unless it holds such an element.
export function cleanupRecordingAudioMix() {
  const destination = state.recordingAudioDestination;
  for (const source of state.recordingAudioSources) {
    try {
      source.disconnect();
    } catch {
      // already disconnected
    }
  }
  for (const source of [rt.speechSource, rt.narrationSource]) {
    try {
      source?.disconnect(destination);
    } catch {
      // not connected to this recording
    }
  }
  state.recordingAudioSources = [];
  try {
    rt.silentBed?.stop();
    rt.silentBed?.disconnect();
  } catch {
    // already stopped
  }
  rt.silentBed = null;
  rt.speechSource = null;
  rt.narrationSource = null;
  const ctx = state.recordingAudioContext;
  if (ctx && ctx !== rt.elementContext) ctx.close().catch(() => {});
  state.recordingAudioContext = null;
  state.recordingAudioDestination = null;
}
