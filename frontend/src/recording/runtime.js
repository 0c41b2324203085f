// What the recorder's modules share that is not state: the controls it built and the
// page objects the compositor holds while recording.

export const ui = {};
export const FONT = "Inter, system-ui, sans-serif";

// Things that are not state: page objects the compositor holds while recording.
export const rt = {
  canvas: null,
  ctx: null,
  deckImages: new Map(), // slide address → loaded image
  cameraVideo: null,
  cameraStream: null,
  takeStartedCamera: false, // the take turned the camera on (it goes off after the save)
  logoImage: null,
  cursorTimer: 0,
  cursorChanged: false,
  elementContext: null, // the audio graph that holds the speech and narration elements
  speechSource: null,
  narrationSource: null,
  lastSavedPath: "",
  // Set once another part of the app (the studio's final video) has offered the folder.
  recordingsOffered: false,
  paintTimes: [],
  framePump: null, // the take's frame clock and video track (frame-pump.js)
  paceShown: false, // the status line shows that the take is choppy
  paceText: "", // the pace line last shown
  otherStatus: { text: "", since: 0 }, // another message on the status line, and since when
  silentBed: null, // the silent source under the take's audio mix
  stopReason: "", // why the take stopped on its own (a disk failure), kept past its save
  cameraPaceMark: null, // the camera's counts at the take's start (camera-pace.js)
};
