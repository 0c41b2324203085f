// The recording compositor's rules without the page: quality profiles, where each layer
// of a frame goes, the marker bubbles and their animation, the guided-cursor patches,
// the footers, the record controls, the take's file name, timeline events and metadata,
// and the display helpers of the recordings list. recording.js draws with them.

import { captureCropForMode } from "../tour/capture-logic.js";
import { linuxAgent } from "../shared/platform-texts.js";

export const QUALITY_STORAGE_KEY = "lumivane-recording-quality";
export const BRANDING_STORAGE_KEY = "lumivane-tour-branding";
export const MARKER_COLOR_KEY = "lumivane-marker-color";
export const MARKER_RADIUS_KEY = "lumivane-marker-radius";
export const MARKER_RADIUS_PX_KEY = "lumivane-marker-radius-px";

export const QUALITY_PROFILES = {
  "720p": { label: "720p", width: 1280, height: 720, videoBitsPerSecond: 12000000 },
  "1080p": { label: "1080p", width: 1920, height: 1080, videoBitsPerSecond: 20000000 },
  "4k": { label: "4K", width: 3840, height: 2160, videoBitsPerSecond: 48000000 },
};
export const DEFAULT_QUALITY = "720p";

// The profile of a stored key, with its key; an unknown key is 720p.
export function qualityProfile(key) {
  const k = Object.hasOwn(QUALITY_PROFILES, key) ? key : DEFAULT_QUALITY;
  return { key: k, ...QUALITY_PROFILES[k] };
}

export function qualityChangedStatus(key) {
  return `Next recording will save at ${qualityProfile(key).label}.`;
}

export const MIME_CANDIDATES = [
  "video/webm;codecs=vp9,opus",
  "video/webm;codecs=vp8,opus",
  "video/webm",
];

export function recordingMimeType(isTypeSupported) {
  if (typeof isTypeSupported !== "function") return "";
  return MIME_CANDIDATES.find((type) => isTypeSupported(type)) ?? "";
}

// ---- geometry ----

// A crop is fractions of the source; null means the whole source.
export function sourceRect(source, crop) {
  const c = crop ?? { x: 0, y: 0, width: 1, height: 1 };
  return {
    sx: Math.round(c.x * source.width),
    sy: Math.round(c.y * source.height),
    sw: Math.max(1, Math.round(c.width * source.width)),
    sh: Math.max(1, Math.round(c.height * source.height)),
  };
}

// "Contain" placement of the (cropped) source in a target rectangle; the result's x, y,
// width and height are the content rectangle actually covered.
export function containRect(source, crop, target) {
  const s = sourceRect(source, crop);
  const aspect = s.sw / s.sh;
  let width = target.width;
  let height = Math.round(target.width / aspect);
  if (height > target.height) {
    height = target.height;
    width = Math.round(target.height * aspect);
  }
  return {
    ...s,
    x: Math.round(target.x + (target.width - width) / 2),
    y: Math.round(target.y + (target.height - height) / 2),
    width,
    height,
  };
}

export function placeholderBox(area) {
  return {
    x: area.x + 0.18 * area.width,
    y: area.y + 0.32 * area.height,
    width: 0.64 * area.width,
    height: 0.28 * area.height,
    radius: 22,
    titleY: area.y + area.height / 2 - 12,
    subtitleY: area.y + area.height / 2 + 34,
  };
}

export const PLACEHOLDER_TEXTS = {
  tour: ["Product Tour Stage", "Capture a product window before recording."],
  stage: ["LumiVane Recording", "Load a PDF deck to record slides."],
};

// The text as is when it fits, else shortened from its end (at least one character
// kept) and followed by "...".
export function fitText(text, maxWidth, measure) {
  const value = String(text ?? "");
  if (measure(value) <= maxWidth) return value;
  let cut = value.length - 1;
  while (cut > 1 && measure(`${value.slice(0, cut)}...`) > maxWidth) cut--;
  return `${value.slice(0, Math.max(1, cut))}...`;
}

const CAMERA_SIZES = { small: 0.18, medium: 0.24, large: 0.32 };

export function cameraOverlayRect(W, H, size, position) {
  const ratio = CAMERA_SIZES[size] ?? CAMERA_SIZES.medium;
  const width = Math.round(W * ratio);
  const height = Math.round((width * 9) / 16);
  const margin = Math.round(0.025 * W);
  const top = Math.round(0.07 * H);
  const bottom = Math.round(0.08 * H);
  const pos = String(position || "bottom-right");
  const left = pos === "bottom-left" || pos === "top-left";
  const atTop = pos === "top-right" || pos === "top-left";
  return {
    x: left ? margin : W - width - margin,
    y: atTop ? top : H - height - bottom,
    width,
    height,
  };
}

// ---- footers ----

export const STAGE_FOOTER_HEIGHT = 42;
export const BRANDING_FOOTER_HEIGHT = 44;

export function slideFooterText(pageIndex, slideCount, promptPageCount) {
  const total = Math.max(1, slideCount || promptPageCount || 0);
  return `Slide ${pageIndex + 1} / ${total}`;
}

export function defaultBranding() {
  return {
    companyEnabled: true,
    company: "",
    urlEnabled: false,
    url: "",
    emailEnabled: false,
    email: "",
    logoEnabled: false,
    logoName: "",
    logoDataUrl: "",
  };
}

// The stored branding over the defaults; a missing or unparsable entry keeps them.
export function parseBranding(text) {
  const branding = defaultBranding();
  if (!text) return branding;
  try {
    const stored = JSON.parse(text);
    if (!stored || typeof stored !== "object" || Array.isArray(stored)) return branding;
    for (const key of Object.keys(branding)) {
      if (typeof stored[key] === typeof branding[key]) branding[key] = stored[key];
    }
  } catch {
    // unparsable: defaults
  }
  return branding;
}

// What the tour footer shows: the enabled, trimmed texts and whether the logo is drawn.
// Nothing present: height 0.
export function brandingFooter(branding, logoLoaded) {
  const b = branding ?? defaultBranding();
  const pick = (enabled, text) => (enabled ? String(text ?? "").trim() : "");
  const company = pick(b.companyEnabled, b.company);
  const links = [pick(b.urlEnabled, b.url), pick(b.emailEnabled, b.email)].filter(Boolean);
  const logo = Boolean(b.logoEnabled && logoLoaded);
  const present = Boolean(company || links.length || logo);
  return {
    height: present ? BRANDING_FOOTER_HEIGHT : 0,
    company,
    links: links.join("  |  "),
    logo,
  };
}

// Where the footer's parts go on a W x H canvas.
export function brandingLayout(W, H, footer) {
  const top = H - footer.height;
  const card = footer.logo ? { x: 22, y: top + (footer.height - 26) / 2, size: 26 } : null;
  return {
    top,
    baseline: top + 28,
    card,
    textX: card ? card.x + card.size + 10 : 22,
    companyMax: 0.42 * W,
    linksX: W - 22,
    linksMax: 0.5 * W,
  };
}

export const LOGO_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif", "image/svg+xml"];
export const LOGO_MAX_BYTES = 1500000;

// null when the file may be used as the logo, else the message to show.
export function logoProblem(file) {
  if (!file || !LOGO_TYPES.includes(file.type))
    return "Choose a PNG, JPEG, WebP, GIF, or SVG logo.";
  if (file.size > LOGO_MAX_BYTES) return "Choose a logo under 1.5 MB for Product Tour recordings.";
  return null;
}

// ---- markers ----

export const DEFAULT_MARKER_COLOR = "#1fcfc6";
export const DEFAULT_MARKER_RADIUS = 72;
export const MARKER_LIFE_MS = 1800;
export const MARKERS_KEPT = 8;

export function normalizeMarkerColor(value) {
  const text = String(value ?? "").trim();
  return /^#[0-9a-fA-F]{6}$/.test(text) ? text : DEFAULT_MARKER_COLOR;
}

export function clampMarkerRadius(value, fallback = DEFAULT_MARKER_RADIUS) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return Math.min(180, Math.max(2, fallback));
  return Math.min(180, Math.max(2, n));
}

export function colorRgb(color) {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(String(color ?? ""));
  if (!m) return { r: 31, g: 207, b: 198 };
  return { r: parseInt(m[1], 16), g: parseInt(m[2], 16), b: parseInt(m[3], 16) };
}

export function rgba(color, alpha) {
  const { r, g, b } = colorRgb(color);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

const num = (value) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const clamp01 = (v) => Math.min(1, Math.max(0, v));

// The source rectangle of a MarkerPoint-like payload (defaults: the monitor, which
// defaults to the screen).
export function payloadSource(payload, screen) {
  const p = payload ?? {};
  const monitorWidth = Math.max(1, num(p.monitorWidth) ?? screen.width ?? 1);
  const monitorHeight = Math.max(1, num(p.monitorHeight) ?? screen.height ?? 1);
  const monitorX = num(p.monitorX) ?? 0;
  const monitorY = num(p.monitorY) ?? 0;
  return {
    x: num(p.sourceX) ?? monitorX,
    y: num(p.sourceY) ?? monitorY,
    width: Math.max(1, num(p.sourceWidth) ?? monitorWidth),
    height: Math.max(1, num(p.sourceHeight) ?? monitorHeight),
    monitorX,
    monitorY,
    monitorWidth,
    monitorHeight,
  };
}

// The marker record and the timeline detail of one marker request.
// settings { color, radius }, screen { width, height }, now (high-resolution ms).
export function markerFromPayload(payload, settings, screen, now) {
  const p = payload ?? {};
  const src = payloadSource(p, screen);
  const cx = num(p.cursorX) ?? num(p.x) ?? src.monitorX + src.monitorWidth / 2;
  const cy = num(p.cursorY) ?? num(p.y) ?? src.monitorY + src.monitorHeight / 2;
  const x = clamp01((cx - src.x) / src.width);
  const y = clamp01((cy - src.y) / src.height);
  const radius = clampMarkerRadius(num(p.radius), clampMarkerRadius(settings.radius));
  const color = p.color ? normalizeMarkerColor(p.color) : normalizeMarkerColor(settings.color);
  return {
    marker: {
      x,
      y,
      radiusRatio: radius / Math.max(1, Math.min(src.width, src.height)),
      color,
      startedAt: now,
    },
    detail: { x, y, color, radius },
  };
}

export function keepLastMarkers(markers, marker) {
  const next = [...markers, marker];
  return next.slice(-MARKERS_KEPT);
}

// A position in source fractions, re-normalised to the crop; null when outside it.
export function cropPoint(x, y, crop) {
  if (!crop) return { x, y };
  if (x < crop.x || x > crop.x + crop.width || y < crop.y || y > crop.y + crop.height) return null;
  return { x: (x - crop.x) / crop.width, y: (y - crop.y) / crop.height };
}

// How one marker is painted at `now` into the content rectangle; null when it has
// expired or lies outside the crop.
export function markerPaint(marker, now, crop, content) {
  const age = now - marker.startedAt;
  if (age > MARKER_LIFE_MS) return null;
  const point = cropPoint(marker.x, marker.y, crop);
  if (!point) return null;
  const p = Math.min(1, Math.max(0, age) / MARKER_LIFE_MS);
  const opacity = p < 0.68 ? 1 : Math.max(0, (1 - p) / (1 - 0.68));
  const scale = 0.72 + 0.55 * p;
  const side = Math.min(content.width, content.height);
  const base =
    typeof marker.radiusRatio === "number" && marker.radiusRatio > 0
      ? Math.max(24, marker.radiusRatio * side)
      : Math.max(38, 0.075 * side);
  const radius = base * scale;
  return {
    cx: content.x + point.x * content.width,
    cy: content.y + point.y * content.height,
    radius,
    opacity,
    lineWidth: Math.max(4, 0.08 * radius),
    blur: 0.28 * radius,
    dotRadius: 0.22 * radius,
  };
}

export function liveMarkers(markers, now) {
  return markers.filter((m) => now - m.startedAt <= MARKER_LIFE_MS);
}

// ---- guided cursor scrubbing ----

export const TRAIL_KEPT = 8;

// One cursor sample mapped into the content rectangle; null when it cannot be placed.
export function mapCursorSample(sample, crop, content) {
  const s = sample ?? {};
  const sw = num(s.sourceWidth) ?? num(s.monitorWidth);
  const sh = num(s.sourceHeight) ?? num(s.monitorHeight);
  if (!sw || !sh) return null;
  const sx = num(s.sourceWidth) ? (num(s.sourceX) ?? 0) : (num(s.monitorX) ?? 0);
  const sy = num(s.sourceHeight) ? (num(s.sourceY) ?? 0) : (num(s.monitorY) ?? 0);
  const cx = num(s.cursorX) ?? num(s.x);
  const cy = num(s.cursorY) ?? num(s.y);
  if (cx === undefined || cy === undefined) return null;
  const point = cropPoint((cx - sx) / sw, (cy - sy) / sh, crop);
  if (!point) return null;
  return {
    x: content.x + clamp01(point.x) * content.width,
    y: content.y + clamp01(point.y) * content.height,
  };
}

export function patchSize(content) {
  return Math.round(Math.max(78, 0.112 * Math.min(content.width, content.height)));
}

// The points to scrub this frame, newest first: the mapped trail plus a predicted
// point, clamped into the content, near-duplicates (within 4 px) dropped, at most 5.
export function scrubPoints(trail, crop, content) {
  const mapped = (trail ?? []).map((s) => mapCursorSample(s, crop, content)).filter(Boolean);
  const points = [...mapped];
  if (mapped.length >= 2) {
    const latest = mapped[mapped.length - 1];
    const previous = mapped[mapped.length - 2];
    points.push({
      x: latest.x + 0.72 * (latest.x - previous.x),
      y: latest.y + 0.72 * (latest.y - previous.y),
    });
  }
  const kept = [];
  for (let i = points.length - 1; i >= 0 && kept.length < 5; i--) {
    const p = {
      x: Math.min(content.x + content.width, Math.max(content.x, points[i].x)),
      y: Math.min(content.y + content.height, Math.max(content.y, points[i].y)),
    };
    if (kept.some((k) => Math.abs(k.x - p.x) <= 4 && Math.abs(k.y - p.y) <= 4)) continue;
    kept.push(p);
  }
  return kept;
}

// The square patch over one point, kept inside the content rectangle.
export function patchRect(point, size, content) {
  const clampTo = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  return {
    x: Math.round(clampTo(point.x - 0.24 * size, content.x, content.x + content.width - size)),
    y: Math.round(clampTo(point.y - 0.24 * size, content.y, content.y + content.height - size)),
    size,
  };
}

// Where to copy a first-frame patch from: the first neighbour (left, right, above,
// below) wholly inside the content; null when none is.
export function neighbourPatch(patch, content) {
  const s = patch.size;
  const inside = (x, y) =>
    x >= content.x &&
    y >= content.y &&
    x + s <= content.x + content.width &&
    y + s <= content.y + content.height;
  for (const [dx, dy] of [
    [-s, 0],
    [s, 0],
    [0, -s],
    [0, s],
  ]) {
    if (inside(patch.x + dx, patch.y + dy)) return { x: patch.x + dx, y: patch.y + dy, size: s };
  }
  return null;
}

// ---- starting ----

export const MICROPHONE_BLOCKED =
  "Microphone blocked. Enable LumiVane in macOS Privacy & Security > Microphone, then restart LumiVane.";

// On Linux a refused microphone is a matter of the sound devices' group, not of a
// privacy pane.
export const MICROPHONE_BLOCKED_LINUX =
  "Microphone blocked. Check that your account may use the microphone (the audio group), then restart LumiVane.";

export function microphoneBlockedText(userAgent) {
  return linuxAgent(userAgent) ? MICROPHONE_BLOCKED_LINUX : MICROPHONE_BLOCKED;
}

export function microphoneErrorText(error, blocked = MICROPHONE_BLOCKED) {
  const name = error?.name ?? "";
  const message = String(error?.message ?? error ?? "");
  if (name === "NotAllowedError" || /permission|denied|not allowed/i.test(message)) {
    return blocked;
  }
  return `Microphone failed: ${message}`;
}

// Whether a recording goes ahead once camera and microphone have been tried, and what
// it says. { mode, camera, microphone, readAloud } are what actually came up.
// A stage take with neither camera, microphone nor read-aloud would hold only the slide,
// so it does not start; the presenter is told why (the toggles were off, or what was
// asked for did not start).
export const NOTHING_TO_RECORD =
  "Recording not started: a stage recording needs Presenter video, Microphone or script read-aloud.";
export const NOTHING_STARTED =
  "Recording not started: the camera or microphone did not start, and a stage recording needs one of them or script read-aloud.";

export function startPlan({ mode, camera, microphone, readAloud, asked = false }) {
  if (mode === "tour") {
    if (camera) return { start: true };
    return {
      start: true,
      tourStatus: microphone
        ? "Camera unavailable. Recording product tour with microphone only."
        : "Recording product tour without camera or microphone.",
    };
  }
  if (!camera && !microphone && !readAloud) {
    return { start: false, recordingStatus: asked ? NOTHING_STARTED : NOTHING_TO_RECORD };
  }
  if (readAloud && !microphone) {
    return { start: true, speechStatus: "Recording with script read-aloud narration only." };
  }
  return { start: true };
}

// ---- controls ----

const CONTROL_TEXTS = {
  idle: ["Start Recording", "Start recording", "Start recording"],
  recording: ["Stop & Save", "Stop and save", "Stop and save recording"],
  saving: ["Saving...", "Saving...", "Saving recording"],
  saved: ["Saved", "Saved", "Recording saved"],
  error: ["Save Failed", "Save failed", "Recording save failed"],
};
const GUIDED_TEXTS = {
  idle: ["Start Tour", "Start guided tour", "Start guided tour"],
  recording: ["Stop & Save Tour", "Stop and save guided tour", "Stop and save guided tour"],
};

export function recordControl(uiState, guided) {
  const key = Object.hasOwn(CONTROL_TEXTS, uiState) ? uiState : "idle";
  const [label, title, aria] = (guided && GUIDED_TEXTS[key]) || CONTROL_TEXTS[key];
  return {
    label,
    title,
    aria,
    disabled: key === "saving",
    classes: {
      "is-recording": key === "recording",
      "is-saving": key === "saving",
      "is-saved": key === "saved",
      "is-error": key === "error",
    },
  };
}

// markerKey: the marker shortcut as this platform names it.
export function modeTexts(mode, markerKey = "Cmd+Z") {
  const tour = mode === "tour";
  return {
    stageLabel: tour ? "Product Tour Stage" : "Prompt Stage",
    floatButton: tour ? "Cue Bar" : "Float Prompt",
    autoButton: tour ? "Prompt Lock" : "Auto Scroll",
    cameraBubbleButton: tour ? "Camera" : "Camera Bubble",
    markerButton: tour ? "Marker" : `Use ${markerKey}`,
  };
}

// ---- the take ----

export function recordingFileName(mode, date) {
  const prefix = mode === "tour" ? "lumivane-product-tour" : "lumivane-recording";
  return `${prefix}-${date.toISOString().replace(/[:.]/g, "-")}.webm`;
}

// A timeline event, or null when none is logged (only "recording-stop" is logged
// outside a recording).
export function timelineEvent(state, type, label, detail, nowMs) {
  if (!state.recording && type !== "recording-stop") return null;
  return {
    type,
    label,
    atMs: Math.max(0, Math.round(nowMs - (state.recordingStartedAt || nowMs))),
    pageIndex: state.pageIndex,
    promptViewMode: state.promptViewMode,
    detail: detail ?? {},
  };
}

// The timeline detail of the stage's own events (slide, shortcut, remote), with its label.
export function eventFields(type, detail, label) {
  const d = detail ?? {};
  if (type === "slide") {
    return {
      label: d.label ?? label,
      detail: { fromPageIndex: d.from ?? d.fromPageIndex, toPageIndex: d.to ?? d.toPageIndex },
    };
  }
  if (type === "shortcut") return { label: label ?? d.key, detail: { action: d.action } };
  if (type === "remote") return { label: label ?? d.command, detail: { command: d.command } };
  return { label: label ?? type, detail: d };
}

export function pageCount(state) {
  return Math.max(1, state.deckSlideCount || state.pages?.length || 0);
}

// The metadata object saved with a take (key order is the file's).
export function recordingMetadata(state, savedAt) {
  const profile = qualityProfile(state.activeRecordingQuality);
  return {
    version: 1,
    app: "LumiVane",
    savedAt: savedAt.toISOString(),
    recordingMode: state.recordingMode,
    deckName: state.deckName || "",
    productCaptureLabel: state.productCaptureLabel || "",
    captureCrop: captureCropForMode(state.captureCrops, state.recordingMode),
    pageIndex: state.pageIndex,
    pageCount: pageCount(state),
    wpm: state.wpm,
    readAloud: Boolean(state.recordingReadAloud),
    presenterVideo: Boolean(state.recordingUsesPresenterVideo),
    microphone: Boolean(state.recordingMicrophone),
    recordingQuality: profile.key,
    recordingWidth: profile.width,
    recordingHeight: profile.height,
    startedAtEpochMs: state.recordingStartedAt,
    durationMs: state.recordingDurationMs,
    promptPages: state.rawScriptPages ?? [],
    notesPages: state.rawNotesPages ?? [],
    events: state.recordingTimeline ?? [],
  };
}

// The take's timeline set to its file's own length. The file's time starts with its
// first frame, painted as the recorder started, and so does the timeline's; but the file
// ends where the recorder got to, which on a busy machine is short of Stop (what was
// still on its way through the encoder is lost). The timeline then lasts what the file
// lasts, and an event after the file's end is put at its end. Answers the fields to
// change (durationMs, events), or null when the file's length is unknown or already the
// timeline's.
export function timelineOnFileClock(metadata, fileMs) {
  const recorded = Number(metadata?.durationMs);
  if (!(fileMs > 0) || !Number.isFinite(recorded)) return null;
  const length = Math.round(fileMs);
  if (length === Math.round(recorded)) return null;
  const clamp = (ms) => Math.min(length, Math.max(0, ms));
  return {
    durationMs: length,
    events: (metadata.events ?? []).map((event) => ({
      ...event,
      atMs: clamp(Number(event.atMs)),
      ...(event.detail && Number.isFinite(event.detail.fromMs)
        ? { detail: { ...event.detail, fromMs: clamp(event.detail.fromMs) } }
        : {}),
    })),
  };
}

// The current page's cue for marker labels.
export function markerCue(state) {
  const page = state.scriptPages?.[state.pageIndex];
  return page?.title || page?.cue || state.deckName || "LumiVane";
}

// The status line once a take is saved. A take that stopped on its own keeps the reason
// (the disk filled, say) in front of where it was saved, and a take that could not be made
// seekable says so: it plays, but cannot be scrubbed.
export function savedTakeStatus({
  stopReason = "",
  message = "",
  path = "",
  seekable = true,
  seekMessage = "",
}) {
  const parts = [
    stopReason
      ? `${stopReason} Saved as ${path}.`
      : message
        ? `${message} ${path}`
        : `Saved ${path}`,
  ];
  if (!seekable) {
    let why = String(seekMessage ?? "").trim() || "Could not make the recording seekable.";
    if (!/[.!?]$/.test(why)) why += ".";
    parts.push(`${why} It plays from the start but cannot be scrubbed.`);
  }
  return parts.join(" ");
}

// ---- the recordings list ----

export function fileNameFromPath(path) {
  const parts = String(path ?? "").split(/[/\\]/);
  return parts[parts.length - 1] || "recording";
}

export function fileStemFromPath(path) {
  const name = fileNameFromPath(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function stripGeneratedSuffix(text) {
  return String(text ?? "")
    .replace(/[-_\s]+\d{2,}$/, "")
    .trim();
}

export function compactRecordingLabel(item, items = []) {
  if (!item) return "Choose a recording";
  if (typeof item.sequence === "number" && item.sequence > 0) return `Recording ${item.sequence}`;
  return `Recording ${items.indexOf(item) + 1}`;
}

export function compactRecordingDetail(item) {
  // A studio item names its take by folder (or flat file) name; other items by path.
  const stem = stripGeneratedSuffix(
    fileStemFromPath(item?.fileName || item?.path || item?.recordingPath || ""),
  );
  let text = stem
    .replace(/^recording[-_]?/i, "")
    .replace(/[-_]+/g, " ")
    .trim();
  if (!text) text = item?.guidedCleanTake ? "Guided clean take" : "Source recording";
  return text.length > 42 ? `${text.slice(0, 39)}...` : text;
}

export function recordingProjectDetail(item) {
  return [item?.projectName, item?.useCase]
    .map((v) => String(v ?? "").trim())
    .filter(Boolean)
    .join(" · ");
}

export function recordingTakeNote(item) {
  return String(item?.takeNote || item?.recordingNotes || "")
    .replace(/\s+/g, " ")
    .trim();
}

export function countReadyAssets(item) {
  return [
    item?.transcriptPath,
    item?.studioSegmentsPath || item?.polishedScriptPath || item?.segmentsPath || item?.scriptPath,
    item?.studioAudioPath,
    item?.remixedVideoPath,
  ].filter((v) => Boolean(v)).length;
}

// ---- a take's details (the studio's "Save Details") ----

export const DETAIL_FIELDS = ["projectName", "useCase", "takeNote", "recordingNotes"];

// What "Save Details" merges into a take's timeline.
export function selectedRecordingMetadataPatch(form, now) {
  const patch = { version: 1, app: "LumiVane", updatedAt: now.toISOString() };
  for (const key of DETAIL_FIELDS) patch[key] = String(form?.[key] ?? "").trim();
  return patch;
}

// Copies saved details into a list item (and its timeline's path).
export function applyRecordingMetadataFields(item, patch, metadataPath) {
  for (const key of DETAIL_FIELDS) item[key] = String(patch?.[key] ?? "");
  if (metadataPath) item.metadataPath = metadataPath;
  return item;
}
