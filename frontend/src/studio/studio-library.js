// The narration studio's screen: the recording list with its search, the selected
// recording (details form, steps, voice takes, videos, path lines) and the one viewer
// panel that plays audio and video or shows text. The steps' own controls are added by
// their modules into the step bodies; they reach this screen through app.actions.
import { app, registerFeature, state } from "../shared/app.js";
import { fileSrc, hasBridge, invokeCommand } from "../shared/bridge.js";
import { compactRecordingDetail, fileNameFromPath } from "../recording/recording-logic.js";
import { byId, el } from "../shared/stage-ui.js";
import { BROWSER_STUDIO } from "./studio-logic.js";
import {
  DEFAULT_NARRATION_STYLE,
  DEFAULT_STUDIO_VOICE,
  STUDIO_VOICES,
  compactVariantDetail,
  defaultStudioVoice,
  compactVariantLabel,
  enhancementRow,
  filterEnhancementItems,
  itemPathLines,
  itemScriptText,
  listEmptyText,
  mediaVariantMeta,
  pickEnhancementItem,
  pickNarrationPath,
  roughAudioSummary,
  takeFirstWords,
  takeTitle,
} from "./studio-library-logic.js";

const ui = {};
const changeHooks = [];
// Collapsed steps by position, for as long as the program runs.
const collapsedSteps = new Map();

function setStatus(text) {
  state.studioStatus = String(text ?? "");
  if (ui.status) ui.status.textContent = state.studioStatus;
}

function selectedItem() {
  return state.selectedEnhancementItem;
}

function isOpen() {
  return Boolean(ui.surface && !ui.surface.hidden);
}

// ---- busy state ----

function lockable() {
  return [ui.steps, ui.details, ui.voiceSettings]
    .filter(Boolean)
    .flatMap((root) => [...root.querySelectorAll("button, input, select, textarea")]);
}

function setBusy(busy) {
  state.studioBusy = Boolean(busy);
  for (const control of lockable()) {
    if (state.studioBusy) {
      if (!control.disabled) control.dataset.busyLocked = "true";
      control.disabled = true;
    } else if (control.dataset.busyLocked) {
      delete control.dataset.busyLocked;
      control.disabled = false;
    }
  }
  ui.surface?.toggleAttribute("data-busy", state.studioBusy);
  renderDetails(selectedItem());
}

// ---- selection ----

// Makes `item` the selected recording. A different recording brings its own texts into
// the script step; the same one keeps what is being edited.
function adoptItem(item) {
  const previous = state.selectedEnhancementItem;
  const same = Boolean(item && previous && previous.recordingPath === item.recordingPath);
  state.selectedEnhancementItem = item;
  state.studioSelectedRecording = item?.recordingPath ?? "";
  if (!item) return;
  if (!same) {
    state.studioTranscript = String(item.transcript ?? "");
    state.studioScript = itemScriptText(item);
    state.studioSegments = Array.isArray(item.studioSegments) ? item.studioSegments : [];
    state.studioMetadataPath = item.metadataPath || "";
    state.studioTranscriptPath = item.transcriptPath || "";
    state.studioScriptPath = item.polishedScriptPath || "";
    state.studioSegmentsPath = item.studioSegmentsPath || "";
    state.studioPreviousScript = null;
    state.selectedStudioNarrationPath = "";
    state.previewVideoPath = "";
    return;
  }
  state.studioMetadataPath = item.metadataPath || state.studioMetadataPath;
  state.studioTranscriptPath = item.transcriptPath || state.studioTranscriptPath;
  state.studioScriptPath = item.polishedScriptPath || state.studioScriptPath;
  state.studioSegmentsPath = item.studioSegmentsPath || state.studioSegmentsPath;
}

async function refreshEnhancementItems({ preferPath } = {}) {
  if (!hasBridge()) {
    setStatus(BROWSER_STUDIO);
    return false;
  }
  try {
    const items = await invokeCommand("list_audio_enhancement_items", {});
    state.enhancementItems = Array.isArray(items) ? items : [];
    adoptItem(
      pickEnhancementItem(
        state.enhancementItems,
        preferPath,
        state.selectedEnhancementItem?.recordingPath,
      ),
    );
    renderEnhancementItem(state.selectedEnhancementItem);
    renderEnhancementList();
    return true;
  } catch (error) {
    setStatus(`Could not load recordings: ${error || "unknown error"}`);
    return false;
  }
}

function selectEnhancementItem(item) {
  adoptItem(item);
  renderEnhancementItem(item);
  renderEnhancementList();
  // Files of the take the list left out (too large to read) are named, not hidden.
  const unread = item?.unreadFiles ?? [];
  setStatus(unread.length ? `Recording selected. ${unread.join(" ")}` : "Recording selected.");
}

// ---- list ----

function renderEnhancementList() {
  if (!ui.list) return;
  const items = state.enhancementItems;
  const shown = filterEnhancementItems(items, state.studioSearch);
  const empty = listEmptyText(items, shown);
  ui.listEmpty.textContent = empty;
  ui.listEmpty.hidden = !empty;
  if (!items.length && state.selectedEnhancementItem) {
    adoptItem(null);
    renderEnhancementItem(null);
  }
  const selectedPath = state.selectedEnhancementItem?.recordingPath;
  ui.list.replaceChildren(
    ...shown.map((item) => {
      const row = enhancementRow(item, items);
      const button = el(
        "button",
        {
          type: "button",
          className: "studio-recording",
          title: row.tooltip,
          role: "listitem",
          dataset: { path: item.recordingPath },
        },
        [
          el("strong", { className: "studio-recording__title", textContent: row.title }),
          el("span", { className: "studio-recording__summary", textContent: row.summary }),
        ],
      );
      if (row.words)
        button.append(el("span", { className: "studio-recording__words", textContent: row.words }));
      if (row.note)
        button.append(el("span", { className: "studio-recording__note", textContent: row.note }));
      button.setAttribute("aria-current", String(item.recordingPath === selectedPath));
      button.addEventListener("click", () => selectEnhancementItem(item));
      return button;
    }),
  );
}

// ---- the selected recording ----

function renderDetails(item) {
  if (!ui.details) return;
  const disabled = !item || state.studioBusy;
  for (const control of ui.details.elements) control.disabled = disabled;
}

function fillDetails(item) {
  for (const key of ["projectName", "useCase", "takeNote", "recordingNotes"])
    ui.detail[key].value = String(item?.[key] ?? "");
  renderDetails(item);
}

function renderEnhancementItem(item) {
  if (!ui.itemTitle) return;
  ui.itemTitle.textContent = takeTitle(item, state.enhancementItems);
  ui.itemDetail.textContent = item
    ? [takeFirstWords(item, 12), compactRecordingDetail(item)].filter(Boolean).join(" · ")
    : "Choose a recording from the list.";
  ui.itemSource.textContent = item ? `Source: ${item.fileName}` : "";
  ui.roughSummary.textContent = roughAudioSummary(item);
  fillDetails(item);
  renderStudioAudioVariants(item, { autoSelect: true });
  renderFinalVideoVariants(item);
  renderPathLines(item);
  for (const hook of changeHooks) {
    try {
      hook(item);
    } catch (error) {
      console.error(error);
    }
  }
}

function renderPathLines(item) {
  ui.paths.replaceChildren(
    ...itemPathLines(item, state.selectedStudioNarrationPath).map((line) =>
      el("p", { className: "studio__path", textContent: line }),
    ),
  );
}

function variantRow(className, label, detail, meta, buttons) {
  return el("div", { className, role: "listitem", title: meta }, [
    el("strong", { textContent: label }),
    el("span", { className: "studio-variant__detail", textContent: detail }),
    el("span", { className: "studio-variant__buttons" }, buttons),
  ]);
}

function renderStudioAudioVariants(item, { autoSelect = true } = {}) {
  state.selectedStudioNarrationPath = pickNarrationPath(
    item,
    state.selectedStudioNarrationPath,
    autoSelect,
  );
  const takes = item?.studioAudioPaths ?? [];
  if (!takes.length) {
    ui.voices.replaceChildren(
      el("p", {
        className: "studio__empty",
        textContent: "Generated voice takes will appear here.",
      }),
    );
    return;
  }
  ui.voices.replaceChildren(
    ...takes.map((take) => {
      const label = compactVariantLabel("Voice", takes, take);
      const selected = take.path === state.selectedStudioNarrationPath;
      const play = el("button", { type: "button", textContent: "Play" });
      play.addEventListener("click", () =>
        openEnhanceViewer({ title: label, path: take.path, type: "audio" }),
      );
      const use = el("button", {
        type: "button",
        className: "studio-variant__use",
        textContent: selected ? "Selected" : "Use",
      });
      use.setAttribute("aria-pressed", String(selected));
      use.addEventListener("click", () => selectNarration(take.path));
      return variantRow(
        `studio-variant${selected ? " studio-variant--selected" : ""}`,
        label,
        compactVariantDetail(take) || "Saved voice take",
        mediaVariantMeta(take),
        [play, use],
      );
    }),
  );
}

function selectNarration(path) {
  const item = selectedItem();
  const takes = item?.studioAudioPaths ?? [];
  const take = takes.find((t) => t.path === path);
  state.selectedStudioNarrationPath = take ? path : "";
  renderStudioAudioVariants(item, { autoSelect: false });
  renderPathLines(item);
  if (take) setStatus(`${compactVariantLabel("Voice", takes, take)} selected for the final video.`);
}

function renderFinalVideoVariants(item) {
  const videos = item?.remixedVideoPaths ?? [];
  if (!videos.length) {
    ui.videos.replaceChildren(
      el("p", { className: "studio__empty", textContent: "Generated videos will appear here." }),
    );
    return;
  }
  ui.videos.replaceChildren(
    ...videos.map((video) => {
      const label = compactVariantLabel("Video", videos, video);
      const previewing = video.path === state.previewVideoPath;
      const preview = el("button", {
        type: "button",
        className: "studio-variant__preview",
        textContent: previewing ? "Playing" : "Play",
      });
      preview.addEventListener("click", () => previewFinalVideo(video));
      const folder = el("button", {
        type: "button",
        className: "studio-variant__folder",
        textContent: "Show in Folder",
        title: `Show ${label} in the file manager`,
        "aria-label": `Show ${label} in the file manager`,
      });
      folder.addEventListener("click", () => revealFinalVideo(video));
      return variantRow(
        `studio-variant${previewing ? " studio-variant--selected" : ""}`,
        label,
        compactVariantDetail(video) || "Saved final video",
        mediaVariantMeta(video),
        [preview, folder],
      );
    }),
  );
}

function videoLabel(variant) {
  const videos = selectedItem()?.remixedVideoPaths ?? [];
  return compactVariantLabel("Video", videos, variant);
}

function previewFinalVideo(variant) {
  if (!variant?.path) return;
  const label = videoLabel(variant);
  state.previewVideoPath = variant.path;
  openEnhanceViewer({ title: label, path: variant.path, type: "video" });
  renderFinalVideoVariants(selectedItem());
  setStatus(`Playing ${label}.`);
}

async function revealFinalVideo(variant) {
  const label = videoLabel(variant);
  if (!hasBridge()) {
    setStatus("Opening the video folder is available in the macOS app.");
    return;
  }
  try {
    await invokeCommand("reveal_recording_file", { path: variant.path });
    setStatus(`Opened folder for ${label}.`);
  } catch (error) {
    setStatus(`Could not open folder for ${label}: ${error || "unknown error"}`);
  }
}

function previewRoughVideo() {
  const item = selectedItem();
  if (!item) {
    setStatus("Choose a recording before previewing the raw clip.");
    return;
  }
  openEnhanceViewer({
    title: takeTitle(item, state.enhancementItems),
    path: item.recordingPath,
    type: "video",
  });
  setStatus("Playing the take as it was recorded.");
}

// The file manager, one step away: the selected take's folder, else the recordings folder.
async function showTakeInFolder() {
  if (!hasBridge()) {
    setStatus("Opening the recordings folder is available in the desktop app.");
    return;
  }
  const item = selectedItem();
  try {
    if (item) await invokeCommand("reveal_recording_file", { path: item.recordingPath });
    else await invokeCommand("open_recordings_folder", {});
    setStatus(item ? "Opened the take's folder." : "Opened the recordings folder.");
  } catch (error) {
    setStatus(`Could not open the folder: ${error || "unknown error"}`);
  }
}

function playRoughAudio() {
  const item = selectedItem();
  if (!item?.roughAudioPath) {
    setStatus("Create a transcript first so LumiVane can extract the rough audio.");
    return;
  }
  openEnhanceViewer({ title: "Rough Audio", path: item.roughAudioPath, type: "audio" });
}

// ---- viewer ----

function unloadMedia(media) {
  media.pause();
  media.removeAttribute("src");
  media.load();
  media.hidden = true;
}

function openEnhanceViewer({ title, path, type, text, editable, saveTarget } = {}) {
  for (const media of [ui.viewerAudio, ui.viewerVideo]) unloadMedia(media);
  const kind = type === "audio" || type === "video" ? type : "text";
  state.studioViewer = {
    title: title || "Preview",
    path: path || "",
    type: kind,
    text: String(text ?? ""),
    editable: Boolean(editable),
    saveTarget: saveTarget ?? null,
  };
  ui.viewerTitle.textContent = state.studioViewer.title;
  ui.viewerPath.textContent = state.studioViewer.path;
  ui.viewerText.hidden = kind !== "text";
  ui.viewerSave.hidden = kind !== "text" || !state.studioViewer.editable;
  if (kind === "text") {
    ui.viewerText.value = state.studioViewer.text;
    ui.viewerText.readOnly = !state.studioViewer.editable;
  } else {
    const media = kind === "audio" ? ui.viewerAudio : ui.viewerVideo;
    media.preload = "auto";
    media.src = fileSrc(path);
    media.hidden = false;
    ui.viewer.hidden = false;
    // Play means play: the file starts as it opens (its controls pause it).
    media.play().catch((error) => {
      if (media.getAttribute("src") && error?.name !== "AbortError")
        setStatus(
          `Could not play ${state.studioViewer?.title ?? "this file"}: ${error?.message ?? error}`,
        );
    });
    return;
  }
  ui.viewer.hidden = false;
}

function closeEnhanceViewer() {
  if (!ui.viewer) return;
  for (const media of [ui.viewerAudio, ui.viewerVideo]) unloadMedia(media);
  ui.viewer.hidden = true;
  state.studioViewer = null;
  if (state.previewVideoPath) {
    state.previewVideoPath = "";
    renderFinalVideoVariants(selectedItem());
  }
}

// The viewer open on the transcript or the script shows that text as it is now.
function showViewerText(kind, text) {
  const viewer = state.studioViewer;
  if (!viewer || viewer.type !== "text" || viewer.saveTarget !== kind) return;
  viewer.text = String(text ?? "");
  if (ui.viewerText.value !== viewer.text) ui.viewerText.value = viewer.text;
}

async function saveViewerText() {
  const viewer = state.studioViewer;
  if (!viewer || viewer.type !== "text" || !viewer.editable) return;
  const close = await app.actions.saveStudioViewerText(viewer, ui.viewerText.value);
  if (close) closeEnhanceViewer();
}

// ---- steps ----

function setupSteps() {
  [...ui.steps.querySelectorAll(".studio-step")].forEach((step, position) => {
    const toggle = step.querySelector(".studio-step__toggle");
    const body = step.querySelector(".studio-step__body");
    const show = (collapsed) => {
      toggle.setAttribute("aria-expanded", String(!collapsed));
      step.classList.toggle("studio-step--collapsed", collapsed);
      if (body) body.hidden = collapsed;
    };
    show(Boolean(collapsedSteps.get(position)));
    if (toggle.dataset.bound) return;
    toggle.dataset.bound = "true";
    toggle.addEventListener("click", () => {
      const collapsed = !collapsedSteps.get(position);
      collapsedSteps.set(position, collapsed);
      show(collapsed);
    });
  });
}

// ---- opening and closing ----

async function openEnhanceAudioForRecording(preferPath, statusMessage) {
  // The camera belongs to the recording stage: it goes off when the studio covers the
  // stage (a take under way keeps it).
  if (state.cameraStream && !state.recording) app.actions.stopCamera();
  ui.surface.hidden = false;
  document.body.dataset.studio = "open";
  app.actions.holdTourShortcuts(true);
  setupSteps();
  // Not awaited: a slow keyring must not hold up the list.
  settleDefaultVoice();
  await refreshEnhancementItems({ preferPath });
  if (statusMessage) setStatus(statusMessage);
  else if (!hasBridge()) setStatus(BROWSER_STUDIO);
  else
    setStatus(
      selectedItem() ? "Choose the next step for this recording." : "Choose a recording to begin.",
    );
}

// Until the user picks a voice, the menu follows whether a narration key is stored.
async function settleDefaultVoice() {
  if (state.studioVoiceChosen || !hasBridge()) return;
  let configured = false;
  try {
    configured = Boolean((await invokeCommand("openai_api_key_status", {}))?.configured);
  } catch {
    configured = false;
  }
  if (state.studioVoiceChosen) return; // picked while the keyring answered
  state.studioVoice = defaultStudioVoice(configured);
  ui.voice.value = state.studioVoice;
}

function openEnhanceAudioDialog() {
  return openEnhanceAudioForRecording(
    selectedItem()?.recordingPath || state.lastRecordingPath || "",
  );
}

function closeEnhanceAudioDialog() {
  if (!ui.surface) return;
  closeEnhanceViewer();
  ui.surface.hidden = true;
  delete document.body.dataset.studio;
  app.actions.holdTourShortcuts(false);
}

function studioVoiceSettings() {
  return {
    voice: state.studioVoice || DEFAULT_STUDIO_VOICE,
    narrationStyle: String(state.studioNarrationStyle ?? "").trim() || DEFAULT_NARRATION_STYLE,
    narrationPacing: state.studioPacing || "deliberate",
  };
}

function bind() {
  ui.surface = byId("studio-surface");
  if (!ui.surface) return;
  Object.assign(ui, {
    close: byId("studio-close"),
    search: byId("studio-search"),
    list: byId("studio-list"),
    listEmpty: byId("studio-list-empty"),
    itemTitle: byId("studio-item-title"),
    itemDetail: byId("studio-item-detail"),
    itemSource: byId("studio-item-source"),
    previewRaw: byId("studio-preview-raw"),
    showInFolder: byId("studio-show-in-folder"),
    playRough: byId("studio-play-rough-audio"),
    roughSummary: byId("studio-rough-audio-summary"),
    details: byId("studio-details"),
    saveDetails: byId("studio-save-details"),
    voiceSettings: byId("studio-voice-settings"),
    voice: byId("studio-voice"),
    style: byId("studio-narration-style"),
    steps: byId("studio-steps"),
    voices: byId("studio-voices"),
    videos: byId("studio-videos"),
    paths: byId("studio-paths"),
    viewer: byId("studio-viewer"),
    viewerTitle: byId("studio-viewer-title"),
    viewerClose: byId("studio-viewer-close"),
    viewerAudio: byId("studio-viewer-audio"),
    viewerVideo: byId("studio-viewer-video"),
    viewerText: byId("studio-viewer-text"),
    viewerPath: byId("studio-viewer-path"),
    viewerSave: byId("studio-viewer-save"),
    status: byId("studio-status"),
  });
  ui.detail = {};
  for (const key of ["projectName", "useCase", "takeNote", "recordingNotes"])
    ui.detail[key] = byId(`studio-detail-${key}`);
  for (const { value, label } of STUDIO_VOICES)
    ui.voice.append(el("option", { value, textContent: label }));
  ui.voice.value = state.studioVoice;
  ui.style.value = state.studioNarrationStyle;

  ui.close.addEventListener("click", () => {
    closeEnhanceAudioDialog();
    app.actions.setRecordingMode("stage");
  });
  ui.search.addEventListener("input", () => {
    state.studioSearch = ui.search.value;
    renderEnhancementList();
  });
  ui.previewRaw.addEventListener("click", previewRoughVideo);
  ui.showInFolder.addEventListener("click", showTakeInFolder);
  byId("open-studio")?.addEventListener("click", () => openEnhanceAudioDialog());
  ui.playRough.addEventListener("click", playRoughAudio);
  ui.details.addEventListener("submit", (event) => {
    event.preventDefault();
    app.actions.saveSelectedRecordingMetadata();
  });
  ui.voice.addEventListener("change", () => {
    state.studioVoice = ui.voice.value;
    state.studioVoiceChosen = true;
  });
  ui.style.addEventListener("input", () => {
    state.studioNarrationStyle = ui.style.value;
  });
  ui.viewerClose.addEventListener("click", closeEnhanceViewer);
  ui.viewerSave.addEventListener("click", saveViewerText);
  // Typing in the viewer edits the studio's own text (the step's editor follows).
  ui.viewerText.addEventListener("input", () => {
    const kind = state.studioViewer?.saveTarget;
    if (kind && state.studioViewer.editable)
      app.actions.studioViewerEdited?.(kind, ui.viewerText.value);
  });

  Object.assign(app.actions, {
    openStudio: () => openEnhanceAudioDialog(),
    openStudioWith: (preferPath, statusMessage) =>
      openEnhanceAudioForRecording(preferPath, statusMessage),
    closeStudio: closeEnhanceAudioDialog,
    isStudioOpen: isOpen,
    refreshStudioList: (preferPath) => refreshEnhancementItems({ preferPath }),
    reloadStudioList: (preferPath) => refreshEnhancementItems({ preferPath }),
    selectedStudioItem: selectedItem,
    selectedStudioNarrationPath: () => state.selectedStudioNarrationPath,
    selectStudioNarration: selectNarration,
    setStudioStatus: setStatus,
    setStudioBusy: setBusy,
    onStudioChange: (hook) => changeHooks.push(hook),
    openEnhanceViewer,
    closeEnhanceViewer,
    showStudioViewerText: showViewerText,
    isStudioViewerOpen: () => Boolean(ui.viewer && !ui.viewer.hidden),
    studioDetailsForm: () =>
      Object.fromEntries(Object.entries(ui.detail).map(([key, input]) => [key, input.value])),
    studioVoiceSettings,
  });
  renderEnhancementItem(null);
  renderEnhancementList();
}

registerFeature({ bind });

// For tests and the other studio modules that prefer an import.
export const studioScreen = {
  refreshEnhancementItems,
  renderEnhancementList,
  renderEnhancementItem,
  renderStudioAudioVariants,
  renderFinalVideoVariants,
  previewRoughVideo,
  playRoughAudio,
  previewFinalVideo,
  revealFinalVideo,
  openEnhanceViewer,
  closeEnhanceViewer,
  openEnhanceAudioForRecording,
  openEnhanceAudioDialog,
  closeEnhanceAudioDialog,
  fileNameFromPath,
};
