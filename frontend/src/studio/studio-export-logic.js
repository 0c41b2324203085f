// The studio's exports without the page: the take as it was recorded and the final
// video, each saved as an MP4 where the user chooses.
import { BROWSER_STUDIO, fileName, selectedRecording } from "./studio-logic.js";

// A take's name: its folder's ("recording_Demo" → "Demo") when the take is the folder's
// rough video, else its file's name without the extension.
export function takeName(recordingPath) {
  const parts = String(recordingPath ?? "")
    .split(/[\\/]/)
    .filter(Boolean);
  const file = parts.at(-1) ?? "";
  const folder = parts.at(-2) ?? "";
  if (file === "rough-video.webm" && folder) {
    const name = folder.replace(/^recording_/, "");
    if (name) return name;
  }
  return file.replace(/\.[^.]*$/, "") || "LumiVane video";
}

// The final video to export: the one being previewed when it is this take's, else the
// newest (the library lists them newest first).
export function finalVideoFor(state) {
  const videos = state.selectedEnhancementItem?.remixedVideoPaths ?? [];
  const previewed = videos.find((v) => v?.path && v.path === state.previewVideoPath);
  return (
    previewed?.path || videos[0]?.path || state.selectedEnhancementItem?.remixedVideoPath || ""
  );
}

export const EXPORTS = {
  take: {
    title: "Export Take",
    phase: "Exporting take",
    command: "export_take_mp4",
    noun: "take",
    suffix: "",
  },
  final: {
    title: "Export Final Video",
    phase: "Exporting final video",
    command: "export_final_video",
    noun: "final video",
    suffix: " - final",
  },
};

// io: { invoke | null, chooseFile({ suggestedName, title }) → { outputPath } | null,
// setStatus(text), setBusy(bool), progress(payload), startRun(),
// failRun(), hideLater() }.
export async function exportStudioMedia(state, io, kind) {
  const what = EXPORTS[kind];
  if (!io.invoke) return io.setStatus(BROWSER_STUDIO);
  const recordingPath = selectedRecording(state);
  if (!recordingPath) return io.setStatus(`Choose a recording before exporting the ${what.noun}.`);
  const videoPath = kind === "final" ? finalVideoFor(state) : "";
  if (kind === "final" && !videoPath)
    return io.setStatus("Create Video first: this take has no final video to export.");
  let chosen;
  try {
    chosen = await io.chooseFile({
      suggestedName: `${takeName(recordingPath)}${what.suffix}.mp4`,
      title: what.title,
    });
  } catch (error) {
    return io.setStatus(`Could not export the ${what.noun}: ${error || "unknown error"}`);
  }
  const outputPath = chosen?.outputPath;
  if (!outputPath) return io.setStatus(`The ${what.noun} was not exported.`);
  io.setBusy(true);
  io.startRun();
  io.progress({
    recordingPath,
    phase: what.phase,
    message: `Exporting to ${fileName(outputPath)}...`,
    progress: 0,
  });
  try {
    const args = { recordingPath, outputPath };
    if (kind === "final") args.videoPath = videoPath;
    const result = await io.invoke(what.command, args);
    const saved = result?.outputPath || outputPath;
    io.progress({ recordingPath, phase: "Complete", message: "", progress: 100 });
    io.setStatus(`Exported the ${what.noun} to ${saved}`);
    return result;
  } catch (error) {
    io.failRun();
    io.setStatus(`Could not export the ${what.noun}: ${error || "unknown error"}`);
  } finally {
    io.setBusy(false);
    io.hideLater();
  }
}
