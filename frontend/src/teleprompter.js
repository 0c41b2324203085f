// The prompt stage of the main window: script and notes pickers, the teleprompter,
// slide strip, timings, the presentation target, the PDF deck and the workspace
// panels. Rules live in the DOM-free modules; this module reads and writes the page.
import { registerFeature } from './app.js';
import { getInvoke, hasBridge } from './bridge.js';
import {
  SCRIPT_STATUS_INITIAL,
  clampPageIndex,
  createModelState,
  editScriptText,
  loadNotes,
  loadScript,
  notesLoadFailedMessage,
  scriptLoadFailedMessage,
  scriptMirrorText,
  slideSeconds,
} from './script-model.js';
import {
  WORKSPACE_PANELS_KEY,
  autoScrollButton,
  autoScrollTick,
  createMeasurer,
  createStageState,
  goToPage,
  maxOffset,
  offsetTransform,
  panelToggle,
  promptFont,
  readAloudToggle,
  readPanels,
  readouts,
  recordScrollButton,
  scrollTimeEstimate,
  setViewMode,
  slideStripEntries,
  stageText,
  startAutoScroll,
  stopAutoScroll,
  wrapText,
  wrapWidth,
  writePanels,
} from './prompt-logic.js';
import {
  PRESENTATION_TARGETS,
  audienceOutput,
  changeTarget,
  createControlState,
  openAccessibilitySettings,
  platformTexts,
  refreshFrontmost,
  sendSlideCommand,
} from './presentation-control.js';
import {
  NO_DECK_NAME,
  chooseDeck,
  createDeckState,
  hasSlideImages,
  previewSource,
  slideImageUrl,
  uploadDeck,
} from './deck-import.js';

const TEXT_PICKER = 'text/plain,text/markdown,.txt,.md';
const PDF_PICKER = 'application/pdf,.pdf';

let app = null;
let state = null;
const ui = {};
const measurer = createMeasurer(() => document.createElement('canvas'));
let panels = { left: false, right: false };

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of [].concat(children)) node.append(child);
  return node;
}

function byId(id) {
  return document.getElementById(id);
}

function invoker() {
  const invoke = getInvoke();
  return invoke ? (name, args) => invoke(name, args) : null;
}

// Speech hooks (read-aloud arrives with speech synthesis; until then nothing holds).
function voice(name, ...args) {
  return app.actions[name]?.(...args);
}

// ---------------------------------------------------------------------------------
// Building the controls into the page's containers

function buildScriptControls() {
  const host = byId('rail-script-controls');
  ui.scriptInput = el('input', { type: 'file', accept: TEXT_PICKER, hidden: true, id: 'script-file' });
  ui.notesInput = el('input', { type: 'file', accept: TEXT_PICKER, hidden: true, id: 'notes-file' });
  ui.loadScript = el('button', { type: 'button', id: 'load-script', textContent: 'Load script' });
  ui.loadNotes = el('button', { type: 'button', id: 'load-notes', textContent: 'Load notes' });
  ui.scriptStatus = el('p', { id: 'script-status', className: 'tp-status', textContent: SCRIPT_STATUS_INITIAL });
  host?.append(ui.loadScript, ui.scriptInput, ui.loadNotes, ui.notesInput, ui.scriptStatus);
  ui.scriptText = byId('script-text');
}

function buildCue() {
  const host = byId('rail-cue');
  ui.cueTitle = el('h3', { id: 'cue-title' });
  ui.cueText = el('p', { id: 'cue-text', className: 'tp-cue' });
  ui.slideTime = el('p', { id: 'slide-time', className: 'tp-time' });
  ui.deckTime = el('p', { id: 'deck-time', className: 'tp-time' });
  ui.railSlide = el('span', { id: 'rail-slide-time' });
  ui.railDeck = el('span', { id: 'rail-deck-time' });
  ui.railRemaining = el('span', { id: 'rail-remaining-time' });
  const rail = el('dl', { className: 'tp-rail-timings' }, [
    el('dt', { textContent: 'Slide' }), el('dd', {}, ui.railSlide),
    el('dt', { textContent: 'Deck' }), el('dd', {}, ui.railDeck),
    el('dt', { textContent: 'Remaining' }), el('dd', {}, ui.railRemaining),
  ]);
  host?.append(ui.cueTitle, ui.cueText, ui.slideTime, ui.deckTime, rail);
}

function buildTarget() {
  const host = byId('rail-target');
  ui.target = el('select', { id: 'presentation-target', 'aria-label': 'Presentation App' },
    PRESENTATION_TARGETS.map((t) => el('option', { value: t.value, textContent: t.text })));
  ui.targetStatus = el('span', { id: 'presentation-status', hidden: true });
  ui.targetVerb = el('strong', { id: 'target-verb' });
  ui.targetLabel = el('span', { id: 'target-label' });
  ui.targetDetail = el('p', { id: 'target-detail', className: 'tp-status' });
  ui.targetReadout = el('div', { id: 'target-readout', className: 'tp-target' },
    [ui.targetVerb, ' ', ui.targetLabel, ui.targetDetail]);
  ui.openSettings = el('button', { type: 'button', id: 'open-settings', textContent: 'Open macOS Settings', hidden: true });
  host?.append(el('h3', { textContent: 'Presentation App' }), ui.target, ui.targetStatus, ui.targetReadout, ui.openSettings);
}

function buildDeck() {
  const host = byId('rail-deck');
  ui.deckInput = el('input', { type: 'file', accept: PDF_PICKER, hidden: true, id: 'deck-file' });
  ui.loadDeck = el('button', { type: 'button', id: 'load-pdf', textContent: 'Load PDF' });
  ui.deckStatus = el('p', { id: 'deck-status', className: 'tp-status' });
  host?.append(el('h3', { textContent: 'PDF deck' }), ui.loadDeck, ui.deckInput, ui.deckStatus);

  const preview = byId('deck-preview');
  ui.deckPreview = preview;
  ui.deckName = el('span', { id: 'deck-name', className: 'tp-deck-name', textContent: NO_DECK_NAME });
  ui.deckImage = el('img', { id: 'deck-image', className: 'tp-deck-image', alt: 'Current slide' });
  ui.deckHint = el('div', { className: 'tp-deck-hint' }, [
    el('strong', { textContent: 'Prompt stage preview' }),
    el('span', { textContent: 'Use notes with Keynote or PowerPoint, or load an exported PDF deck for LumiVane preview.' }),
  ]);
  preview?.prepend(ui.deckName, ui.deckImage, ui.deckHint);
}

function toggle(id, label, checked) {
  const input = el('input', { type: 'checkbox', id, checked });
  return { input, label: el('label', {}, [input, ` ${label}`]) };
}

function buildPromptWindow() {
  const host = byId('rail-prompt-window');
  const mirror = toggle('toggle-mirror', 'Mirror text', false);
  const glass = toggle('toggle-glass', 'Glass overlay', true);
  const focus = toggle('toggle-focus', 'Focus lock', true);
  const advance = toggle('toggle-auto-advance', 'Auto-advance slides', true);
  ui.mirror = mirror.input;
  ui.glass = glass.input;
  ui.focus = focus.input;
  ui.autoAdvance = advance.input;
  host?.append(el('h3', { textContent: 'Prompt Window' }), mirror.label, glass.label, focus.label, advance.label);
}

function buildStage() {
  ui.teleprompter = byId('teleprompter');
  ui.viewport = byId('prompt-viewport');
  ui.promptText = byId('prompt-text');
  ui.viewPrompt = byId('view-prompt');
  ui.viewNotes = byId('view-notes');
  ui.band = el('div', { className: 'tp-band', 'aria-hidden': 'true' }, el('div', { className: 'tp-band__guide' }));
  ui.viewport?.append(ui.band);
  ui.pageMeter = byId('page-meter');
  ui.wordMeter = byId('word-meter');
  ui.audience = byId('audience-output');
  ui.pageCount = el('span', { id: 'page-count', className: 'meter' });
  byId('page-meter')?.after(ui.pageCount);
  ui.strip = byId('slide-strip');
  ui.prev = byId('prev-slide');
  ui.next = byId('next-slide');
  ui.float = byId('float-prompt');
  ui.autoScroll = byId('auto-scroll');
  ui.recordScroll = byId('record-scroll');
  ui.progress = document.querySelector('#progress-timeline .progress-timeline__bar');
  ui.readAloud = byId('read-aloud-toggle');
  ui.wpmValue = byId('pace-value');
  const sidecar = byId('sidecar-ribbon');
  ui.sidecarStep = el('span', { id: 'sidecar-step' });
  ui.sidecarCue = el('span', { id: 'sidecar-cue' });
  sidecar?.append(ui.sidecarStep, ' ', ui.sidecarCue);
}

function addStyles() {
  if (document.querySelector('link[data-teleprompter]')) return;
  document.head.append(el('link', { rel: 'stylesheet', href: '/src/teleprompter.css', dataset: { teleprompter: '1' } }));
}

// ---------------------------------------------------------------------------------
// Actions

function setScriptStatus(text) {
  ui.scriptStatus.textContent = text;
}

function setDeckStatus(text) {
  ui.deckStatus.textContent = text;
}

function fileErrorText(error) {
  return error && typeof error === 'object' && 'message' in error ? error.message : error;
}

async function onScriptChosen() {
  const file = ui.scriptInput.files?.[0];
  try {
    if (!file) return;
    const text = await file.text();
    voice('stopVoiceOver');
    setScriptStatus(loadScript(state, text, file.name));
    if (ui.scriptText) {
      ui.scriptText.value = scriptMirrorText(state);
      ui.scriptText.hidden = false;
    }
    state.lastRenderedPageIndex = -1;
    app.render();
  } catch (error) {
    setScriptStatus(scriptLoadFailedMessage(fileErrorText(error)));
  } finally {
    ui.scriptInput.value = '';
  }
}

async function onNotesChosen() {
  const file = ui.notesInput.files?.[0];
  try {
    if (!file) return;
    const text = await file.text();
    const result = loadNotes(state, text, file.name);
    setScriptStatus(result.message);
    if (result.ok) {
      state.lastRenderedPageIndex = -1;
      app.render();
    }
  } catch (error) {
    setScriptStatus(notesLoadFailedMessage(fileErrorText(error)));
  } finally {
    ui.notesInput.value = '';
  }
}

function onScriptEdited() {
  voice('stopVoiceOver');
  editScriptText(state, ui.scriptText.value);
  app.render();
}

function applyOffset(offset) {
  if (ui.promptText) ui.promptText.style.transform = offsetTransform(offset, ui.mirror?.checked);
}

function stageIo() {
  return {
    heights: () => ({ text: ui.promptText.offsetHeight, visible: ui.viewport.clientHeight }),
    applyOffset,
    render: () => app.render(),
    speechGateBlocks: () => Boolean(voice('speechGateBlocks')),
    holdForSpeech: () => voice('holdForSpeech'),
    startVoiceOver: () => voice('startVoiceOver'),
    stopVoiceOver: () => voice('stopVoiceOver'),
    stopVoiceOverKeepingAudio: (status) => voice('stopVoiceOverKeepingAudio', status),
    clearSpeechGate: () => voice('clearSpeechGate'),
    sendSlideCommand: (command) => sendCommand(command),
    logSlide: (label, from, to) => app.actions.logTimelineEvent('slide', { label, from, to }),
    advance: () => go(1),
    stop: () => stopAutoScroll(state, stageIo()),
  };
}

function sendCommand(command) {
  return sendSlideCommand(state, command, {
    invoke: invoker(),
    optionText: ui.target?.selectedOptions?.[0]?.textContent,
    onFailure: () => voice('stopVoiceOver'),
  });
}

function go(delta) {
  return goToPage(state, delta, stageIo());
}

function startScroll(options) {
  return startAutoScroll(state, stageIo(), options);
}

function toggleAutoScroll() {
  if (state.auto) stopAutoScroll(state, stageIo());
  else startScroll();
}

async function recordAndScroll() {
  if (!state.recording) await app.actions.startRecording();
  if (state.recording) startScroll({ withVoiceOver: state.readAloud });
}

function controlIo() {
  return {
    hasBridge: hasBridge(),
    optionText: ui.target?.selectedOptions?.[0]?.textContent,
    redraw: () => renderAudience(),
    refresh: () => refreshFrontmost(state, { invoke: invoker(), redraw: () => renderAudience() }),
  };
}

async function openFloatingPrompt() {
  const pip = globalThis.documentPictureInPicture;
  if (!pip?.requestWindow) {
    ui.float.textContent = 'PiP Unavailable';
    ui.float.disabled = true;
    return;
  }
  if (state.pipWindow && !state.pipWindow.closed) return;
  const win = await pip.requestWindow({ width: 520, height: 220 });
  const style = win.document.createElement('style');
  style.textContent = `html,body{margin:0;height:100%;background:rgba(3,13,24,0.86);color:#f8fbff;}
    body{display:flex;align-items:center;justify-content:center;font-family:system-ui,sans-serif;}
    p{margin:0;padding:18px 24px;text-align:center;font-weight:700;line-height:1.35;
      font-size:clamp(23px,7vw,34px);white-space:pre-wrap;}
    .guide{position:fixed;left:0;right:0;top:50%;height:1px;background:rgba(64,224,255,0.7);}`;
  const paragraph = win.document.createElement('p');
  const guide = win.document.createElement('div');
  guide.className = 'guide';
  win.document.head.append(style);
  win.document.body.append(guide, paragraph);
  state.pipWindow = win;
  win.addEventListener('pagehide', () => {
    state.pipWindow = null;
  });
  app.render();
}

function storePanels() {
  try {
    localStorage.setItem(WORKSPACE_PANELS_KEY, writePanels(panels));
  } catch {
    // storage full or disabled: the panels still toggle
  }
}

function renderPanels() {
  for (const [side, name] of [['left', 'setup'], ['right', 'details']]) {
    const collapsed = panels[side];
    const panel = document.querySelector(`[data-panel="${name}"]`);
    panel?.classList.toggle('panel--collapsed', collapsed);
    document.body.dataset[`panels${name[0].toUpperCase()}${name.slice(1)}`] = collapsed ? 'collapsed' : 'expanded';
    const button = document.querySelector(`[data-toggle-panel="${name}"]`);
    if (button) {
      const { text, arrow } = panelToggle(side, collapsed);
      button.textContent = arrow;
      button.title = text;
      button.setAttribute('aria-label', text);
    }
  }
}

// ---------------------------------------------------------------------------------
// Rendering

function wrappedPrompt(text) {
  const node = ui.promptText;
  const computed = getComputedStyle(node);
  const font = promptFont(computed.fontWeight, computed.fontSize, computed.fontFamily);
  return wrapText(text, (t) => measurer.measure(t, font), wrapWidth(node.clientWidth));
}

function renderAudience() {
  const optionText = ui.target?.selectedOptions?.[0]?.textContent;
  const out = audienceOutput(state, optionText);
  if (ui.audience) ui.audience.textContent = out.header.join(' \u00b7 ');
  ui.targetVerb.textContent = out.verb;
  ui.targetLabel.textContent = out.label;
  ui.targetDetail.textContent = out.detail;
  ui.targetReadout.classList.toggle('tp-target--external', out.external);
  ui.targetReadout.classList.toggle('tp-target--warning', out.warning);
  ui.openSettings.hidden = !out.showSettingsButton;
  ui.targetStatus.textContent = state.presentationControlStatus;
}

function renderStrip(images) {
  const entries = slideStripEntries(state);
  const frag = document.createDocumentFragment();
  for (const entry of entries) {
    const button = el('button', {
      type: 'button',
      className: `tp-strip__item${entry.current ? ' tp-strip__item--current' : ''}`,
      dataset: { page: String(entry.index) },
    });
    if (entry.current) button.setAttribute('aria-current', 'true');
    if (images) {
      button.append(el('img', {
        className: 'tp-strip__thumb',
        alt: '',
        loading: 'lazy',
        src: slideImageUrl(state.deckServerBaseUrl, Math.min(entry.index + 1, state.deckSlideCount)),
      }));
    }
    button.append(
      el('span', { className: 'tp-strip__number', textContent: entry.number }),
      el('span', { className: 'tp-strip__title', textContent: entry.title }),
      el('span', { className: 'tp-strip__excerpt', textContent: entry.excerpt }),
      el('span', { className: 'tp-strip__time', textContent: entry.time }),
    );
    frag.append(button);
  }
  ui.strip.style.setProperty('--strip-count', String(entries.length));
  ui.strip.replaceChildren(frag);
}

function renderDeckPreview(images) {
  const source = previewSource(state);
  if (!source) {
    if (ui.deckImage.getAttribute('src')) ui.deckImage.removeAttribute('src');
  } else if (ui.deckImage.getAttribute('src') !== source) {
    ui.deckImage.setAttribute('src', source);
  }
  ui.deckPreview?.classList.toggle('has-deck', images);
  ui.deckName.textContent = state.deckName || NO_DECK_NAME;
}

function renderStage() {
  clampPageIndex(state);
  const notes = state.promptViewMode === 'notes';
  // 1. classes and tabs
  ui.teleprompter.classList.toggle('is-glass', ui.glass.checked);
  ui.teleprompter.classList.toggle('is-focus-locked', ui.focus.checked);
  ui.teleprompter.classList.toggle('is-notes', notes);
  ui.teleprompter.classList.toggle('is-mirrored', ui.mirror.checked);
  ui.viewPrompt.setAttribute('aria-selected', String(!notes));
  ui.viewNotes.setAttribute('aria-selected', String(notes));
  // 2. text
  const text = stageText(state);
  ui.promptText.textContent = notes ? text : wrappedPrompt(text);
  applyOffset(state.promptOffset);
  // 3. read-outs
  const r = readouts(state);
  ui.pageMeter.textContent = r.pageMeter;
  ui.wordMeter.textContent = r.wordMeter;
  ui.pageCount.textContent = r.pageCount;
  if (ui.progress) ui.progress.style.width = `${r.progressPercent}%`;
  if (ui.wpmValue) ui.wpmValue.textContent = `${state.wpm} WPM`;
  const auto = autoScrollButton(state);
  ui.autoScroll.textContent = auto.text;
  ui.autoScroll.classList.toggle('is-active', auto.active);
  const rec = recordScrollButton(state);
  ui.recordScroll.textContent = rec.text;
  ui.recordScroll.classList.toggle('is-active', rec.active);
  ui.autoAdvance.checked = state.autoAdvance;
  if (ui.readAloud) ui.readAloud.checked = Boolean(state.readAloud);
  const images = hasSlideImages(state);
  ui.cueTitle.textContent = r.title;
  ui.cueText.textContent = r.cue;
  ui.slideTime.textContent = r.slideTime;
  ui.deckTime.textContent = r.deckTime;
  ui.railSlide.textContent = r.railSlide;
  ui.railDeck.textContent = r.railDeck;
  ui.railRemaining.textContent = r.railRemaining;
  ui.sidecarStep.textContent = r.sidecarStep;
  ui.sidecarCue.textContent = r.sidecarCue;
  // 4. audience output (recording and capture controls render themselves)
  renderAudience();
  // 5. page change
  if (state.pageIndex !== state.lastRenderedPageIndex) {
    state.promptOffset = 0;
    applyOffset(0);
    state.lastRenderedPageIndex = state.pageIndex;
    if (state.auto && state.readAloud) voice('startVoiceOver');
  }
  // 6. preview, strip, floating prompt
  renderDeckPreview(images);
  renderStrip(images);
  if (state.pipWindow && !state.pipWindow.closed) {
    const p = state.pipWindow.document.querySelector('p');
    if (p) {
      p.textContent = state.pages[state.pageIndex] ?? '';
      p.style.transform = ui.mirror.checked ? 'scaleX(-1)' : '';
    }
  }
}

// What other parts of the page read from the stage.
function wrappedPages() {
  return state.pages.map((p) => wrappedPrompt(p));
}

function currentScrollSeconds() {
  const maximum = maxOffset(state.promptViewMode, ui.promptText.offsetHeight, ui.viewport.clientHeight);
  return scrollTimeEstimate(maximum, state.wpm, slideSeconds(state, state.pageIndex));
}

function currentCue() {
  return readouts(state).sidecarCue;
}

// ---------------------------------------------------------------------------------
// Feature hooks

function reset(a) {
  app = a;
  state = a.state;
  const fresh = { ...createModelState(), ...createStageState(), ...createControlState(), ...createDeckState() };
  for (const [key, value] of Object.entries(fresh)) {
    if (!(key in state) || ['deckSlideCount', 'promptViewMode'].includes(key)) state[key] = value;
  }
}

function bind(a) {
  app = a;
  state = a.state;
  addStyles();
  buildScriptControls();
  buildCue();
  buildTarget();
  buildDeck();
  buildPromptWindow();
  buildStage();

  ui.loadScript.addEventListener('click', () => ui.scriptInput.click());
  ui.loadNotes.addEventListener('click', () => ui.notesInput.click());
  ui.scriptInput.addEventListener('change', onScriptChosen);
  ui.notesInput.addEventListener('change', onNotesChosen);
  ui.scriptText?.addEventListener('input', onScriptEdited);
  ui.prev.addEventListener('click', () => go(-1));
  ui.next.addEventListener('click', () => go(1));
  ui.autoScroll.addEventListener('click', toggleAutoScroll);
  ui.recordScroll.addEventListener('click', recordAndScroll);
  ui.float.addEventListener('click', () => openFloatingPrompt().catch(() => {}));
  ui.viewPrompt.addEventListener('click', () => setViewMode(state, 'prompt', stageIo()));
  ui.viewNotes.addEventListener('click', () => setViewMode(state, 'notes', stageIo()));
  for (const input of [ui.mirror, ui.glass, ui.focus]) input.addEventListener('change', () => app.render());
  ui.autoAdvance.addEventListener('change', () => {
    state.autoAdvance = ui.autoAdvance.checked;
    state.autoPageStartedAt = 0;
    app.render();
  });
  ui.readAloud?.addEventListener('change', () => {
    const result = readAloudToggle(state, ui.readAloud.checked);
    if (result.stopVoiceOver) voice('stopVoiceOver');
    if (result.startVoiceOver) voice('startVoiceOver');
    app.setStatus(result.status);
  });
  ui.strip.addEventListener('click', (event) => {
    const button = event.target.closest('[data-page]');
    if (!button) return;
    state.pageIndex = Number(button.dataset.page);
    app.render();
  });
  ui.target.addEventListener('change', () => changeTarget(state, ui.target.value, controlIo()));
  ui.openSettings.addEventListener('click', () =>
    openAccessibilitySettings(state, { invoke: invoker(), redraw: () => renderAudience() }));
  ui.loadDeck.addEventListener('click', () => ui.deckInput.click());
  ui.deckInput.addEventListener('change', () => {
    const file = ui.deckInput.files?.[0];
    ui.deckInput.value = '';
    const chosen = chooseDeck(state, file, {
      createObjectUrl: (f) => URL.createObjectURL(f),
      revokeObjectUrl: (u) => URL.revokeObjectURL(u),
      setStatus: setDeckStatus,
      render: () => app.render(),
    });
    if (chosen) syncDeck();
  });
  for (const [side, name] of [['left', 'setup'], ['right', 'details']]) {
    document.querySelector(`[data-toggle-panel="${name}"]`)?.addEventListener('click', () => {
      panels = { ...panels, [side]: !panels[side] };
      storePanels();
      renderPanels();
    });
  }
  try {
    panels = readPanels(localStorage.getItem(WORKSPACE_PANELS_KEY));
  } catch {
    panels = { left: false, right: false };
  }
  renderPanels();

  Object.assign(app.actions, {
    go,
    startAutoScroll: (options) => startScroll(options),
    stopAutoScroll: () => stopAutoScroll(state, stageIo()),
    toggleAutoScroll,
    sendSlideCommand: sendCommand,
    syncDeckToRemote: syncDeck,
    wrappedPages,
    currentScrollSeconds,
    currentCue,
  });
}

// Sends a chosen deck once the phone-remote server's address is known
// (state.remoteServerUrl, filled by the remote feature).
function syncDeck() {
  return uploadDeck(state, {
    fetch: (...args) => fetch(...args),
    serverUrl: state.remoteServerUrl || '',
    setStatus: setDeckStatus,
    render: () => app.render(),
  });
}

function frame(a, time) {
  autoScrollTick(state, time, stageIo());
}

function frontmostRefresh() {
  refreshFrontmost(state, { invoke: invoker(), redraw: () => renderAudience() });
}

async function loadPlatformTexts() {
  const invoke = invoker();
  if (!invoke) return;
  try {
    state.presentationTexts = platformTexts(await invoke('presentation_control_texts', {}));
  } catch {
    return;
  }
  ui.openSettings.textContent = state.presentationTexts.settingsButton;
  renderAudience();
}

registerFeature({
  reset,
  bind,
  start: () => {
    changeTarget(state, ui.target.value, controlIo());
    loadPlatformTexts();
  },
  render: () => renderStage(),
  frame,
  frontmostRefresh,
});

