// The read-aloud voice on the page: the voice menu, the one audio element every page's
// voice plays through (so a running recording can take it into its mix), the browser's
// speech as the fallback, and the speech hooks the prompt stage calls.
import { app, registerFeature, state } from "../shared/app.js";
import { hasBridge, invokeCommand } from "../shared/bridge.js";
import {
  VOICE_STORAGE_KEY,
  createReadAloudPlayer,
  normalizeVoice,
  voiceOptions,
  voiceSetStatus,
} from "./read-aloud-logic.js";
import { byId, el } from "../shared/stage-ui.js";

const ui = {};
let options = voiceOptions();
let player = null;

// Tour status in tour mode, else the recording status (the recording feature words it).
function status(text) {
  app.actions.modeStatus(text);
}

function speak(text, rate, voice, handlers) {
  const synth = window.speechSynthesis;
  if (!synth || typeof window.SpeechSynthesisUtterance !== "function") return false;
  try {
    const utterance = new window.SpeechSynthesisUtterance(text);
    utterance.rate = rate;
    const name = voice.includes(":") ? voice.slice(voice.indexOf(":") + 1) : voice;
    const match = synth.getVoices().find((v) => v.name === voice || (name && v.name === name));
    if (match) utterance.voice = match;
    utterance.onstart = handlers.onstart;
    utterance.onend = handlers.onend;
    utterance.onerror = handlers.onerror;
    synth.speak(utterance);
    return true;
  } catch {
    return false;
  }
}

function createPlayer() {
  return createReadAloudPlayer({
    state,
    invoke: hasBridge() ? invokeCommand : null,
    prepareAudio(data, mimeType) {
      const url = URL.createObjectURL(new Blob([Uint8Array.from(data)], { type: mimeType }));
      const preload = new Audio();
      preload.preload = "auto";
      preload.src = url;
      return { url, preload };
    },
    releaseAudio(entry) {
      if (entry.preload) entry.preload.removeAttribute("src");
      URL.revokeObjectURL(entry.url);
    },
    play(url) {
      ui.audio.src = url;
      ui.audio.currentTime = 0;
      if (state.recording) app.actions.connectSpeechToRecording();
      return ui.audio.play();
    },
    pauseAudio() {
      ui.audio.pause();
      ui.audio.removeAttribute("src");
    },
    speech: window.speechSynthesis ?? null,
    speak,
    setStatus: status,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    texts: { generating: `Generating local ${state.speechTexts.local} narration...` },
  });
}

function fillVoiceMenu() {
  ui.voice.replaceChildren(
    ...options.map((o) => el("option", { value: o.value, textContent: o.label })),
  );
  ui.voice.value = state.readAloudVoice;
}

function chooseVoice(value) {
  state.readAloudVoice = normalizeVoice(value, options);
  localStorage.setItem(VOICE_STORAGE_KEY, state.readAloudVoice);
  ui.voice.value = state.readAloudVoice;
  if (state.auto && state.readAloud) player.playCurrentPage();
  status(voiceSetStatus(state.readAloudVoice, options));
}

function bind() {
  const controls = byId("read-aloud-controls");
  ui.voice = el("select", { id: "read-aloud-voice", "aria-label": "Read-aloud voice" });
  ui.audio = el("audio", { id: "read-aloud-audio", preload: "auto" });
  ui.audio.hidden = true;
  controls?.append(el("label", { className: "read-aloud__voice" }, ["Voice ", ui.voice]), ui.audio);
  fillVoiceMenu();
  ui.voice.addEventListener("change", () => chooseVoice(ui.voice.value));
  for (const name of ["ended", "error"])
    ui.audio.addEventListener(name, () => player.audioEnded(ui.audio.getAttribute("src")));
  player = createPlayer();
  Object.assign(app.actions, {
    startVoiceOver: () => player.playCurrentPage(),
    stopVoiceOver: () => player.stop(),
    stopVoiceOverKeepingAudio: (text) => {
      player.stop({ keepPrepared: true });
      if (text) status(text);
    },
    clearSpeechGate: () => player.clearGate(),
    speechGateBlocks: () => player.speechGateBlocks(),
    speechPlaying: () => player.speechPlaying(),
    holdForSpeech: () => player.holdForSpeech(),
    speechElement: () => ui.audio,
  });
  window.__lumivaneReadAloud = { player: () => player, audio: () => ui.audio };
}

async function start() {
  if (!hasBridge()) return;
  try {
    const texts = await invokeCommand("system_speech_texts", {});
    state.speechTexts = { ...state.speechTexts, ...texts };
    options = voiceOptions(state.speechTexts);
    fillVoiceMenu();
    player = createPlayer();
  } catch {
    // the menu keeps its own labels
  }
}

// The stored choice is read while the page resets, before the features bind.
app.actions.normalizeVoice = (value) => normalizeVoice(value, options);

registerFeature({ bind, start });
