// The main page's state: every field it has, with its initial value, grouped by the
// area that writes it. The page keeps one object made by createState(); the pure
// modules and their tests take the areas' parts. A field is added here or nowhere.
import { JOIN_CODE_UNKNOWN } from "../remote/remote.js";
import { DEFAULT_TOUR_SHORTCUTS } from "./shortcuts.js";
import { DEFAULT_TEXTS } from "./platform-texts.js";

// Reading pace in words per minute until the reader moves the slider.
export const DEFAULT_WPM = 145;

// The page shell (main.js, app.js) and the features that only flag themselves here.
export function createShellState() {
  return {
    bridge: false, // a desktop bridge is present (else browser mode)
    stageMode: "stage", // "stage" or "tour"
    tourStatus: "",
    status: "",
    recording: false,
    tourShortcuts: { ...DEFAULT_TOUR_SHORTCUTS },
    readAloud: false,
    readAloudVoice: "",
  };
}

// The script and notes model (script-model.js).
export function createModelState() {
  return {
    rawScriptPages: [],
    scriptForm: "blocks", // how the script was written: "sections" or "blocks"
    rawNotesPages: [],
    scriptPages: [],
    pages: [],
    deckSlideCount: 0, // slide images of the loaded deck; 0 without one
    pageIndex: 0,
    wpm: DEFAULT_WPM,
    // The last script or notes file that loaded: { kind: "script" | "notes", fileName,
    // count }; its status line follows the deck's slide count. null until one loads or
    // after a load fails.
    lastLoad: null,
  };
}

// The prompt stage: view, scroll position and auto-scroll (prompt-logic.js).
export function createStageState() {
  return {
    promptViewMode: "prompt", // "prompt" or "notes"
    promptOffset: 0,
    auto: false,
    voiceFollow: false, // the prompt follows the presenter's voice (prompt-follow.js)
    autoAdvance: true,
    autoAdvancing: false,
    autoPageStartedAt: 0,
    lastAutoTick: 0,
    lastRenderedPageIndex: -1,
    pipWindow: null,
    pipUnavailable: false, // the engine offers no document picture-in-picture
    // Reading controls (reading-controls.js).
    promptScale: 1, // prompt text size, a factor of the stage's own size; remembered
    promptOnly: false, // the prompt fills the window (and the screen where allowed)
    countdownEnabled: false, // 3-2-1 before auto-scroll starts; remembered
    countdown: 0, // seconds left of a running countdown; 0 = none
    pauseOnHover: false, // auto-scroll holds while the pointer rests on the prompt; remembered
    pointerOnPrompt: false,
    talkStartedAt: 0, // Date.now() when the talk began (first slide change or scroll); 0 = not yet
  };
}

// Which application shows the slides (presentation-control.js).
export function createControlState() {
  return {
    presentationTarget: "lumivane",
    frontmostAppName: "",
    presentationControlError: "",
    presentationControlNeedsSettings: false,
    presentationControlStatus: "LumiVane PDF",
    presentationTexts: { ...DEFAULT_TEXTS },
  };
}

// The PDF deck (deck-import.js); its slide count is the model's deckSlideCount.
export function createDeckState() {
  return {
    deckFile: null,
    deckName: "",
    deckObjectUrl: "",
    deckRemoteUploaded: false,
    deckServerBaseUrl: "",
    // The upload being converted ({ file, name, converted, pageCount, uploading, failed,
    // baseUrl }); the deck above stays loaded until it is complete. null when none.
    deckImport: null,
    deckGeneration: 0, // counts converted decks, so a new deck's slide addresses are new
  };
}

// The phone remote (remote.js).
export function createRemoteState() {
  return {
    remoteUrl: "",
    remoteServerUrl: "",
    remoteJoinCode: JOIN_CODE_UNKNOWN,
    remoteSignature: "",
    remotePushSeq: 0,
    remotePushesInFlight: 0,
    // The pages and notes last looked at (with a number that changes with them), the
    // texts the server last accepted, and the validator of the last state pulled.
    remoteTextsSeen: null,
    remoteTextsSent: null,
    remoteStateTag: "",
  };
}

// The recording compositor and its takes (recording.js, recording-logic.js).
export function createRecordingState() {
  return {
    recordingMode: "stage", // "stage" or "tour"
    recordingUiState: "idle", // "idle", "recording", "saving", "saved" or "error"
    mediaRecorder: null,
    recordingMimeType: "",
    recordingChunks: [], // only in browser mode; the desktop app streams chunks to disk
    recordingStream: null, // the take's writer to disk (recording/take-writer.js)
    recordingStartedAt: 0,
    recordingDurationMs: 0,
    recordingTimeline: [],
    recordingPace: null, // the take's frame rate: { fps, targetFps, droppedFrames, low }
    activeRecordingQuality: "720p",
    recordingQuality: "720p", // the "Export" choice for the next recording
    recordingUsesPresenterVideo: false,
    recordingMicrophone: false,
    recordingReadAloud: false,
    recordingMarkers: [],
    guidedRecording: null,
    guidedCursorPoint: null,
    guidedCursorTrail: [],
    cursorScrubCanvas: null,
    cursorScrubReady: false,
    recordingAudioContext: null,
    recordingAudioDestination: null,
    recordingAudioSources: [],
    microphoneStream: null,
    productCaptureLabel: "",
    sidecarDocked: false, // the main window is the docked ribbon
    sidecarSide: "right",
    sidecarStatusMessage: "", // the standing tour status of the sidecar
    sidecarNoticeActive: false, // a temporary notice covers it
    sidecarNoticeTimer: 0,
    // The product window (product-capture.js): the shared stream and its hidden video,
    // the picker being open, and where the webview shares a whole screen, the desktop
    // window chosen in LumiVane's own picker with its part of the screen.
    productCaptureStream: null,
    productCaptureVideo: null,
    productCaptureStarting: false,
    productWindow: null, // { windowId, title, appName, label }
    productWindowRegion: null, // its frame as fractions of the screen, null when not shown
    captureCrops: { stage: null, tour: null }, // per mode: null (whole frame) or fractions
    captureAreaMode: "stage", // the editor's source
    captureAreaDraft: null, // the rectangle being edited
    captureAreaDrag: null, // { action, handle, startPoint, startCrop } during a drag
    captureAreaReturnSidecarSide: "", // "left" or "right" when opened from the sidecar
    tourBranding: null,
    lastRecordingPath: "",
    lastMetadataPath: "",
    recordingStateTimer: 0,
    recordingStarting: false, // between the record request and the recorder's start
    lastSeekableRecording: "", // the last take made seekable after its save
    recoveredRecordings: [], // takes recovered at start-up from an earlier run
  };
}

// The presenter camera and its background replacement (camera.js).
export function createCameraState() {
  return {
    cameraStream: null, // the camera's media stream while it runs
    cameraFrame: 0, // the pending animation frame of the camera loop
    cameraSegmenter: null, // the model in its worker (segmenter.js), once it is ready
    cameraSegmenterReady: false,
    cameraSegmenterBusy: false, // a frame is in the model
    cameraSegmentationFailed: false, // the raw image shows until the background changes
    cameraModelMs: 0, // how long the model took over its latest frame, matte included
    cameraBackground: "studio-light", // the "Background" choice
    cameraBackgroundImage: null, // the decoded custom image (kept in memory only)
    cameraBackgroundImageUrl: "", // its object URL, released when replaced
    cameraFramesSegmented: 0, // frames composed over a background since start-up
    cameraFramesRaw: 0, // frames shown as the camera gives them
    cameraFramesRelayed: 0, // composed frames sent to the camera bubble window
  };
}

// The read-aloud voice and the settings dialog (read-aloud.js, settings-dialog.js): the
// sentences that name this platform's system voice and key store.
export function createSpeechState() {
  return {
    speechTexts: {
      local: "Apple",
      namedVoiceLabel: "Local Apple Samantha",
      defaultVoiceLabel: "Local Apple default",
    },
    keyStoreTexts: {
      checking: "Checking Keychain...",
      saving: "Saving narration key to macOS Keychain...",
      removing: "Removing narration key from macOS Keychain...",
      savedStatus: "Narration key is saved in macOS Keychain.",
    },
  };
}

// The narration studio's transcript and script steps (studio-narration.js).
export function createStudioState() {
  return {
    studioSelectedRecording: "", // the studio list's choice; empty: the last saved take
    lastRecordingMetadata: null, // the last saved take's timeline, when the page has it
    studioBusy: false,
    studioPacing: "deliberate",
    studioTranscriber: "auto", // who transcribes: "auto" (the service with a key, else this computer), "service" or "local"
    studioTranscript: "",
    studioScript: "",
    // The script as it was before Speech to Text or Revise last replaced it:
    // { script, segments }, or null.
    studioPreviousScript: null,
    studioSegments: [],
    studioMetadataPath: "",
    studioTranscriptPath: "",
    studioScriptPath: "",
    studioSegmentsPath: "",
    studioViewer: null, // { title, path, type, text, editable, saveTarget } while the viewer is open
    studioStatus: "",
    studioSearch: "",
    studioVoice: "openai:coral", // until chosen, set on opening the studio from the key's presence
    studioVoiceChosen: false,
    studioNarrationStyle: "calm executive product walkthrough",
    enhancementItems: [], // the studio list, replaced by every refresh
    selectedEnhancementItem: null,
    selectedStudioNarrationPath: "",
    previewVideoPath: "",
  };
}

export function createState() {
  return {
    ...createShellState(),
    ...createModelState(),
    ...createStageState(),
    ...createControlState(),
    ...createDeckState(),
    ...createRemoteState(),
    ...createRecordingState(),
    ...createCameraState(),
    ...createSpeechState(),
    ...createStudioState(),
  };
}
