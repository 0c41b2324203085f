// Read-aloud without the page: the voice menu, the rates sent to the backend and to the
// browser's speech, and the player that prepares each page's audio once (cache and
// in-flight requests by page, text, rate and voice), plays the current page, prefetches
// the next one and holds the prompt at the top until a studio voice has started (the
// speech gate). The page hands it its state and the few things it cannot do itself.
import { DEFAULT_WPM } from "../shared/state.js";

export const VOICE_STORAGE_KEY = "lumivane-read-aloud-voice";
export const DEFAULT_VOICE = "openai:coral";
export const NEURAL_LEAD_IN_MS = 320;

const SERVICE_VOICES = [
  "Coral",
  "Alloy",
  "Ash",
  "Ballad",
  "Nova",
  "Sage",
  "Shimmer",
  "Verse",
  "Marin",
  "Cedar",
];

// The menu; the two system entries' labels come from the platform when it names them.
export function voiceOptions(texts = {}) {
  return [
    ...SERVICE_VOICES.map((label) => ({ value: `openai:${label.toLowerCase()}`, label })),
    { value: "apple:Samantha", label: texts.namedVoiceLabel || "Local Apple Samantha" },
    { value: "apple:", label: texts.defaultVoiceLabel || "Local Apple default" },
  ];
}

export function normalizeVoice(value, options = voiceOptions()) {
  const v = String(value ?? "");
  return options.some((o) => o.value === v) ? v : DEFAULT_VOICE;
}

export function voiceSetStatus(value, options = voiceOptions()) {
  const label = value ? options.find((o) => o.value === value)?.label : "";
  return label ? `Read-aloud voice set to ${label}.` : "Read-aloud voice set to system default.";
}

export function isNeuralVoice(voice) {
  return String(voice ?? "").startsWith("openai:");
}

// Words per minute sent with a read-aloud request.
export function sentRate(wpm) {
  return Math.min(165, Math.max(115, Math.round(Number(wpm) * 0.9)));
}

// The browser speech rate for a sent rate.
export function browserRate(rate) {
  return Math.min(1.14, Math.max(0.72, rate / DEFAULT_WPM));
}

export function speechKey(pageIndex, text, rate, voice) {
  return JSON.stringify({ pageIndex, text, rate, voice });
}

export const PREPARING_NEURAL =
  "Preparing this slide's voice-over. Scroll will start with the audio...";
export const BROWSER_FALLBACK =
  "Reading script aloud. Browser fallback audio may not be included in saved recordings.";

// io:
//   state                         the page state (pages, pageIndex, wpm, auto, readAloud,
//                                 readAloudVoice, recording, promptOffset, page timers)
//   invoke(name, args) | null     the bridge (null outside the desktop shell)
//   prepareAudio(data, mimeType)  → { url, preload } an object URL and a preloading element
//   releaseAudio(entry)           revokes the URL
//   play(url) → Promise           plays the URL from the start on the page's audio element
//   pauseAudio()                  stops that element
//   speech                        the browser's speech synthesis, or null
//   speak(text, rate, voice, { onstart, onend, onerror }) → boolean (false: cannot)
//   setStatus(text)
//   wait(ms) → Promise
//   texts { generating }          "Generating local … narration..."
export function createReadAloudPlayer(io) {
  const { state } = io;
  const finished = new Map(); // key → entry
  const pending = new Map(); // key → Promise<entry|null>
  let generation = 0; // bumped when prepared entries are discarded
  let sequence = 0;
  let gate = null; // { pageIndex, waiting, released }
  let current = null; // the entry playing
  // The page whose voice is being prepared or plays ({ seq, pageIndex, browser }); the
  // prompt does not leave that page before it ends.
  let voicing = null;

  const pageText = (index) => String(state.pages?.[index] ?? "").trim();
  const rate = () => sentRate(state.wpm);
  const voice = () => state.readAloudVoice || DEFAULT_VOICE;
  const keyFor = (index) => speechKey(index, pageText(index), rate(), voice());

  function discard(entry) {
    if (entry) io.releaseAudio(entry);
  }

  // The page's audio, requested once per key; a result whose page has changed since
  // (text, rate or voice) is dropped.
  function prepare(index) {
    const key = keyFor(index);
    if (finished.has(key)) return Promise.resolve(finished.get(key));
    if (pending.has(key)) return pending.get(key);
    const text = pageText(index);
    const args = { text, rate: rate(), voice: voice() };
    const born = generation;
    const request = (async () => {
      try {
        if (!text) throw "LumiVane could not prepare empty script narration.";
        const result = await io.invoke("synthesize_script_speech", args);
        const data = result?.data;
        if (!data || !data.length) throw "LumiVane could not generate script narration.";
        const entry = {
          key,
          message: result.message ?? "",
          ...io.prepareAudio(data, result.mimeType || "audio/mp4"),
        };
        if (born !== generation || keyFor(index) !== key) {
          discard(entry);
          return null;
        }
        finished.set(key, entry);
        return entry;
      } finally {
        if (pending.get(key) === request) pending.delete(key);
      }
    })();
    pending.set(key, request);
    return request;
  }

  function setGate() {
    gate = { pageIndex: state.pageIndex, waiting: true, released: false };
    state.promptOffset = 0;
    state.autoPageStartedAt = 0;
    state.lastAutoTick = 0;
  }

  function releaseGate() {
    if (!gate) return;
    gate.waiting = false;
    gate.released = true;
    state.autoPageStartedAt = 0;
  }

  function quiet(seq) {
    if (voicing?.seq === seq) voicing = null;
  }

  function browserSpeak(text, seq) {
    const page = state.pageIndex;
    const started = io.speak(text, browserRate(rate()), voice(), {
      onstart: () => releaseGate(),
      onend: () => {
        quiet(seq);
        if (seq === sequence) io.setStatus("Script read-aloud finished.");
      },
      onerror: () => {
        quiet(seq);
        if (seq === sequence) io.setStatus("Script read-aloud was interrupted.");
      },
    });
    if (started) {
      if (seq === sequence) voicing = { seq, pageIndex: page, browser: true };
      io.setStatus(BROWSER_FALLBACK);
    } else quiet(seq);
    // Whatever happens, the prompt is not held for speech that may never start.
    releaseGate();
  }

  async function playCurrentPage() {
    const text = pageText(state.pageIndex);
    if (!text) {
      stop();
      return;
    }
    const seq = ++sequence;
    io.pauseAudio();
    io.speech?.cancel?.();
    setGate();
    voicing = { seq, pageIndex: state.pageIndex, browser: false };
    if (!io.invoke) {
      browserSpeak(text, seq);
      return;
    }
    const neural = isNeuralVoice(voice());
    const page = state.pageIndex;
    io.setStatus(neural ? PREPARING_NEURAL : io.texts.generating);
    let entry;
    try {
      entry = await prepare(page);
    } catch (error) {
      if (seq !== sequence) return;
      io.setStatus(`Native read-aloud failed: ${error}`);
      browserSpeak(text, seq);
      return;
    }
    if (seq !== sequence || state.pageIndex !== page || !state.auto || !state.readAloud) return;
    if (!entry) {
      quiet(seq);
      return;
    }
    finished.delete(entry.key);
    current = entry;
    try {
      await io.play(entry.url);
    } catch {
      if (seq === sequence) browserSpeak(text, seq);
      return;
    }
    if (neural) await io.wait(NEURAL_LEAD_IN_MS);
    if (seq !== sequence) return;
    releaseGate();
    io.setStatus(
      entry.message ||
        (state.recording ? "Reading script aloud into this recording." : "Reading script aloud."),
    );
    if (neural && pageText(page + 1)) prepare(page + 1).catch(() => {});
  }

  function stop({ keepSequence = false, keepPrepared = false } = {}) {
    if (!keepSequence) sequence += 1;
    gate = null;
    voicing = null;
    io.pauseAudio();
    discard(current);
    current = null;
    if (!keepPrepared) {
      generation += 1;
      for (const entry of finished.values()) discard(entry);
      finished.clear();
      pending.clear();
    }
    io.speech?.cancel?.();
  }

  return {
    playCurrentPage,
    prepare,
    stop,
    // Whether auto-scroll must hold the prompt for this page's studio voice.
    speechGateBlocks() {
      if (!state.auto || !state.readAloud || !isNeuralVoice(voice())) return false;
      if (!pageText(state.pageIndex)) return false;
      return !(gate && gate.pageIndex === state.pageIndex && gate.released);
    },
    // Called by the held auto-scroll loop: (re)starts the page's speech when no request
    // for this page is under way.
    holdForSpeech() {
      if (!gate || gate.pageIndex !== state.pageIndex || !gate.waiting) playCurrentPage();
    },
    clearGate() {
      gate = null;
    },
    // Whether the current page's voice is still being prepared or plays.
    speechPlaying() {
      if (!voicing || voicing.pageIndex !== state.pageIndex) return false;
      if (!state.auto || !state.readAloud) return false;
      if (voicing.browser) return Boolean(io.speech?.speaking || io.speech?.pending);
      return true;
    },
    // The page's audio element reports the end of `url` (or an error playing it).
    audioEnded(url) {
      if (voicing && !voicing.browser && current && current.url === url) voicing = null;
    },
    get sequence() {
      return sequence;
    },
    get gate() {
      return gate;
    },
    cachedKeys: () => [...finished.keys()],
    pendingKeys: () => [...pending.keys()],
  };
}
