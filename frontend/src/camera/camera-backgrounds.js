// The presenter camera's backgrounds and its placement rules: the drawn rooms behind the
// person, cover placement of an image, the camera's messages and the overlay classes.
// Drawing goes through a 2D context handed in, so node can run all of it against a
// recording context.

import { linuxAgent } from "../shared/platform-texts.js";

export const DEFAULT_BACKGROUND = "studio-light";

// The "Background" choices in the order the selector lists them.
export const BACKGROUND_CHOICES = [
  ["original", "Room: Original"],
  ["studio-light", "Studio Light"],
  ["studio-dark", "Studio Dark"],
  ["conference", "Conference"],
  ["classroom", "Classroom"],
  ["office", "Office"],
  ["bookshelf", "Bookshelf"],
  ["warm-studio", "Warm Studio"],
  ["soft-blue", "Soft Blue"],
  ["custom-image", "Custom Image"],
];

export function isBackgroundChoice(key) {
  return BACKGROUND_CHOICES.some(([k]) => k === key);
}

// Every choice but the room as it is needs the person cut out.
export function needsSegmentation(mode) {
  return mode !== "original";
}

// Gradient from the top-left to the bottom-right corner: [stop 0, [middle offset,
// middle colour], stop 1].
const GRADIENTS = {
  "studio-light": ["#ffffff", [0.5, "#f4fbfb"], "#e9f1f5"],
  "studio-dark": ["#071320", [0.5, "#102233"], "#0a1020"],
  conference: ["#f5fbfb", [0.55, "#e8f2f3"], "#dfe8f1"],
  classroom: ["#f8fbfd", [0.52, "#eef6f0"], "#e7eef3"],
  office: ["#f8fbfd", [0.56, "#edf4f7"], "#dbe7ed"],
  bookshelf: ["#f8f6f1", [0.56, "#ece2d4"], "#d8c5af"],
  "warm-studio": ["#fff7ee", [0.58, "#f0ded0"], "#dbc6b4"],
  "soft-blue": ["#f6fbff", [0.55, "#dfedf7"], "#d7e2f3"],
};

export function backgroundGradient(mode) {
  return GRADIENTS[Object.hasOwn(GRADIENTS, mode) ? mode : DEFAULT_BACKGROUND];
}

// ---- cover placement ----

// The part of a source of sw × sh that fills a target of tw × th without distortion:
// the largest centred crop with the target's aspect ratio.
export function coverSourceRect(sw, sh, tw, th) {
  const target = tw / th;
  if (sw / sh > target) {
    const width = sh * target;
    return { x: (sw - width) / 2, y: 0, width, height: sh };
  }
  const height = sw / target;
  return { x: 0, y: (sh - height) / 2, width: sw, height };
}

export function imageSize(image) {
  return {
    width: image?.videoWidth || image?.naturalWidth || image?.displayWidth || image?.width || 0,
    height:
      image?.videoHeight || image?.naturalHeight || image?.displayHeight || image?.height || 0,
  };
}

// Draws image so that it covers x, y, width × height (nothing when it has no size yet).
export function drawImageCover(context, image, x, y, width, height) {
  const size = imageSize(image);
  if (!size.width || !size.height || width <= 0 || height <= 0) return false;
  const s = coverSourceRect(size.width, size.height, width, height);
  context.drawImage(image, s.x, s.y, s.width, s.height, x, y, width, height);
  return true;
}

// ---- drawn backgrounds ----

function roundedPath(context, x, y, width, height, radius) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + width, y, x + width, y + height, r);
  context.arcTo(x + width, y + height, x, y + height, r);
  context.arcTo(x, y + height, x, y, r);
  context.arcTo(x, y, x + width, y, r);
  context.closePath();
}

function disc(context, cx, cy, radius, color) {
  context.beginPath();
  context.arc(cx, cy, radius, 0, Math.PI * 2);
  context.fillStyle = color;
  context.fill();
}

function ellipse(context, cx, cy, rx, ry, color) {
  context.beginPath();
  context.ellipse(cx, cy, rx, ry, 0, 0, Math.PI * 2);
  context.fillStyle = color;
  context.fill();
}

function line(context, x0, y0, x1, y1, color, width) {
  context.beginPath();
  context.moveTo(x0, y0);
  context.lineTo(x1, y1);
  context.strokeStyle = color;
  context.lineWidth = width;
  context.stroke();
}

function filledRoundRect(context, x, y, width, height, radius, color) {
  roundedPath(context, x, y, width, height, radius);
  context.fillStyle = color;
  context.fill();
}

// The corner radius and outline width of a panel of the given width.
export function panelStyle(width) {
  return { radius: Math.max(8, Math.round(0.025 * width)), lineWidth: Math.max(1, 0.005 * width) };
}

// A panel: a rounded rectangle in fractions of W × H, filled and lightly outlined.
function panel(context, W, H, fx, fy, fw, fh, color) {
  const width = fw * W;
  const style = panelStyle(width);
  roundedPath(context, fx * W, fy * H, width, fh * H, style.radius);
  context.fillStyle = color;
  context.fill();
  context.strokeStyle = "rgba(6, 20, 38, 0.12)";
  context.lineWidth = style.lineWidth;
  context.stroke();
}

function fillRect(context, W, H, fx, fy, fw, fh, color) {
  context.fillStyle = color;
  context.fillRect(fx * W, fy * H, fw * W, fh * H);
}

const BOOK_COLORS = ["#1fcfc6", "#322cc5", "#c52c50", "#071320", "#ffffff"];

const SCENES = {
  conference(context, W, H) {
    panel(context, W, H, 0.08, 0.14, 0.28, 0.42, "rgba(255, 255, 255, 0.72)");
    panel(context, W, H, 0.64, 0.14, 0.26, 0.42, "rgba(255, 255, 255, 0.62)");
    fillRect(context, W, H, 0.105, 0.18, 0.23, 0.34, "rgba(35, 83, 115, 0.18)");
    fillRect(context, W, H, 0.665, 0.18, 0.21, 0.34, "rgba(35, 83, 115, 0.18)");
    for (const x of [0.17, 0.24, 0.71, 0.77]) {
      line(context, x * W, 0.18 * H, x * W, 0.52 * H, "rgba(6, 20, 38, 0.16)", 2);
    }
    ellipse(context, 0.5 * W, 0.84 * H, 0.36 * W, 0.11 * H, "rgba(7, 19, 32, 0.16)");
    ellipse(context, 0.5 * W, 0.78 * H, 0.34 * W, 0.1 * H, "rgba(255, 255, 255, 0.58)");
    for (const x of [0.24, 0.36, 0.64, 0.76]) {
      disc(context, x * W, 0.68 * H, 0.045 * W, "rgba(7, 19, 32, 0.18)");
    }
  },
  classroom(context, W, H) {
    panel(context, W, H, 0.16, 0.12, 0.68, 0.34, "rgba(250, 255, 253, 0.82)");
    fillRect(context, W, H, 0.19, 0.17, 0.62, 0.24, "rgba(38, 128, 96, 0.18)");
    context.strokeStyle = "rgba(38, 128, 96, 0.34)";
    context.lineWidth = 3;
    context.strokeRect(0.19 * W, 0.17 * H, 0.62 * W, 0.24 * H);
    for (const y of [0.25, 0.32, 0.39]) {
      line(context, 0.25 * W, y * H, 0.72 * W, y * H, "rgba(255, 255, 255, 0.68)", 2);
    }
    for (const x of [0.24, 0.42, 0.6, 0.78]) {
      const color = "rgba(7, 19, 32, 0.12)";
      filledRoundRect(context, (x - 0.055) * W, 0.66 * H, 0.11 * W, 0.06 * H, 8, color);
      filledRoundRect(context, (x - 0.065) * W, 0.78 * H, 0.13 * W, 0.07 * H, 8, color);
    }
    fillRect(context, W, H, 0.08, 0.48, 0.09, 0.34, "rgba(31, 207, 198, 0.22)");
  },
  office(context, W, H) {
    panel(context, W, H, 0.58, 0.12, 0.32, 0.48, "rgba(255, 255, 255, 0.62)");
    fillRect(context, W, H, 0.61, 0.16, 0.26, 0.38, "rgba(39, 98, 141, 0.2)");
    line(context, 0.74 * W, 0.16 * H, 0.74 * W, 0.54 * H, "rgba(6, 20, 38, 0.16)", 2);
    filledRoundRect(context, 0.12 * W, 0.62 * H, 0.34 * W, 0.12 * H, 12, "rgba(7, 19, 32, 0.12)");
    const screen = "rgba(255, 255, 255, 0.7)";
    filledRoundRect(context, 0.16 * W, 0.36 * H, 0.25 * W, 0.18 * H, 10, screen);
    disc(context, 0.21 * W, 0.54 * H, 0.05 * W, "rgba(31, 207, 198, 0.22)");
  },
  bookshelf(context, W, H) {
    panel(context, W, H, 0.1, 0.12, 0.8, 0.58, "rgba(255, 255, 255, 0.38)");
    for (const y of [0.25, 0.42, 0.59]) {
      line(context, 0.13 * W, y * H, 0.87 * W, y * H, "rgba(94, 68, 46, 0.3)", 3);
    }
    for (const book of bookshelfBooks(W, H)) {
      context.globalAlpha = book.alpha;
      context.fillStyle = book.color;
      context.fillRect(book.x, book.y, book.width, book.height);
    }
    context.globalAlpha = 1;
    filledRoundRect(context, 0.28 * W, 0.77 * H, 0.44 * W, 0.09 * H, 12, "rgba(7, 19, 32, 0.15)");
  },
  "warm-studio"(context, W, H) {
    for (const x of slatPositions(W)) {
      line(context, x, 0.08 * H, x + 0.03 * W, 0.72 * H, "rgba(116, 80, 54, 0.22)", 2);
    }
    disc(context, 0.78 * W, 0.25 * H, 0.12 * W, "rgba(255, 255, 255, 0.42)");
    filledRoundRect(context, 0.18 * W, 0.68 * H, 0.64 * W, 0.09 * H, 12, "rgba(7, 19, 32, 0.12)");
  },
  "soft-blue"(context, W, H) {
    panel(context, W, H, 0.13, 0.14, 0.28, 0.44, "rgba(255, 255, 255, 0.5)");
    panel(context, W, H, 0.58, 0.22, 0.28, 0.32, "rgba(255, 255, 255, 0.42)");
    context.beginPath();
    context.moveTo(0.2 * W, 0.7 * H);
    context.bezierCurveTo(0.38 * W, 0.52 * H, 0.62 * W, 0.86 * H, 0.82 * W, 0.64 * H);
    context.strokeStyle = "rgba(50, 44, 197, 0.14)";
    context.lineWidth = 4;
    context.stroke();
  },
};

// The books of the bookshelf: three shelves of ten.
export function bookshelfBooks(W, H) {
  const books = [];
  for (let s = 0; s < 3; s++) {
    for (let i = 0; i < 10; i++) {
      books.push({
        color: BOOK_COLORS[(s + i) % 5],
        alpha: i % 4 === 0 ? 0.35 : 0.5,
        x: (0.16 + 0.064 * i) * W,
        y: (0.17 + 0.17 * s) * H,
        width: (0.018 + (i % 3) * 0.006) * W,
        height: (0.08 + (i % 4) * 0.011) * H,
      });
    }
  }
  return books;
}

// The x of each slat of the warm studio: from 0.08 W while below 0.92 W, 0.08 W apart.
export function slatPositions(W) {
  const xs = [];
  for (let k = 1; k * 0.08 * W < 0.92 * W; k++) xs.push(k * 0.08 * W);
  return xs;
}

// Draws the background of `mode` over the whole W × H canvas. "original" draws as the
// default; "custom-image" draws `image` with cover placement when there is one, else
// the default.
export function drawProfessionalBackground(context, width, height, mode, image = null) {
  context.save();
  try {
    if (mode === "custom-image" && image && drawImageCover(context, image, 0, 0, width, height)) {
      return;
    }
    const key = Object.hasOwn(GRADIENTS, mode) ? mode : DEFAULT_BACKGROUND;
    const [from, [offset, middle], to] = GRADIENTS[key];
    const gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, from);
    gradient.addColorStop(offset, middle);
    gradient.addColorStop(1, to);
    context.globalAlpha = 1;
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    const dark = key === "studio-dark";
    context.globalAlpha = dark ? 0.14 : 0.22;
    disc(context, 0.12 * width, 0.16 * height, 0.2 * width, dark ? "#1fcfc6" : "#ffffff");
    disc(context, 0.9 * width, 0.08 * height, 0.22 * width, dark ? "#322cc5" : "#cfecea");
    context.globalAlpha = 1;
    SCENES[key]?.(context, width, height);
  } finally {
    context.restore();
  }
}

// ---- messages ----

export const CAMERA_TEXTS = {
  unavailable: "Camera capture is not available in this build.",
  blocked:
    "Camera blocked. Enable LumiVane in macOS Privacy & Security > Camera, then restart LumiVane.",
  readyVirtual: "Camera ready. Virtual background is active for preview and recordings.",
  readyOriginal: "Camera ready. Room background is unchanged.",
  off: "Camera off.",
  stopWhileRecording: "Stop the recording before turning the camera off.",
  original: "Room background is unchanged for preview and recordings.",
  chooseImage: "Choose an image to use a custom camera background.",
  virtualActive: "Virtual background is active for preview and recordings.",
  virtualLater: "Virtual background will be applied when the camera starts.",
  imageType: "Choose a PNG, JPEG, WebP, or GIF background image.",
  imageFailed: "Could not load that background image.",
};

// On Linux a refused camera is a matter of the camera device's group, not of a privacy
// pane.
export const CAMERA_BLOCKED_LINUX =
  "Camera blocked. Check that your account may use the camera (the video group), then restart LumiVane.";

export function cameraBlockedText(userAgent) {
  return linuxAgent(userAgent) ? CAMERA_BLOCKED_LINUX : CAMERA_TEXTS.blocked;
}

// What a failed camera request says: a refusal names the privacy setting to change.
export function cameraErrorText(error, blocked = CAMERA_TEXTS.blocked) {
  const name = error?.name ?? "";
  const message = String(error?.message ?? error ?? "");
  if (name === "NotAllowedError" || /permission|denied|not allowed/i.test(message)) return blocked;
  return `Camera failed: ${message}`;
}

export function cameraReadyText(mode) {
  return mode === "original" ? CAMERA_TEXTS.readyOriginal : CAMERA_TEXTS.readyVirtual;
}

// What a change of the background choice does: the status text, whether the file
// chooser opens and whether an earlier model failure is forgotten.
export function backgroundChange(mode, { hasImage, cameraRunning }) {
  if (mode === "original") return { status: CAMERA_TEXTS.original, clearFailure: false };
  if (mode === "custom-image" && !hasImage) {
    return { status: CAMERA_TEXTS.chooseImage, openChooser: true, clearFailure: false };
  }
  return {
    status: cameraRunning ? CAMERA_TEXTS.virtualActive : CAMERA_TEXTS.virtualLater,
    clearFailure: true,
  };
}

// null when file may be a custom background (an image type), else the sentence saying
// why not. Whether it decodes shows when it is loaded.
export function backgroundImageProblem(file) {
  const type = String(file?.type ?? "").toLowerCase();
  if (type.startsWith("image/")) return null;
  // Some systems give no type: go by the name's extension.
  if (!type && /\.(png|jpe?g|webp|gif)$/i.test(String(file?.name ?? ""))) return null;
  return CAMERA_TEXTS.imageType;
}

export function customBackgroundText(fileName) {
  return `Using custom background: ${fileName}`;
}

// The classes that place the camera overlay in the main window.
export const CAMERA_POSITIONS = ["bottom-right", "top-right", "bottom-left", "top-left"];
export const CAMERA_SIZES = ["small", "medium", "large"];

export function cameraOverlayClasses(position, size) {
  const p = CAMERA_POSITIONS.includes(position) ? position : "bottom-right";
  const s = CAMERA_SIZES.includes(size) ? size : "medium";
  return [`camera-composite--${p}`, `camera-composite--${s}`];
}
