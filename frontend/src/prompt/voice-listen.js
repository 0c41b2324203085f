// Voice-follow's ear: taps the microphone stream the page already has and sends its sound to
// the recogniser ("voice_follow_audio", 16 kHz mono 16-bit, ~100 ms a call), and reports
// the sound's level for the meter.
//
// The tap runs in an audio graph of its own, so the take's audio mix (its own graph, fed
// from the same tracks) gets no extra node, gain or track from listening.
//
// Which stream: the take's microphone when a take is recording; otherwise
// listeningMicrophone() opens the microphone and shares it, so a take started while
// listening records from the same stream instead of opening the device again.
import { invokeCommand } from "../shared/bridge.js";
import { holdMicrophone, releaseMicrophone } from "../shared/microphone.js";
import { Downsampler, VOICE_RATE, packPcm, rmsLevel, toInt16 } from "./voice-pcm.js";

const CHUNK = VOICE_RATE / 10; // 100 ms
const TAP = "lumivane-voice-tap";
const HOLDER = "voice-follow";

// The worklet is loaded from a Blob address: the app's own scheme cannot be fetched by
// audioWorklet.addModule in every Qt version.
const TAP_SOURCE = `
class VoiceTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(1024);
    this.filled = 0;
  }
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel) {
      for (let i = 0; i < channel.length; i += 1) {
        this.block[this.filled++] = channel[i];
        if (this.filled === this.block.length) {
          this.port.postMessage(this.block, [this.block.buffer]);
          this.block = new Float32Array(1024);
          this.filled = 0;
        }
      }
    }
    return true;
  }
}
registerProcessor("${TAP}", VoiceTap);
`;

const levelHandlers = new Set();
let session = null;

// Calls `handler(level)` with the sound's RMS level (0…1) about ten times a second while
// listening. Returns a function that stops the calls.
export function onLevel(handler) {
  levelHandlers.add(handler);
  return () => levelHandlers.delete(handler);
}

// The microphone stream to listen to: the one already open (a take's), or the microphone
// opened now and shared with any take started later. stopListening lets go of it.
export async function listeningMicrophone() {
  return holdMicrophone(HOLDER);
}

async function tapNode(ctx, onBlock) {
  if (ctx.audioWorklet && typeof AudioWorkletNode === "function") {
    const url = URL.createObjectURL(new Blob([TAP_SOURCE], { type: "text/javascript" }));
    try {
      await ctx.audioWorklet.addModule(url);
      const node = new AudioWorkletNode(ctx, TAP, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        channelCount: 1,
        channelCountMode: "explicit",
        channelInterpretation: "speakers",
      });
      node.port.onmessage = (event) => onBlock(event.data);
      return node;
    } catch (error) {
      console.warn("voice follow: the audio worklet did not load; using a script processor", error);
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  const node = ctx.createScriptProcessor(4096, 1, 1);
  node.onaudioprocess = (event) => onBlock(event.inputBuffer.getChannelData(0).slice());
  return node;
}

// Starts sending the sound of `stream` to the recogniser (voice_follow_start must have
// been called, or be called right after; audio before it is refused and dropped).
export async function startListening(stream) {
  await stopListening({ keepMicrophone: true });
  const Context = window.AudioContext ?? window.webkitAudioContext;
  if (!Context) throw new Error("This page cannot process audio.");
  const ctx = new Context();
  const own = {
    ctx,
    stream,
    downsampler: new Downsampler(ctx.sampleRate, VOICE_RATE),
    pending: new Float32Array(CHUNK),
    filled: 0,
    nodes: [],
  };
  const send = () => {
    const chunk = own.pending;
    own.pending = new Float32Array(CHUNK);
    own.filled = 0;
    const level = rmsLevel(chunk);
    for (const handler of levelHandlers) {
      try {
        handler(level);
      } catch (error) {
        console.error(error);
      }
    }
    invokeCommand("voice_follow_audio", { pcm: packPcm(toInt16(chunk)) }).catch(() => {});
  };
  const onBlock = (block) => {
    if (session !== own) return;
    const samples = own.downsampler.push(block);
    for (let at = 0; at < samples.length;) {
      const take = Math.min(samples.length - at, CHUNK - own.filled);
      own.pending.set(samples.subarray(at, at + take), own.filled);
      own.filled += take;
      at += take;
      if (own.filled === CHUNK) send();
    }
  };
  session = own;
  try {
    const source = ctx.createMediaStreamSource(stream);
    const node = await tapNode(ctx, onBlock);
    // The tap must be pulled to run: it feeds a silent gain into this graph's output.
    const silent = ctx.createGain();
    silent.gain.value = 0;
    source.connect(node);
    node.connect(silent);
    silent.connect(ctx.destination);
    own.nodes = [source, node, silent];
    if (ctx.state === "suspended") await ctx.resume().catch(() => {});
  } catch (error) {
    if (session === own) session = null;
    ctx.close().catch(() => {});
    throw error;
  }
}

// Stops the tap; lets go of the microphone opened by listeningMicrophone unless asked to
// keep it.
export async function stopListening({ keepMicrophone = false } = {}) {
  const own = session;
  session = null;
  if (!keepMicrophone) releaseMicrophone(HOLDER);
  if (!own) return;
  for (const node of own.nodes) {
    try {
      node.disconnect();
    } catch {
      // already disconnected
    }
  }
  if (own.nodes[1]?.port) own.nodes[1].port.onmessage = null;
  await own.ctx.close().catch(() => {});
}
