// The recorder's stored settings: the export quality, the marker colour and size, and
// the tour branding with its logo (all in local storage).
import { state } from "../shared/app.js";
import { rt, ui } from "./runtime.js";
import {
  BRANDING_STORAGE_KEY,
  MARKER_COLOR_KEY,
  MARKER_RADIUS_KEY,
  MARKER_RADIUS_PX_KEY,
  QUALITY_STORAGE_KEY,
  clampMarkerRadius,
  logoProblem,
  normalizeMarkerColor,
  parseBranding,
  qualityProfile,
} from "./recording-logic.js";

export function loadTourBranding() {
  state.tourBranding = parseBranding(localStorage.getItem(BRANDING_STORAGE_KEY));
  const b = state.tourBranding;
  for (const key of ["company", "url", "email"]) {
    ui[`brand_${key}Enabled`].checked = b[`${key}Enabled`];
    ui[`brand_${key}`].value = b[key];
  }
  ui.logoEnabled.checked = b.logoEnabled;
  decodeLogo();
}

export function saveTourBranding() {
  const b = state.tourBranding;
  for (const key of ["company", "url", "email"]) {
    b[`${key}Enabled`] = ui[`brand_${key}Enabled`].checked;
    b[key] = ui[`brand_${key}`].value;
  }
  b.logoEnabled = ui.logoEnabled.checked;
  try {
    localStorage.setItem(BRANDING_STORAGE_KEY, JSON.stringify(b));
  } catch {
    // storage full: the branding still applies to this session
  }
}

function decodeLogo() {
  rt.logoImage = null;
  const url = state.tourBranding?.logoDataUrl;
  if (!url) return;
  const image = new Image();
  image.onload = () => {
    rt.logoImage = image;
  };
  image.src = url;
}

export function loadBrandLogo(file) {
  if (!file) return;
  const problem = logoProblem(file);
  if (problem) {
    ui.brandStatus.textContent = problem;
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    Object.assign(state.tourBranding, {
      logoDataUrl: String(reader.result),
      logoName: file.name,
      logoEnabled: true,
    });
    ui.logoEnabled.checked = true;
    saveTourBranding();
    decodeLogo();
    ui.brandStatus.textContent = `Product Tour branding logo loaded: ${file.name}`;
  };
  reader.onerror = () => {
    ui.brandStatus.textContent = "Could not load that branding logo.";
  };
  reader.readAsDataURL(file);
}

export function markerSettings() {
  const sidecar = document.getElementById("sidecar-marker-color");
  const color = normalizeMarkerColor(
    sidecar?.value || ui.markerColor.value || localStorage.getItem(MARKER_COLOR_KEY),
  );
  return { color, radius: clampMarkerRadius(ui.markerRadius.value) };
}

export function syncMarkerColor() {
  const { color } = markerSettings();
  ui.markerColor.value = color;
  localStorage.setItem(MARKER_COLOR_KEY, color);
}

export function syncMarkerRadius() {
  const { radius } = markerSettings();
  ui.markerRadius.value = String(radius);
  localStorage.setItem(MARKER_RADIUS_KEY, String(radius));
  localStorage.setItem(MARKER_RADIUS_PX_KEY, String(radius));
}

export function loadSettings() {
  state.recordingQuality = qualityProfile(localStorage.getItem(QUALITY_STORAGE_KEY)).key;
  ui.quality.value = state.recordingQuality;
  ui.markerColor.value = normalizeMarkerColor(localStorage.getItem(MARKER_COLOR_KEY));
  ui.markerRadius.value = String(clampMarkerRadius(localStorage.getItem(MARKER_RADIUS_KEY)));
  loadTourBranding();
}
