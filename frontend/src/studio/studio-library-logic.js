// The studio's recording list and media lists without the page: which item is
// selected, what the search keeps, the words each row and path line shows.
import {
  countReadyAssets,
  fileNameFromPath,
  recordingProjectDetail,
  recordingTakeNote,
  stripGeneratedSuffix,
} from "../recording/recording-logic.js";

export const DEFAULT_STUDIO_VOICE = "openai:coral";
export const DEFAULT_NARRATION_STYLE = "calm executive product walkthrough";
// Every voice of the speech service, for the studio's Voice menu.
const SERVICE_STUDIO_VOICES = [
  "Coral",
  "Alloy",
  "Ash",
  "Ballad",
  "Echo",
  "Fable",
  "Nova",
  "Onyx",
  "Sage",
  "Shimmer",
  "Verse",
  "Marin",
  "Cedar",
].map((label) => ({ value: `openai:${label.toLowerCase()}`, label }));

// The voices on this computer: no key, no network.
export const LOCAL_STUDIO_VOICES = [
  { value: "local:festival", label: "On this computer: Festival (US female, HTS)" },
  { value: "local:espeak-ng", label: "On this computer: espeak-ng" },
];
export const DEFAULT_LOCAL_STUDIO_VOICE = LOCAL_STUDIO_VOICES[0].value;
export const STUDIO_VOICES = [...SERVICE_STUDIO_VOICES, ...LOCAL_STUDIO_VOICES];

// The voice the menu shows until the user picks one: the service's when a narration key
// is stored, else the better of the voices on this computer.
export function defaultStudioVoice(keyConfigured) {
  return keyConfigured ? DEFAULT_STUDIO_VOICE : DEFAULT_LOCAL_STUDIO_VOICE;
}

export function titleCaseValue(text) {
  return String(text ?? "")
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(" ");
}

// "Voice 3", "Video 2": the variant's own number, else its place in the list (found by
// its file, as a refreshed list holds new objects), counted from 1.
export function compactVariantLabel(kind, variants, variant) {
  const sequence = Number(variant?.sequence);
  if (typeof variant?.sequence === "number" && sequence > 0) return `${kind} ${sequence}`;
  const list = variants ?? [];
  let place = list.indexOf(variant);
  if (place < 0 && variant?.path) place = list.findIndex((v) => v?.path === variant.path);
  return place < 0 ? kind : `${kind} ${place + 1}`;
}

export function compactVariantDetail(variant) {
  const source = stripGeneratedSuffix(variant?.voiceSourceLabel ?? "");
  if (source) return source;
  return [titleCaseValue(variant?.voice), stripGeneratedSuffix(variant?.narrationStyle ?? "")]
    .filter(Boolean)
    .join(" · ");
}

// The tooltip of a media row: its file and when it was written.
export function mediaVariantMeta(variant) {
  const parts = [fileNameFromPath(variant?.path)];
  const seconds = Number(variant?.modifiedAt);
  if (variant?.modifiedAt && Number.isFinite(seconds))
    parts.push(new Date(seconds * 1000).toLocaleString());
  return parts.join(" · ");
}

const SEARCH_FIELDS = [
  (item) => item.fileName,
  (item) => item.recordingPath,
  (item) => item.projectName,
  (item) => item.useCase,
  (item) => item.takeNote,
  (item) => item.recordingNotes,
  (item) => item.transcriptPath,
  (item) => item.polishedScriptPath,
  (item) => item.studioSegmentsPath,
  (item) => item.studioAudioPath,
  (item) => item.remixedVideoPath,
];

export function filterEnhancementItems(items, search) {
  const needle = String(search ?? "")
    .trim()
    .toLowerCase();
  const list = items ?? [];
  if (!needle) return list;
  return list.filter((item) =>
    SEARCH_FIELDS.some((field) =>
      String(field(item) ?? "")
        .toLowerCase()
        .includes(needle),
    ),
  );
}

// What the list shows when it has no row to show.
export function listEmptyText(items, shown) {
  if (!items?.length) return "No recordings found yet.";
  if (!shown?.length) return "No recordings match this search.";
  return "";
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n) => String(n).padStart(2, "0");

// When the take was recorded (its timeline's start, else its file's time), as a Date or
// null when neither is known.
export function takeDate(item) {
  const started = Number(item?.recordedAtMs);
  if (started > 0) return new Date(started);
  const seconds = Number(item?.modifiedAt);
  if (item?.modifiedAt && seconds > 0) return new Date(seconds * 1000);
  return null;
}

// "0:16", "12:05", "1:02:03"; "" when the length is not known.
export function takeLength(ms) {
  const total = Math.round(Number(ms) / 1000);
  if (!(Number(ms) > 0)) return "";
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = two(total % 60);
  return h ? `${h}:${two(m)}:${sec}` : `${m}:${sec}`;
}

function dateText(date, withSeconds) {
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const day = `${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
  return `${day}, ${withSeconds ? `${time}:${two(date.getSeconds())}` : time}`;
}

// The first words of what the take says: its script, else its transcript.
export function takeFirstWords(item, count = 7) {
  const text = String(item?.polishedScript || "").trim() || String(item?.transcript || "").trim();
  const words = text.split(/\s+/).filter(Boolean);
  if (!words.length) return "";
  const shown = words.slice(0, count).join(" ");
  return `“${shown}${words.length > count ? "…" : ""}”`;
}

// The take's name in the studio: when it was recorded and how long it lasts ("13 Dec
// 2026, 21:40 · 0:16"); the seconds are added when another take started in the same
// minute. A take whose time is unknown is named by its place in the list, from 1.
export function takeTitle(item, items = []) {
  if (!item) return "Choose a recording";
  const date = takeDate(item);
  const length = takeLength(item.durationMs);
  if (!date) {
    const place = (items ?? []).findIndex((i) => i?.recordingPath === item.recordingPath);
    const number = item.sequence > 0 ? item.sequence : place + 1;
    return [number > 0 ? `Recording ${number}` : "Recording", length].filter(Boolean).join(" · ");
  }
  const minute = dateText(date, false);
  const sameMinute = (items ?? []).some(
    (other) =>
      other?.recordingPath !== item.recordingPath &&
      takeDate(other) &&
      dateText(takeDate(other), false) === minute,
  );
  return [dateText(date, sameMinute), length].filter(Boolean).join(" · ");
}

// One list row: { title, summary, note, tooltip }.
export function enhancementRow(item, items) {
  const ready = countReadyAssets(item);
  const project = recordingProjectDetail(item);
  let summary = project;
  if (!summary) {
    if (item?.guidedCleanTake) summary = ready > 0 ? `Clean take · ${ready}/4 ready` : "Clean take";
    else summary = `${ready}/4 ready`;
  }
  const title = takeTitle(item, items);
  const words = takeFirstWords(item);
  const takeNote = recordingTakeNote(item);
  const note = takeNote ? `Note: ${takeNote}` : "";
  const tooltip = [title, words, item?.fileName, summary, note].filter(Boolean).join("\n");
  return { title, words, summary, note, tooltip };
}

// The item with `preferPath`, else the one with `currentPath`, else the first, else null.
export function pickEnhancementItem(items, preferPath, currentPath) {
  const list = items ?? [];
  const byPath = (path) => (path ? list.find((item) => item.recordingPath === path) : undefined);
  return byPath(preferPath) ?? byPath(currentPath) ?? list[0] ?? null;
}

// The narration take to keep selected: the current one while it exists, else the first
// (or none when `autoSelect` is false).
export function pickNarrationPath(item, selectedPath, autoSelect = true) {
  const takes = item?.studioAudioPaths ?? [];
  if (selectedPath && takes.some((take) => take.path === selectedPath)) return selectedPath;
  if (!autoSelect) return "";
  return takes[0]?.path ?? "";
}

export function roughAudioSummary(item) {
  if (!item) return "Rough audio appears after a recording is selected.";
  return item.roughAudioPath
    ? "Rough audio extracted"
    : "Create a transcript to extract the rough audio track.";
}

// The script the item shows: its revised script, else its segments' text.
export function itemScriptText(item) {
  const script = String(item?.polishedScript ?? "");
  if (script.trim()) return script;
  return (item?.studioSegments ?? [])
    .map((segment) => String(segment?.revisedScript ?? "").trim())
    .filter(Boolean)
    .join("\n\n");
}

// The path lines under the item: transcript or rough audio, script or blocks, the
// selected voice and the latest video.
export function itemPathLines(item, selectedNarrationPath) {
  if (!item) return [];
  const lines = [];
  if (item.transcriptPath) lines.push(`Transcript: ${fileNameFromPath(item.transcriptPath)}`);
  else if (item.roughAudioPath) lines.push(`Rough audio: ${fileNameFromPath(item.roughAudioPath)}`);
  else lines.push("Rough audio will appear after Speech to Text.");
  if (item.polishedScriptPath)
    lines.push(`Timeline script: ${fileNameFromPath(item.polishedScriptPath)}`);
  else if (item.studioSegmentsPath)
    lines.push(`Timeline blocks: ${fileNameFromPath(item.studioSegmentsPath)}`);
  const takes = item.studioAudioPaths ?? [];
  const take = takes.find((t) => t.path === selectedNarrationPath);
  if (take) lines.push(`Selected voice: ${compactVariantLabel("Voice", takes, take)}`);
  const videos = item.remixedVideoPaths ?? [];
  if (videos.length) lines.push(`Latest video: ${compactVariantLabel("Video", videos, videos[0])}`);
  return lines;
}
