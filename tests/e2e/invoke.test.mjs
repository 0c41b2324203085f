// The studio's backend road as a user would script it: a generated 12-second take is
// saved, given a timeline, and given edited narration segments, each through
// `lumivane --invoke` under a private HOME.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BIN } from "./lib/desktop.mjs";

function invoke(home, name, args, { stdin = false } = {}) {
  const text = JSON.stringify(args);
  const r = spawnSync(BIN, ["--invoke", name, stdin ? "-" : text], {
    env: { ...process.env, HOME: home, DISPLAY: "" },
    input: stdin ? text : undefined,
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  return {
    code: r.status,
    out: r.stdout,
    err: r.stderr,
    value: r.status === 0 ? JSON.parse(r.stdout) : null,
  };
}

test(
  "save a take, its timeline and its narration segments from the command line",
  { timeout: 120000 },
  (t) => {
    const home = mkdtempSync(path.join(tmpdir(), "lumivane-invoke-home-"));
    t.after(() => rmSync(home, { recursive: true, force: true }));
    const source = path.join(home, "source.webm");
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=160x120:rate=10:duration=12",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:duration=12",
      "-c:v",
      "libvpx",
      "-b:v",
      "100k",
      "-c:a",
      "libopus",
      "-shortest",
      source,
    ]);
    const bytes = readFileSync(source);

    const saved = invoke(
      home,
      "save_recording",
      { fileName: "Demo take?.webm", data: bytes.toString("base64") },
      { stdin: true },
    );
    assert.equal(saved.code, 0, saved.err);
    assert.ok(readFileSync(saved.value.path).equals(bytes));
    assert.ok(saved.value.path.startsWith(path.join(home, "Downloads", "LumiVane-Recordings")));

    const metadata = {
      title: "Demo take",
      durationMs: 12000,
      events: [
        { type: "slide", atMs: 4000, label: "Settings" },
        { type: "marker", atMs: 8000, label: "Save button", x: 0.4, y: 0.6 },
      ],
    };
    const meta = invoke(home, "save_recording_metadata", {
      recordingPath: saved.value.path,
      metadata,
    });
    assert.equal(meta.code, 0, meta.err);
    const timeline = JSON.parse(
      readFileSync(path.join(saved.value.folderPath, "timeline.json"), "utf8"),
    );
    assert.equal(timeline.durationMs, 12000);

    const segment = (step, startMs, endMs, revisedScript) => ({
      id: "",
      stepNumber: step,
      timeWindow: { startMs, endMs },
      event: { type: "timeline", label: "", shortcutTriggered: "none", coordinates: null },
      roughTranscript: "",
      revisedScript,
      ttsAudioCachePath: "",
    });
    const segments = invoke(home, "save_recording_narration_segments", {
      recordingPath: saved.value.path,
      studioSegments: [
        segment(1, 0, 4000, "Start on the dashboard."),
        segment(2, 4000, 8000, "Open the settings."),
        segment(3, 8000, 12000, "Press save."),
      ],
    });
    assert.equal(segments.code, 0, segments.err);
    assert.equal(segments.value.message, "Timeline script saved for this recording.");
    assert.equal(segments.value.studioSegments[0].id, "seg_001");
    assert.ok(existsSync(segments.value.studioSegmentsPath));
    assert.equal(
      readFileSync(segments.value.polishedScriptPath, "utf8"),
      "Start on the dashboard.\n\nOpen the settings.\n\nPress save.",
    );

    // Paths outside the recordings folder are refused.
    const outside = invoke(home, "save_recording_metadata", {
      recordingPath: source,
      metadata: {},
    });
    assert.equal(outside.code, 1);
    assert.notEqual(outside.err.trim(), "");
  },
);
