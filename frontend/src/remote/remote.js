// Phone remote on the desktop side: pushing the prompt state to the backend, pulling
// page changes made on a phone, phone commands, the deck upload, the server status
// panel and the join code. Every function takes what it touches as parameters (the
// invoke function, the state object, the elements, fetch), so node can test it.

export const JOIN_CODE_UNKNOWN = "LV-####";
export const PANEL_FIND_LINE = "Find this stage from LumiVane on the Z Fold.";
export const URL_STARTING = "Starting local remote...";
export const MESSAGE_STARTING = "Starting phone remote server.";
export const URL_BROWSER = "Open the LumiVane desktop app to use the phone remote.";
export const MESSAGE_BROWSER = "The browser preview cannot host the native phone remote.";
export const URL_UNAVAILABLE = "Phone remote unavailable";
export const DEVICE_PATH_INTRO =
  "Use LumiVane on the Z Fold to find this presentation stage on the same Wi-Fi network or direct hotspot. Tap the stage name to connect and control this stage.";
export const DEVICE_PATH_STEPS = ["Same Wi-Fi / hotspot", "LumiVane Stage", "Tap to connect"];
export const DEVICE_PATH_INITIAL =
  "On the Z Fold, choose LumiVane > Find LumiVane Stage, then tap the LumiVaneStage name. If venue Wi-Fi blocks local devices, put this computer and the Z Fold on the same phone hotspot.";
export const DEVICE_PATH_READY =
  "On the Z Fold, choose LumiVane > Find LumiVane Stage, then tap the matching LumiVaneStage name to connect.";
export const DEVICE_PATH_NO_SERVER =
  "Open the LumiVane desktop app to start the local phone remote server.";

export const readyMessage = (joinCode) =>
  `${joinCode} is ready. On the Z Fold, choose Find LumiVane Stage and tap the matching stage name.`;

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, "0");

// An address on the phone server: the base's "/r/{token}" prefix, the route, and every
// query item of the base. "#" without a base or when the base does not parse.
export function remoteRoute(baseUrl, route) {
  if (!baseUrl) return "#";
  try {
    const base = new URL(baseUrl);
    const match = base.pathname.match(/^\/r\/[^/]+/);
    const prefix = match ? match[0] : "";
    const text = String(route ?? "");
    const path = text.startsWith("/") ? text : `/${text}`;
    const url = new URL(prefix + path, base.origin);
    base.searchParams.forEach((value, key) => url.searchParams.set(key, value));
    return url.toString();
  } catch {
    return "#";
  }
}

// The desktop reaches its own server through loopback: its content security policy
// admits only loopback addresses, and the LAN address may change under it. Same port,
// path and query as the phone URL.
export function localServerUrl(url) {
  try {
    const parsed = new URL(url);
    parsed.hostname = "127.0.0.1";
    return parsed.toString();
  } catch {
    return "";
  }
}

// 32-bit FNV-1a over the first UTF-16 unit of each code point; bits 16-23 and 8-15.
export function fallbackStageSuffix(text) {
  let hash = 0x811c9dc5;
  for (const ch of String(text)) {
    hash ^= ch.charCodeAt(0);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hex2((hash >>> 16) & 0xff) + hex2((hash >>> 8) & 0xff);
}

// The four hexadecimal digits of the join code: SHA-256 of the trimmed URL, or the
// FNV-1a fallback when the crypto facility is missing or fails.
export async function stageSuffixForRemote(baseUrl, subtle = globalThis.crypto?.subtle) {
  const text = String(baseUrl ?? "").trim();
  if (!text) return "####";
  try {
    if (!subtle) throw new Error("no crypto");
    const digest = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
    return hex2(digest[0]) + hex2(digest[1]);
  } catch {
    return fallbackStageSuffix(text);
  }
}

// The change signature of a push; titles and cues are deliberately not part of it.
// `texts` stands for the pages and notes: a number that changes whenever they do
// (spelling out a long script's text on every render would cost more than the render).
export function promptSignature({ texts, pageIndex, wpm, scrollSeconds, autoScroll, voiceFollow }) {
  return JSON.stringify({
    texts,
    pageIndex,
    wpm,
    scrollSeconds: Math.round(Number(scrollSeconds) * 100) / 100,
    autoScroll,
    voiceFollow: Boolean(voiceFollow),
  });
}

// Pushes the prompt state when it changed since the last push. `pages` are the
// line-wrapped prompt texts, `scriptPages` the script model's pages ({title, cue,
// notes}). Returns true when a push was sent and accepted.
export async function syncRemotePromptState({
  bridge,
  invoke,
  state,
  pages,
  scriptPages,
  scrollSeconds,
  autoScroll,
  voiceFollow = false,
}) {
  if (!bridge) return false;
  const notes = scriptPages.map((page) => String(page?.notes ?? ""));
  const seen = state.remoteTextsSeen;
  if (!seen || !sameList(seen.pages, pages) || !sameList(seen.notes, notes))
    state.remoteTextsSeen = { pages, notes, generation: (seen?.generation ?? 0) + 1 };
  const signature = promptSignature({
    texts: state.remoteTextsSeen.generation,
    pageIndex: state.pageIndex,
    wpm: state.wpm,
    scrollSeconds,
    autoScroll: Boolean(autoScroll),
    voiceFollow,
  });
  if (signature === state.remoteSignature) return false;
  state.remoteSignature = signature;
  // A pull that overlaps a push must not adopt the server's older page (see below).
  state.remotePushSeq = (state.remotePushSeq ?? 0) + 1;
  state.remotePushesInFlight = (state.remotePushesInFlight ?? 0) + 1;
  const texts = {
    pages,
    notes,
    titles: scriptPages.map((page, i) => page?.title || `Slide ${i + 1}`),
    cues: scriptPages.map((page) => page?.cue || ""),
  };
  const position = {
    pageIndex: state.pageIndex,
    wpm: state.wpm,
    scrollSeconds,
    autoScroll: Boolean(autoScroll),
    voiceFollow: Boolean(voiceFollow),
  };
  // The server already holds these texts: only the page, rate and scrolling travel
  // (a long script's pages are hundreds of kilobytes).
  const sent = state.remoteTextsSent;
  const textsHeld = Boolean(sent) && Object.keys(texts).every((k) => sameList(sent[k], texts[k]));
  if (!textsHeld) state.remoteTextsSent = null;
  try {
    if (textsHeld) await invoke("update_remote_prompt_position", position);
    else {
      await invoke("update_remote_prompt_state", { ...texts, ...position });
      if (state.remoteSignature === signature) state.remoteTextsSent = texts;
    }
    return true;
  } catch {
    // Forget it so that the next render sends again, texts and all.
    if (state.remoteSignature === signature) state.remoteSignature = "";
    state.remoteTextsSent = null;
    return false;
  } finally {
    state.remotePushesInFlight -= 1;
  }
}

// A push that is about to go (put off until after a frame): it counts as under way, so
// no pull adopts the server's older page meanwhile. releaseRemotePush ends the hold,
// right before the push itself.
export function holdRemotePush(state) {
  state.remotePushSeq = (state.remotePushSeq ?? 0) + 1;
  state.remotePushesInFlight = (state.remotePushesInFlight ?? 0) + 1;
}

export function releaseRemotePush(state) {
  state.remotePushesInFlight = Math.max(0, (state.remotePushesInFlight ?? 0) - 1);
}

function sameList(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Picks up page changes and decks that arrived from a phone. Failures are silent.
// An answer is dropped when a push was under way when it was asked for, or started
// while it travelled: the server's copy was older than the desktop's, and adopting its
// page would undo the presenter's last move.
export async function pullRemotePromptState({
  bridge,
  fetchFn = globalThis.fetch,
  state,
  totalPages,
  render,
}) {
  if (!bridge || !state.remoteUrl) return false;
  if (state.remotePushesInFlight > 0) return false;
  const seq = state.remotePushSeq ?? 0;
  try {
    const local = localServerUrl(state.remoteUrl);
    // The state's validator: an unchanged state answers 304 without a body, so the pull
    // costs next to nothing until a phone (or this page's own push) changes something.
    const response = await fetchFn(remoteRoute(local, "/state"), {
      cache: "no-store",
      headers: { "If-None-Match": state.remoteStateTag || '"0"' },
    });
    if (response.status === 304 || !response.ok) return false;
    const tag = response.headers?.get?.("ETag") || "";
    const remote = await response.json();
    if ((state.remotePushSeq ?? 0) !== seq || state.remotePushesInFlight > 0) return false;
    state.remoteStateTag = tag;
    // While a new deck converts, the server still reports the one before it: the
    // desktop keeps showing its own until the upload answers.
    const converting = Boolean(state.deckImport?.uploading);
    if (remote.deckLoaded && !converting) {
      state.deckRemoteUploaded = true;
      state.deckServerBaseUrl = local;
      const count = Number(remote.slideCount);
      if (count) state.deckSlideCount = count;
    }
    if (Number.isInteger(remote.pageIndex) && remote.pageIndex !== state.pageIndex) {
      const last = Math.max(1, totalPages()) - 1;
      state.pageIndex = Math.min(Math.max(remote.pageIndex, 0), last);
      render();
      return true;
    }
  } catch {
    // unreachable server, no URL yet, bad JSON: try again on the next pull
  }
  return false;
}

// Listener of "lumivane://remote-command".
export function handleRemoteCommand(payload, { logTimelineEvent, go, toggleAutoScroll }) {
  const command = String(payload ?? "").toUpperCase();
  logTimelineEvent("remote", { command }, command);
  if (command === "NEXT") return go(1);
  if (command === "PREV") return go(-1);
  if (command === "SCROLL") return toggleAutoScroll();
  console.info(`Ignored phone remote command: ${command}`);
  return undefined;
}

// Uploads the chosen deck once the server is known. Returns true on success.
export async function syncDeckToRemote({
  fetchFn = globalThis.fetch,
  state,
  remap,
  clampPage,
  render,
  setDeckStatus,
}) {
  const file = state.deckFile;
  if (!file || state.deckRemoteUploaded || !state.remoteUrl) return false;
  const baseUrl = localServerUrl(state.remoteUrl);
  try {
    const response = await fetchFn(remoteRoute(baseUrl, "/deck"), {
      method: "POST",
      headers: {
        "Content-Type": "application/pdf",
        "X-File-Name": state.deckName ? encodeURIComponent(state.deckName) : "deck.pdf",
      },
      body: file,
    });
    const text = await response.text();
    if (!response.ok) throw new Error(text);
    const answer = JSON.parse(text);
    if (state.deckFile !== file) return false; // another deck was chosen meanwhile
    state.deckRemoteUploaded = true;
    state.deckSlideCount = Number(answer?.slideCount) || 0;
    state.deckServerBaseUrl = baseUrl;
    remap();
    clampPage();
    setDeckStatus(
      `${state.deckName} converted to ${state.deckSlideCount} slide images for LumiVane and phone/DeX.`,
    );
    render();
    return true;
  } catch (error) {
    if (state.deckFile === file) setDeckStatus(`PDF conversion failed: ${String(error)}`);
    return false;
  }
}

// The slide picture of page n (1-based) once the server holds the deck.
export function remoteSlideUrl(baseUrl, n) {
  return `${baseUrl}slide/${n}.png?v=${n}`;
}

function setLink(link, text, href) {
  if (!link) return;
  link.textContent = text;
  if (href) link.setAttribute("href", href);
  else link.removeAttribute("href");
}

// Marks the three device-path steps and sets the device-path message.
export function updateDevicePathLinks(baseUrl, els) {
  const active = Boolean(baseUrl);
  for (const step of els.devicePathSteps ?? []) step.classList.toggle("is-active", active);
  if (els.devicePathMessage)
    els.devicePathMessage.textContent = active ? DEVICE_PATH_READY : DEVICE_PATH_NO_SERVER;
}

// Reads the server status once at start-up and fills the remote panel.
export async function loadRemoteServerStatus({ bridge, invoke, state, els, syncDeck, subtle }) {
  const show = (joinCode, urlText, href, message) => {
    if (els.remoteJoinCode) els.remoteJoinCode.textContent = joinCode;
    setLink(els.remoteUrl, urlText, href);
    if (els.remoteMessage) els.remoteMessage.textContent = message;
  };
  if (!bridge) {
    show(JOIN_CODE_UNKNOWN, URL_BROWSER, "", MESSAGE_BROWSER);
    updateDevicePathLinks("", els);
    return null;
  }
  let status;
  try {
    status = await invoke("remote_server_status", {});
  } catch (error) {
    status = { running: false, url: "", bindAddr: "", message: String(error ?? "") };
  }
  if (status?.running && status.url) {
    const joinCode = `LV-${await stageSuffixForRemote(status.url, subtle)}`;
    state.remoteUrl = status.url;
    // The address the desktop itself uses for the server (uploads, slide pictures).
    state.remoteServerUrl = localServerUrl(status.url);
    state.deckServerBaseUrl = state.remoteServerUrl;
    state.remoteJoinCode = joinCode;
    show(joinCode, status.url, status.url, readyMessage(joinCode));
    updateDevicePathLinks(status.url, els);
    await syncDeck?.();
  } else {
    state.remoteJoinCode = JOIN_CODE_UNKNOWN;
    show(JOIN_CODE_UNKNOWN, URL_UNAVAILABLE, "", String(status?.message ?? ""));
    updateDevicePathLinks("", els);
  }
  return status;
}

// Builds the static parts of the remote panel and the device-path block; returns the
// elements the functions above update.
export function buildRemotePanel(panel, devicePath, doc = globalThis.document) {
  const make = (tag, className, text) => {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const caption = make("p", "remote__caption", "LumiVane Stage");
  const joinCode = make("p", "remote__join-code", JOIN_CODE_UNKNOWN);
  const find = make("p", "remote__find", PANEL_FIND_LINE);
  const url = make("a", "remote__url", URL_STARTING);
  url.target = "_blank";
  url.rel = "noopener";
  const message = make("p", "remote__message", MESSAGE_STARTING);
  const buttons = make("div", "remote__buttons");
  const prev = make("button", "remote__prev", "Prev");
  const next = make("button", "remote__next", "Next");
  prev.type = "button";
  next.type = "button";
  buttons.append(prev, next);
  panel.replaceChildren(caption, joinCode, find, url, message, buttons);

  const heading = make("h3", "device-path__title", "Device Path");
  const intro = make("p", "device-path__intro", DEVICE_PATH_INTRO);
  const list = make("ol", "device-path__steps");
  const steps = DEVICE_PATH_STEPS.map((text) => make("li", "device-path__step", text));
  list.append(...steps);
  const pathMessage = make("p", "device-path__message", DEVICE_PATH_INITIAL);
  devicePath.replaceChildren(heading, intro, list, pathMessage);

  return {
    remoteJoinCode: joinCode,
    remoteUrl: url,
    remoteMessage: message,
    remotePrev: prev,
    remoteNext: next,
    devicePathSteps: steps,
    devicePathMessage: pathMessage,
  };
}
