// Product capture and the capture area without the page: crop validity, the requests
// made for a shared window, the controls' texts, the capture-area editor's geometry,
// and, where LumiVane picks the window itself from a shared whole screen, the part of
// the screen that is the chosen window. product-capture.js draws with them.

export const MIN_CROP_SIZE = 0.02;
export const MIN_EDIT_SIZE = 0.04;
export const FULL_FRAME = Object.freeze({ x: 0, y: 0, width: 1, height: 1 });

export const CAPTURE_ENDED = "Product capture ended. Capture the product again before recording.";
export const CAPTURE_BLOCKED =
  "Screen capture blocked. Enable LumiVane in macOS Privacy & Security > Screen Recording, then restart LumiVane.";
export const PICKER_ALREADY_OPEN =
  "Product window picker is already open. Choose a window or cancel it first.";
export const CAPTURE_UNAVAILABLE =
  "Product capture is not available in this WebView. Use a build with screen capture support.";
export const PICKER_CANCELLED = "Product window picker closed. No window was chosen.";
export const DEFAULT_LABEL = "selected product window";

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const finite = (v) => typeof v === "number" && Number.isFinite(v);

// The crop clamped into the source (x, y to 0..1; width, height to what is left), or
// null (the whole frame) when it is missing or narrower than 0.02 either way.
export function validCaptureCrop(crop) {
  if (!crop || ![crop.x, crop.y, crop.width, crop.height].every(finite)) return null;
  const x = clamp(crop.x, 0, 1);
  const y = clamp(crop.y, 0, 1);
  const width = clamp(crop.width, 0, 1 - x);
  const height = clamp(crop.height, 0, 1 - y);
  if (width < MIN_CROP_SIZE || height < MIN_CROP_SIZE) return null;
  return { x, y, width, height };
}

export function emptyCaptureCrops() {
  return { stage: null, tour: null };
}

export function captureCropForMode(crops, mode) {
  return validCaptureCrop(crops?.[mode === "tour" ? "tour" : "stage"]);
}

// The screen-sharing requests, in the order they are tried. The normal request asks for
// one window without the pointer or sound (the webview ignores what it does not know);
// its fallback only prefers windows. The basic request has no fallback.
export function displayMediaRequests({ basic = false } = {}) {
  if (basic) return [{ video: true, audio: false }];
  return [
    {
      video: { displaySurface: "window", cursor: "never" },
      audio: false,
      preferCurrentTab: false,
      selfBrowserSurface: "exclude",
      surfaceSwitching: "exclude",
      monitorTypeSurfaces: "exclude",
    },
    { video: { displaySurface: "window" }, audio: false },
  ];
}

export function isPermissionError(error) {
  const message = String(error?.message ?? error ?? "");
  return error?.name === "NotAllowedError" || /permission|denied|not allowed/i.test(message);
}

export function productCaptureErrorText(error, blockedText = CAPTURE_BLOCKED) {
  if (isPermissionError(error)) return blockedText || CAPTURE_BLOCKED;
  return `Product capture failed: ${String(error?.message ?? error ?? "") || "unknown error"}`;
}

export function readyStatus(label, guided) {
  return guided
    ? `Product window shared: ${label}. Click Start Tour when ready; studio narration and bubble markers will be recorded without the cursor when supported.`
    : `Product capture ready: ${label}`;
}

// ---- controls ----

export function chooserControl({ starting, ready, recording }) {
  return {
    label: starting ? "Choosing..." : ready ? "Change Window" : "Choose Window",
    disabled: Boolean(starting || recording),
  };
}

export function sidecarChooserControl({ starting, ready, recording }) {
  return {
    disabled: Boolean(ready || starting || recording),
    tooltip: starting ? "Choosing..." : ready ? "Window selected" : "Choose window",
    title: starting
      ? "Product window picker is open"
      : ready
        ? "Product window already selected"
        : "Choose product window",
  };
}

export function captureAreaControl({ hasCrop, recording, saving }) {
  return {
    label: hasCrop ? "Edit Area" : "Capture Area",
    disabled: Boolean(recording || saving),
    title: hasCrop
      ? "Edit the recording capture area"
      : "Draw a rectangle for the recording capture area",
  };
}

export function sidecarCaptureAreaControl({ hasCrop, recording, saving, ready }) {
  return {
    disabled: Boolean(recording || saving || !ready),
    tooltip: hasCrop ? "Edit area" : "Capture area",
    title: hasCrop ? "Edit capture area" : "Set capture area",
    aria: hasCrop ? "Edit product capture area" : "Set product capture area",
  };
}

// ---- the capture-area editor ----

export function sourceName(mode) {
  return mode === "tour" ? "product window" : "prompt stage";
}

export function editorTexts(mode) {
  return {
    title: mode === "tour" ? "Select product capture area" : "Select prompt stage capture area",
    help: `Drag the rectangle around the ${sourceName(mode)} content you want in the recording.`,
    notReady:
      mode === "tour"
        ? "The product window preview is not ready yet. Try Capture Area again in a moment."
        : "The current Prompt Stage preview is still loading. Try Capture Area again in a moment.",
  };
}

// Where media of the given size shows when "contained" in the box (aspect kept, centred).
export function containedMediaRect(box, media) {
  if (!(media.width > 0 && media.height > 0 && box.width > 0 && box.height > 0)) {
    return { x: 0, y: 0, width: box.width, height: box.height };
  }
  const scale = Math.min(box.width / media.width, box.height / media.height);
  const width = media.width * scale;
  const height = media.height * scale;
  return { x: (box.width - width) / 2, y: (box.height - height) / 2, width, height };
}

// A pointer position in the box as fractions of the media rectangle, clamped to 0..1.
export function pointToFraction(point, mediaRect) {
  return {
    x: clamp((point.x - mediaRect.x) / Math.max(1e-9, mediaRect.width), 0, 1),
    y: clamp((point.y - mediaRect.y) / Math.max(1e-9, mediaRect.height), 0, 1),
  };
}

// The edited rectangle after every change: x, y in 0..1, sizes in 0.04..1, moved back
// inside where it overflows.
export function clampDraft(rect) {
  const num = (v, fallback) => (finite(v) ? v : fallback);
  let x = clamp(num(rect?.x, 0), 0, 1);
  let y = clamp(num(rect?.y, 0), 0, 1);
  const width = clamp(num(rect?.width, 1), MIN_EDIT_SIZE, 1);
  const height = clamp(num(rect?.height, 1), MIN_EDIT_SIZE, 1);
  if (x + width > 1) x = Math.max(0, 1 - width);
  if (y + height > 1) y = Math.max(0, 1 - height);
  return { x, y, width, height };
}

// The drag a primary-button press starts: on a handle "resize", on the selection
// "move", elsewhere "draw" with a small rectangle at the point.
export function startDrag(on, handle, point, draft) {
  if (on === "handle" && handle) {
    return {
      drag: { action: "resize", handle, startPoint: point, startCrop: { ...draft } },
      draft,
    };
  }
  if (on === "selection") {
    return {
      drag: { action: "move", handle: "", startPoint: point, startCrop: { ...draft } },
      draft,
    };
  }
  const next = clampDraft({ x: point.x, y: point.y, width: MIN_EDIT_SIZE, height: MIN_EDIT_SIZE });
  return {
    drag: { action: "draw", handle: "", startPoint: point, startCrop: { ...next } },
    draft: next,
  };
}

// The edited rectangle with the pointer at `point` during a drag.
export function dragTo(drag, point) {
  const s = drag.startCrop;
  if (drag.action === "move") {
    return clampDraft({
      ...s,
      x: s.x + (point.x - drag.startPoint.x),
      y: s.y + (point.y - drag.startPoint.y),
    });
  }
  if (drag.action === "resize") {
    const h = drag.handle;
    const right = s.x + s.width;
    const bottom = s.y + s.height;
    let { x, y, width, height } = s;
    if (h.includes("w")) x = Math.min(point.x, right - MIN_EDIT_SIZE);
    if (h.includes("n")) y = Math.min(point.y, bottom - MIN_EDIT_SIZE);
    if (h.includes("e")) width = Math.max(MIN_EDIT_SIZE, point.x - s.x);
    if (h.includes("s")) height = Math.max(MIN_EDIT_SIZE, point.y - s.y);
    if (h.includes("w")) width = Math.max(MIN_EDIT_SIZE, right - x);
    if (h.includes("n")) height = Math.max(MIN_EDIT_SIZE, bottom - y);
    return clampDraft({ x, y, width, height });
  }
  const a = drag.startPoint;
  return clampDraft({
    x: Math.min(a.x, point.x),
    y: Math.min(a.y, point.y),
    width: Math.max(MIN_EDIT_SIZE, Math.abs(point.x - a.x)),
    height: Math.max(MIN_EDIT_SIZE, Math.abs(point.y - a.y)),
  });
}

// "Use Area": the crop to keep (null for the full frame) and the message.
export function applyDraft(draft, mode) {
  const r = clampDraft(draft);
  const full = r.x <= 0.001 && r.y <= 0.001 && r.width >= 0.999 && r.height >= 0.999;
  return full
    ? { crop: null, message: `Full ${sourceName(mode)} frame will be recorded.` }
    : { crop: r, message: `Capture area set for the ${sourceName(mode)}.` };
}

// The selection in pixels over the media rectangle.
export function selectionPixels(draft, mediaRect) {
  return {
    left: mediaRect.x + draft.x * mediaRect.width,
    top: mediaRect.y + draft.y * mediaRect.height,
    width: draft.width * mediaRect.width,
    height: draft.height * mediaRect.height,
  };
}

// ---- a window picked from a shared whole screen ----

export function windowLabel(window) {
  const title = String(window?.title ?? "").trim();
  const app = String(window?.appName ?? "").trim();
  return title || app || DEFAULT_LABEL;
}

// The picker's rows: the title, and the application's name beside it.
export function pickerEntries(windows) {
  return (Array.isArray(windows) ? windows : [])
    .filter((w) => w && Number.isFinite(Number(w.windowId)))
    .map((w) => ({
      windowId: Number(w.windowId),
      title: String(w.title ?? "").trim() || "Untitled window",
      appName: String(w.appName ?? "").trim(),
      label: windowLabel(w),
    }));
}

// The window's frame as fractions of the screen it is on (not clipped); null when the
// window is not shown on the screen.
export function windowRegion(frame) {
  if (!frame || !frame.visible) return null;
  const sw = Number(frame.screenWidth);
  const sh = Number(frame.screenHeight);
  if (!(sw > 0 && sh > 0 && frame.width > 0 && frame.height > 0)) return null;
  return {
    x: frame.x / sw,
    y: frame.y / sh,
    width: frame.width / sw,
    height: frame.height / sh,
  };
}

// What is read from the shared screen: the capture area (fractions of the window, null
// for all of it) inside the window's region, clipped to the screen. null when none of
// it is on the screen.
export function screenCrop(region, crop) {
  if (!region) return null;
  const c = crop ?? FULL_FRAME;
  const x0 = region.x + c.x * region.width;
  const y0 = region.y + c.y * region.height;
  const x1 = x0 + c.width * region.width;
  const y1 = y0 + c.height * region.height;
  const x = clamp(x0, 0, 1);
  const y = clamp(y0, 0, 1);
  const width = clamp(x1, 0, 1) - x;
  const height = clamp(y1, 0, 1) - y;
  if (width <= 0 || height <= 0) return null;
  return { x, y, width, height };
}
