// The recording canvas: every frame's layers painted in order (source, cursor scrub,
// markers, camera, footer).
import { app, state } from "../shared/app.js";
import { previewSource } from "../prompt/deck-import.js";
import { captureCropForMode } from "../tour/capture-logic.js";
import { guided } from "./controls.js";
import { cameraSource } from "./devices.js";
import { FONT, rt, ui } from "./runtime.js";
import {
  PLACEHOLDER_TEXTS,
  STAGE_FOOTER_HEIGHT,
  brandingFooter,
  brandingLayout,
  cameraOverlayRect,
  containRect,
  fitText,
  markerPaint,
  neighbourPatch,
  patchRect,
  patchSize,
  placeholderBox,
  qualityProfile,
  rgba,
  scrubPoints,
  slideFooterText,
  liveMarkers,
} from "./recording-logic.js";

export function setRecordingCanvasSize(quality) {
  const profile = qualityProfile(quality);
  if (rt.canvas.width !== profile.width || rt.canvas.height !== profile.height) {
    rt.canvas.width = profile.width;
    rt.canvas.height = profile.height;
  }
  const scrub = state.cursorScrubCanvas;
  if (scrub && (scrub.width !== profile.width || scrub.height !== profile.height)) {
    scrub.width = profile.width;
    scrub.height = profile.height;
    state.cursorScrubReady = false;
  }
  return profile;
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  if (ctx.roundRect) ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

function drawFitted(ctx, text, x, y, maxWidth) {
  ctx.fillText(
    fitText(text, maxWidth, (t) => ctx.measureText(t).width),
    x,
    y,
  );
}

function drawPlaceholder(ctx, area, [title, subtitle]) {
  const box = placeholderBox(area);
  ctx.fillStyle = "rgba(7, 19, 32, 0.88)";
  roundedRect(ctx, box.x, box.y, box.width, box.height, box.radius);
  ctx.fill();
  ctx.fillStyle = "#ffffff";
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  ctx.font = `700 42px ${FONT}`;
  ctx.fillText(title, area.x + area.width / 2, box.titleY);
  ctx.font = `500 24px ${FONT}`;
  ctx.fillText(subtitle, area.x + area.width / 2, box.subtitleY);
  return { ...area };
}

function drawContained(ctx, image, width, height, crop, area) {
  const r = containRect({ width, height }, crop, area);
  ctx.drawImage(image, r.sx, r.sy, r.sw, r.sh, r.x, r.y, r.width, r.height);
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

// The loaded image of the stage's current page, or null while it loads.
export function currentDeckImage() {
  const src = previewSource(state);
  if (!src) return null;
  let image = rt.deckImages.get(src);
  if (!image) {
    image = new Image();
    image.crossOrigin = "anonymous";
    image.src = src;
    rt.deckImages.set(src, image);
  }
  return image.complete && image.naturalWidth > 0 ? image : null;
}

function drawMarkers(ctx, content, crop, now) {
  state.recordingMarkers = liveMarkers(state.recordingMarkers, now);
  for (const marker of state.recordingMarkers) {
    const p = markerPaint(marker, now, crop, content);
    if (!p) continue;
    ctx.save();
    ctx.globalAlpha = p.opacity;
    ctx.shadowColor = rgba(marker.color, 0.34);
    ctx.shadowBlur = p.blur;
    ctx.beginPath();
    ctx.arc(p.cx, p.cy, p.radius, 0, Math.PI * 2);
    ctx.fillStyle = rgba(marker.color, 0.14);
    ctx.fill();
    ctx.lineWidth = p.lineWidth;
    ctx.strokeStyle = rgba(marker.color, 0.94);
    ctx.stroke();
    ctx.shadowColor = "transparent";
    ctx.shadowBlur = 0;
    ctx.beginPath();
    ctx.arc(p.cx, p.cy, p.dotRadius, 0, Math.PI * 2);
    ctx.fillStyle = rgba(marker.color, 0.82);
    ctx.fill();
    ctx.restore();
  }
}

function scrubGuidedCursorFromRecording(ctx, content, crop) {
  const scrub = state.cursorScrubCanvas;
  const points = scrubPoints(state.guidedCursorTrail, crop, content);
  const size = patchSize(content);
  for (const point of points) {
    const patch = patchRect(point, size, content);
    if (state.cursorScrubReady) {
      ctx.drawImage(scrub, patch.x, patch.y, size, size, patch.x, patch.y, size, size);
    } else {
      const from = neighbourPatch(patch, content);
      if (from) {
        ctx.drawImage(rt.canvas, from.x, from.y, size, size, patch.x, patch.y, size, size);
      } else {
        ctx.fillStyle = "#f8fbfd";
        ctx.fillRect(patch.x, patch.y, size, size);
      }
    }
  }
  const sctx = scrub.getContext("2d");
  sctx.clearRect(0, 0, scrub.width, scrub.height);
  sctx.drawImage(rt.canvas, 0, 0);
  state.cursorScrubReady = true;
}

function drawCamera(ctx, W, H) {
  // The camera's picture is composed for this frame of the take (with the background
  // model's latest matte), whatever the page's own drawing does.
  app.actions.composeCameraFrame?.();
  const source = cameraSource();
  if (!source) return;
  const r = cameraOverlayRect(W, H, ui.cameraSize.value, ui.cameraPosition.value);
  ctx.save();
  ctx.shadowColor = "rgba(6, 20, 38, 0.32)";
  ctx.shadowBlur = 24;
  ctx.shadowOffsetY = 12;
  ctx.fillStyle = "rgba(255, 255, 255, 0.92)";
  roundedRect(ctx, r.x - 10, r.y - 10, r.width + 20, r.height + 20, 18);
  ctx.fill();
  ctx.restore();
  ctx.save();
  roundedRect(ctx, r.x, r.y, r.width, r.height, 12);
  ctx.clip();
  ctx.drawImage(source, r.x, r.y, r.width, r.height);
  ctx.restore();
  ctx.strokeStyle = "rgba(31, 207, 198, 0.8)";
  ctx.lineWidth = 3;
  roundedRect(ctx, r.x, r.y, r.width, r.height, 12);
  ctx.stroke();
}

function drawStageFooter(ctx, W, H) {
  ctx.fillStyle = "rgba(3, 13, 24, 0.74)";
  ctx.fillRect(0, H - STAGE_FOOTER_HEIGHT, W, STAGE_FOOTER_HEIGHT);
  ctx.fillStyle = "#f8fbfd";
  ctx.font = `700 18px ${FONT}`;
  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";
  drawFitted(
    ctx,
    slideFooterText(state.pageIndex, state.deckSlideCount, state.pages.length),
    22,
    H - 15,
    0.38 * W,
  );
  ctx.textAlign = "right";
  drawFitted(ctx, state.deckName || "LumiVane", W - 22, H - 15, 0.52 * W);
}

function drawBrandingFooter(ctx, W, H, footer) {
  if (!footer.height) return;
  const layout = brandingLayout(W, H, footer);
  ctx.fillStyle = "rgba(3, 13, 24, 0.78)";
  ctx.fillRect(0, layout.top, W, footer.height);
  if (layout.card) {
    const { x, y, size } = layout.card;
    ctx.save();
    ctx.fillStyle = "rgba(255, 255, 255, 0.94)";
    roundedRect(ctx, x, y, size, size, 6);
    ctx.fill();
    ctx.clip();
    const logo = rt.logoImage;
    const inner = { x: x + 3, y: y + 3, width: size - 6, height: size - 6 };
    drawContained(ctx, logo, logo.naturalWidth || 1, logo.naturalHeight || 1, null, inner);
    ctx.restore();
  }
  ctx.textBaseline = "alphabetic";
  if (footer.company) {
    ctx.fillStyle = "#f8fbfd";
    ctx.font = `700 18px ${FONT}`;
    ctx.textAlign = "left";
    drawFitted(ctx, footer.company, layout.textX, layout.baseline, layout.companyMax);
  }
  if (footer.links) {
    ctx.fillStyle = "rgba(248, 251, 253, 0.92)";
    ctx.font = `700 16px ${FONT}`;
    ctx.textAlign = "right";
    drawFitted(ctx, footer.links, layout.linksX, layout.baseline, layout.linksMax);
  }
}

// What a stage frame shows, as a key that changes whenever its picture would: the page's
// image (and whether it has loaded), its crop and the footer's words. null when the
// picture is live and must be painted for every slot (a product tour's video, the
// camera, markers that fade).
function stageFrameKey() {
  if (state.recordingMode === "tour" || state.recordingUsesPresenterVideo) return null;
  if (state.recordingMarkers.length) return null;
  const image = currentDeckImage();
  return JSON.stringify([
    image ? image.src : "",
    captureCropForMode(state.captureCrops, "stage"),
    slideFooterText(state.pageIndex, state.deckSlideCount, state.pages.length),
    state.deckName,
    rt.canvas.width,
    rt.canvas.height,
  ]);
}

// The key of the frame painted last (null: a live picture, or none painted yet).
let paintedKey = null;

// Whether a frame painted now would show the same picture as the last one painted.
export function frameUnchanged() {
  return paintedKey !== null && stageFrameKey() === paintedKey;
}

// Paints one frame; answers the content rectangle (used by the frame benchmark).
export function paintFrame(now = performance.now()) {
  paintedKey = stageFrameKey();
  const ctx = rt.ctx;
  const W = rt.canvas.width;
  const H = rt.canvas.height;
  ctx.fillStyle = "#000000";
  ctx.fillRect(0, 0, W, H);
  let content;
  if (state.recordingMode === "tour") {
    const footer = brandingFooter(state.tourBranding, Boolean(rt.logoImage));
    const area = { x: 0, y: 0, width: W, height: H - footer.height };
    // The tour crop is of the product window; productCrop gives the part of the
    // product video that is (the window may be cut out of a shared screen).
    const crop = captureCropForMode(state.captureCrops, "tour");
    const video = app.actions.productVideo?.();
    if (video && video.videoWidth > 0) {
      const from = app.actions.productCrop ? app.actions.productCrop(crop) : crop;
      content = drawContained(ctx, video, video.videoWidth, video.videoHeight, from, area);
    } else {
      content = drawPlaceholder(ctx, area, PLACEHOLDER_TEXTS.tour);
    }
    if (guided()) scrubGuidedCursorFromRecording(ctx, content, crop);
    drawMarkers(ctx, content, crop, now);
    if (state.recordingUsesPresenterVideo) drawCamera(ctx, W, H);
    drawBrandingFooter(ctx, W, H, footer);
  } else {
    const area = { x: 0, y: 0, width: W, height: H };
    const image = currentDeckImage();
    content = image
      ? drawContained(
          ctx,
          image,
          image.naturalWidth,
          image.naturalHeight,
          captureCropForMode(state.captureCrops, "stage"),
          area,
        )
      : drawPlaceholder(ctx, area, PLACEHOLDER_TEXTS.stage);
    if (state.recordingUsesPresenterVideo) drawCamera(ctx, W, H);
    drawStageFooter(ctx, W, H);
  }
  return content;
}
