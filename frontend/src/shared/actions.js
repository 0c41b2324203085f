// The main page's actions: every name one feature offers the others (and the key
// handler, the menu and the phone remote), with what it does until its feature binds,
// grouped by the module that provides it. An action is added here or nowhere: reading or
// setting a name that is not declared throws, so a misspelt call fails where it is made
// instead of doing nothing.

const nothing = () => undefined;

// Prompt stage (teleprompter.js, reading-controls.js, read-aloud.js).
export function createPromptActions() {
  return {
    go: nothing,
    startAutoScroll: nothing,
    stopAutoScroll: nothing,
    toggleAutoScroll: nothing,
    // Following the presenter's voice (prompt-follow.js).
    startVoiceFollow: nothing,
    stopVoiceFollow: nothing,
    sendSlideCommand: nothing,
    syncDeckToRemote: nothing,
    wrappedPages: nothing,
    currentScrollSeconds: nothing,
    currentCue: nothing,
    nudgePrompt: nothing,
    changePace: nothing,
    togglePromptOnly: nothing,
    leavePromptOnly: nothing,
    isPromptOnly: () => false,
    // Read-aloud; the stored voice is read while the page resets, before the features bind.
    normalizeVoice: (voice) => String(voice ?? ""),
    startVoiceOver: nothing,
    stopVoiceOver: nothing,
    stopVoiceOverKeepingAudio: nothing,
    clearSpeechGate: nothing,
    speechGateBlocks: () => false,
    speechPlaying: () => false,
    holdForSpeech: nothing,
    speechElement: nothing,
  };
}

// Phone remote (remote-feature.js).
export function createRemoteActions() {
  return {
    handleRemoteCommand: nothing,
  };
}

// Recording (recording.js).
export function createRecordingActions() {
  return {
    startRecording: nothing,
    stopRecording: nothing,
    setRecordingMode: nothing,
    logTimelineEvent: nothing,
    logRecordingEvent: nothing,
    markCursor: nothing,
    addRecordingMarker: nothing,
    connectSpeechToRecording: nothing,
    openRecordings: nothing,
    offerRecordingsFolder: nothing,
    setRecordingStatus: nothing,
    saveSelectedRecordingMetadata: nothing,
    modeStatus: nothing,
  };
}

// Product tour: its windows, product capture, markers and system-wide shortcuts
// (tour-windows.js, product-capture.js, tour-markers.js, tour-shortcuts.js).
export function createTourActions() {
  return {
    toggleCameraBubble: nothing,
    openCueBar: nothing,
    moveCueBar: nothing,
    dockSidecar: nothing,
    restoreFullView: nothing,
    startProductTour: nothing,
    endProductTour: nothing,
    setTourStatus: nothing,
    showSidecarNotice: nothing,
    clearSidecarNotice: nothing,
    leaveSidecar: nothing,
    startProductCapture: nothing,
    chooseProductWindow: nothing,
    startProductCaptureFromSidecar: nothing,
    stopProductCapture: nothing,
    productCaptureReady: () => false,
    productVideo: nothing,
    productCrop: nothing,
    openCaptureAreaDialog: nothing,
    openCaptureAreaFromSidecar: nothing,
    updateProductCaptureControls: nothing,
    updateCaptureAreaControls: nothing,
    showTourMarker: nothing,
    setClickMarkerTracking: nothing,
    holdTourShortcuts: nothing,
  };
}

// Presenter camera (camera.js).
export function createCameraActions() {
  return {
    startCamera: nothing,
    stopCamera: nothing,
    cameraCompositeCanvas: nothing,
    cameraBubbleListening: () => false,
    cameraPreviewVideo: nothing,
    composeCameraFrame: () => false,
    cameraPace: nothing,
    cameraPaceMark: nothing,
  };
}

// Narration studio (studio-library.js, studio-narration.js, studio-voice.js,
// studio-video.js).
export function createStudioActions() {
  return {
    openStudio: nothing,
    openStudioWith: nothing,
    closeStudio: nothing,
    isStudioOpen: () => false,
    refreshStudioList: nothing,
    reloadStudioList: nothing,
    selectedStudioItem: nothing,
    selectedStudioNarrationPath: nothing,
    selectStudioNarration: nothing,
    setStudioStatus: nothing,
    setStudioBusy: nothing,
    onStudioChange: nothing,
    openEnhanceViewer: nothing,
    closeEnhanceViewer: nothing,
    isStudioViewerOpen: () => false,
    studioDetailsForm: nothing,
    studioVoiceSettings: nothing,
    saveStudioViewerText: nothing,
    showStudioViewerText: nothing,
    studioViewerEdited: nothing,
    redrawStudioScript: nothing,
    generateVoiceForSelectedRecording: nothing,
    beginGuidedReRecordForSelectedRecording: nothing,
    saveStudioSegmentsForSelectedRecording: nothing,
    saveGuidedRecordingSegments: nothing,
    prepareGuidedNarrationAudio: nothing,
    playGuidedNarrationAudio: nothing,
    stopGuidedNarrationAudio: nothing,
    clearGuidedNarrationAudio: nothing,
    guidedNarrationElement: nothing,
    remixSelectedRecording: nothing,
    handleStudioProgress: nothing,
    handleStudioVideoProgress: nothing,
    updateEnhancementProgress: nothing,
    startEnhancementProgressRun: nothing,
    finishEnhancementProgressRun: nothing,
    clearEnhancementProgressRun: nothing,
    hideEnhancementProgress: nothing,
    renderEnhancementProgressTime: nothing,
  };
}

// Settings dialog (settings-dialog.js).
export function createSettingsActions() {
  return {
    openSettingsDialog: nothing,
    closeSettingsDialog: nothing,
  };
}

const AREAS = [
  createPromptActions,
  createRemoteActions,
  createRecordingActions,
  createTourActions,
  createCameraActions,
  createStudioActions,
  createSettingsActions,
];

// What each name does until its feature binds; a name still holding one is unprovided.
const standIns = new WeakSet();

// The page's action table: every declared name with its stand-in, guarded so that an
// undeclared name throws whether it is read, called or set.
export function createActions() {
  const table = Object.assign({}, ...AREAS.map((area) => area()));
  for (const value of Object.values(table)) standIns.add(value);
  const check = (name) => {
    if (typeof name === "string" && !Object.hasOwn(table, name)) {
      throw new Error(`No action named "${name}" is declared (shared/actions.js)`);
    }
  };
  return new Proxy(table, {
    get(target, name, receiver) {
      check(name);
      return Reflect.get(target, name, receiver);
    },
    set(target, name, value, receiver) {
      check(name);
      if (typeof value !== "function") {
        throw new TypeError(`Action "${String(name)}" must be a function`);
      }
      return Reflect.set(target, name, value, receiver);
    },
    defineProperty(target, name, descriptor) {
      check(name);
      return Reflect.defineProperty(target, name, descriptor);
    },
    deleteProperty(_target, name) {
      throw new Error(`Action "${String(name)}" cannot be removed`);
    },
  });
}

// The declared names that no feature has provided (they still hold their stand-ins).
export function unprovidedActions(actions) {
  return Object.keys(actions).filter((name) => standIns.has(actions[name]));
}
